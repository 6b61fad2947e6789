// Stand-ins of the sounds-like library for the add-word tests, each built
// as a library of its own:
//   YQSNLK_FIXED     answers "many" with 40 entries (one of 100 characters)
//                    and every other word with "kyu" (5) and "cue" (3);
//   YQSNLK_NO_CLOSE  lacks YqSnlkClose.
// YqSnlkTestCounts reports the opens and closes so far.

#include <string>
#include <vector>

#include "addword/yqsnlk_api.h"

#define YQSNLK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int32_t g_opens = 0;
int32_t g_closes = 0;
int g_handle = 0;
std::vector<std::string> g_texts;
std::vector<YqSnlkEntry> g_entries;

}  // namespace

YQSNLK_EXPORT void YqSnlkTestCounts(int32_t* opens, int32_t* closes) {
  *opens = g_opens;
  *closes = g_closes;
}

YQSNLK_EXPORT int32_t YqSnlkOpen(void*, int32_t kind, const char* name, void** handle, const char*,
                                 const char*) {
  if (kind != 2 || name == nullptr || std::string(name) != "Test") return 3;
  ++g_opens;
  *handle = &g_handle;
  return 0;
}

YQSNLK_EXPORT int32_t YqSnlkGenerateSoundslike(void*, const char* word, YqSnlkEntry** list,
                                               int32_t* count) {
  g_texts.clear();
  if (std::string(word) == "many") {
    g_texts.push_back(std::string(100, 'k'));
    for (int i = 1; i < 40; ++i) g_texts.push_back("ka");
  } else {
    g_texts = {"kyu", "cue"};
  }
  g_entries.clear();
  for (std::size_t i = 0; i < g_texts.size(); ++i)
    g_entries.push_back({g_texts[i].data(), static_cast<int32_t>(5 - 2 * static_cast<int>(i))});
  *list = g_entries.data();
  *count = static_cast<int32_t>(g_entries.size());
  return 0;
}

#ifndef YQSNLK_NO_CLOSE
YQSNLK_EXPORT int32_t YqSnlkClose(void*) {
  ++g_closes;
  return 0;
}
#endif

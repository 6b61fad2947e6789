// The two optional sources of sounds-like spellings: the translation
// grammars of the language's add-word directory and the sounds-like
// library. Neither ever fails the builder's initialisation.

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "addword/awpclass.h"
#include "foundation/codepage.h"
#include "foundation/file_list.h"
#include "foundation/log_report.h"
#include "foundation/sysvars.h"
#include "grammar/zv.h"
#include "server/session.h"

namespace {

const char kLoadFst[] = "AWP_Class::LoadFSTGrammars";
const char kLoadDll[] = "AWP_Class::LoadYqsnlkDLL";
constexpr int kDlopenFailed = 8;  // the code the load trace reports
constexpr int32_t kSnlkKind = 2;
constexpr char kSnlkName[] = "Test";

}  // namespace

// Fills the grammar slots from the .fst files of a directory, one slot per file in name order. A
// file that fails to load is logged and leaves its slot empty, and the result is still kOk; a
// negative result means the directory listing itself failed.
int AWP_Class::LoadFSTGrammars(const char* directory) {
  FileList list;
  const int opened = list.Open(directory != nullptr ? directory : "", FILELIST_FULL_PATHS, "fst");
  if (opened != 0) {
    KEL_TRACE(Logfile::AW, 1, "    %-24s %s %s.\n", kLoadFst, "Failed to find .fst file in path",
              directory != nullptr ? directory : "");
    // Positive codes from Open become -1, so callers can test for a negative value.
    return opened < 0 ? opened : -1;
  }
  // Name order: the slots, and so the tokenizer's alternatives, do not
  // depend on the file system.
  std::vector<std::string> paths;
  char* entry = nullptr;
  while (list.Next(&entry) == 0 && entry != nullptr) paths.emplace_back(entry);
  list.Close();
  std::sort(paths.begin(), paths.end());
  // Both limits count: the configured capacity and the size of the slot array. With 5 files and a
  // capacity of 3, the first three names are used.
  const int capacity = std::min<int>(grammar_capacity, kGrammarSlots);
  if (static_cast<int>(paths.size()) > capacity) {
    KEL_TRACE(Logfile::AW, 1, "    %-24s %s %d %s %s.\n", kLoadFst, "More than", capacity,
              ".fst files, the rest ignored in path", directory);
    paths.resize(static_cast<std::size_t>(capacity));
  }
  for (std::size_t n = 0; n < paths.size(); ++n) {
    grammar::TFSG*& slot = grammars[n];
    // The slot's former grammar is released and the slot cleared before loading, so a failed load
    // can't leave a pointer to an unloaded grammar.
    if (slot != nullptr) grammar::ZvUnloadFSG(slot);
    slot = nullptr;
    grammar::TFSG* loaded_grammar = nullptr;
    if (grammar::ZvLoadFSG(paths[n].c_str(), &loaded_grammar) != grammar::kZvOk ||
        loaded_grammar == nullptr) {
      LogMessage(KDZAE0247W, kLoadFst, "Failed to load FST grammar '%s'.",
                 AsFileName(paths[n].c_str()));
    } else {
      slot = loaded_grammar;
      KEL_TRACE(Logfile::AW, 1, "    Loaded FST grammar [%d] %s\n", static_cast<int>(n),
                paths[n].c_str());
    }
  }
  return kOk;
}

// Counts failed lookups in snlk_missing, which lets the caller resolve several names and check
// once. The caller has to reset the counter first.
void* AWP_Class::GetFP(void* library, const char* name) {
  void* address = library != nullptr ? dlsym(library, name) : nullptr;
  if (address == nullptr) ++snlk_missing;
  return address;
}

// Loads the library and resolves its three functions, all or none: if one is missing, the library
// is closed again and the pointers are cleared. A name that doesn't start with a slash is looked
// up in the SPCH_BIN directory.
int AWP_Class::LoadYqsnlkDLL(const char* name) {
  if (name == nullptr) name = kYqSnlkLibrary;
  std::string path;
  if (name[0] != '/') {
    const char* bin = sysvget(SPCH_BIN);
    path = bin != nullptr ? bin : "";
    const char* last = zv_strrchr(path.c_str(), '/');
    // Adds a slash unless the directory already ends in one: "/a/bin" and "/a/bin/" both lead to
    // "/a/bin/" plus the name.
    if (last == nullptr || last[1] != '\0') path += '/';
    path += name;
  } else {
    path = name;
  }
  // RTLD_NOW makes unresolved symbols fail here and not at the first call; RTLD_LOCAL keeps the
  // library's symbols from being used to resolve others.
  snlk_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (snlk_library == nullptr) {
    // The text is copied before anything is logged, since a later call of the dl functions may
    // overwrite it.
    const char* why = dlerror();
    const std::string error = why != nullptr ? why : "";
    LogMessage(KDZAE0249W, kLoadDll, "Failed to load sounds-like library '%s'.",
               AsFileName(path.c_str()));
    KEL_TRACE(Logfile::AW, 1, "Failed to load yqsnlk library '%s'.  Return code %d.  Error '%s'.\n",
              path.c_str(), kDlopenFailed, error.c_str());
    return -1;
  }
  snlk_missing = 0;
  snlk_open = reinterpret_cast<YqSnlkOpenFn>(GetFP(snlk_library, kYqSnlkOpenName));
  snlk_close = reinterpret_cast<YqSnlkCloseFn>(GetFP(snlk_library, kYqSnlkCloseName));
  snlk_generate = reinterpret_cast<YqSnlkGenerateFn>(GetFP(snlk_library, kYqSnlkGenerateName));
  if (snlk_missing == 0) {
    snlk_loaded = 1;
    KEL_TRACE(Logfile::AW, 1, "    %-24s %s %s.\n", kLoadDll, "Yqsnlk Library", path.c_str());
    return kOk;
  }
  dlclose(snlk_library);
  // After dlclose, addresses in the library are no longer valid, so none of them may remain in the
  // members.
  snlk_library = nullptr;
  snlk_open = nullptr;
  snlk_close = nullptr;
  snlk_generate = nullptr;
  LogMessage(KDZAE0111E, kLoadDll, "Failed to resolve critical function address from library '%s'.",
             AsFileName(path.c_str()));
  return kMissingEntryPoint;
}

// Also loads the library when use is off but may be switched on later, because SetYqsnlkState
// doesn't load anything itself. A failure just turns snlk_use off.
void AWP_Class::OpenYqsnlk() {
  if (snlk_use == 0 && snlk_settable == 0) return;
  if (LoadYqsnlkDLL(kYqSnlkLibrary) != kOk) {
    KEL_TRACE(Logfile::AW, 1, "\nUnable to load %s so skipping YQSNLK support in addword!",
              kYqSnlkLibrary);
    snlk_use = 0;
    return;
  }
  const int32_t r = snlk_open(static_cast<void*>(session), kSnlkKind, kSnlkName, &snlk_handle,
                              sysvget(SPCH_BIN), sysvget(SPCH_RO));
  // The library stays loaded after a failed open. snlk_loaded is still 1, so CloseYqsnlk unloads
  // it later, and with snlk_opened at 0 it skips the close call.
  if (r != 0) {
    KEL_TRACE(Logfile::AW, 1, "Unable to open YQSNLK library, return code %d, so skip it!\n", r);
    snlk_handle = nullptr;
    snlk_use = 0;
    return;
  }
  snlk_opened = 1;
}

// Returns the state in force, which differs from the request when switching isn't permitted or the
// library isn't open.
int AWP_Class::SetYqsnlkState(int use) {
  if (snlk_settable != 0 && snlk_opened != 0) snlk_use = use;
  return snlk_use;
}

// Asks the library for spellings of a word and copies them into soundslike_texts and
// soundslike_scores. Returns how many were stored, 0 when the source is off.
int AWP_Class::GenerateSoundslike(const char* word) {
  if (snlk_use == 0 || snlk_opened == 0 || snlk_generate == nullptr || word == nullptr) return 0;
  // Cleared before the call, whose return value isn't used: if it sets nothing, the result is zero
  // spellings and not the previous word's list.
  snlk_list = nullptr;
  snlk_count = 0;
  snlk_generate(snlk_handle, word, &snlk_list, &snlk_count);
  // A negative count becomes 0 and a large one is cut to the number of text slots.
  const int n = snlk_list != nullptr ? std::clamp<int32_t>(snlk_count, 0, kSoundslikeTexts) : 0;
  for (int i = 0; i < n; ++i) {
    const char* text = snlk_list[i].text != nullptr ? snlk_list[i].text : "";
    auto& copy = soundslike_texts[static_cast<std::size_t>(i)];
    // Longer texts are cut at kSoundslikeChars, and the terminator goes right behind the copied
    // part, so each slot needs one character more than that.
    const std::size_t length = strnlen(text, kSoundslikeChars);
    std::memcpy(copy.data(), text, length);
    copy[length] = '\0';
    soundslike_scores[static_cast<std::size_t>(i)] = snlk_list[i].score;
  }
  return n;
}

void AWP_Class::CloseYqsnlk() {
  if (snlk_loaded == 1) {
    snlk_loaded = 0;
    // The close function lives in the library, so it has to run before dlclose. Since snlk_loaded
    // is already cleared, a second call of this method does neither again.
    if (snlk_opened != 0 && snlk_close != nullptr) snlk_close(snlk_handle);
    dlclose(snlk_library);
  }
  snlk_library = nullptr;
  snlk_opened = 0;
  snlk_handle = nullptr;
  snlk_open = nullptr;
  snlk_close = nullptr;
  snlk_generate = nullptr;
  snlk_list = nullptr;
  snlk_count = 0;
}

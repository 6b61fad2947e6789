/*
 * Works out the sample rate of a task from the "PCMrate" values of the acoustic models its files
 * refer to. Query_SampleRate starts with the task's own model, lowers that rate by the models of
 * the static vocabularies, and turns to the Translations file only while the rate is still 0.
 * GetAidRate does the reading of one model file. The paths of the models met are remembered for
 * the length of the call, so that a model shared by several vocabularies need not be read again.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/codepage.h"
#include "foundation/log_report.h"
#include "foundation/stanza.h"
#include "foundation/str_list.h"
#include "foundation/tokenizer.h"
#include "userdata/id_check.h"
#include "userdata/result_codes.h"
#include "userdata/store_text.h"
#include "userdata/taskid.h"
#include "userdata/taskid_files.h"

using namespace userdata;

namespace {

constexpr const char* kRateRoutine = "Taskid::Query_SampleRate";
constexpr const char* kRateError = "Taskid::Query_SampleRate: Error!";

bool Seen(const StrLst& list, const std::string& path) {
  for (int i = 0; i < list.Size(); ++i)
    if (path == list.Member(i)) return true;
  return false;
}

// Adds path to the models already seen; reports a failure.
bool Remember(StrLst* list, const std::string& path) {
  if (list->Add(path.c_str()) == 0) return true;
  LogMessage(KDZAE0001W, kRateRoutine, "Failed to allocate storage for '%s'.", "aid_list");
  TraceDetail(kRateError, "Unable to add to aid list.");
  return false;
}

}  // namespace

int Taskid::GetAidRate(const char* path, int16_t* rate) {
  Stanza aid("Taskid");
  if (aid.open(path, kStanzaReadOnly) != 0) {
    LogMessage(KDZAE0004W, "Taskid::Query_GetAidRate", "Failed to open file '%s'.",
               AsFileName(path));
    return kFailed;
  }
  for (int i = 0; i < aid.Num_Stanzas(); ++i) {
    const char* stanza = aid.Stanza_Name(i);
    // Ten characters are compared, so a longer name that begins with "Prototypes" counts too.
    if (stanza == nullptr || std::strncmp(stanza, "Prototypes", 10) != 0) continue;
    const char* value = aid.Get(i, "PCMrate");
    if (value == nullptr) continue;
    int found = static_cast<int>(std::strtol(value, nullptr, 10));
    // Only raises the value, so the caller must set *rate first: from 0, a file with 8000 and
    // 11025 gives 11025.
    if (found > static_cast<int>(*rate)) *rate = static_cast<int16_t>(found);
  }
  return kOk;
}

int Taskid::Query_SampleRate(const char* name, const char* directory, int16_t* rate) {
  Morvind::Sequence(Trace, 3, "Taskid Query_SampleRate");
  if (!IsValidId(name)) return kBadTaskid;
  std::string path = taskid::TaskFilePath(name, directory);
  if (path.empty()) return kFailed;
  Stanza task("Taskid");
  if (task.open(path.c_str(), kStanzaReadOnly) != 0) {
    LogMessage(KDZAE0004W, kRateRoutine, "Failed to open file '%s'.", AsFileName(path.c_str()));
    TraceDetail(kRateError, "Unable to open taskid", path.c_str());
    return kFailed;
  }
  StrLst seen;
  if (seen.Initialize(10, 4096) != 0) {
    LogMessage(KDZAE0001W, kRateRoutine, "Failed to allocate storage for '%s'.", "aid_list");
    TraceDetail(kRateError, "Unable to allocate aid list.");
    return kFailed;
  }

  *rate = 0;
  // The language directory is the one above the task directory.
  const char* cut = zv_strrchr(directory, '/');
  // The backslash is tried only when there is no slash. "/x/en/tasks" is cut to "/x/en"; a slash
  // at the end would leave "/x/en/tasks", so directory must come without one.
  if (cut == nullptr) cut = zv_strrchr(directory, '\\');
  if (cut == nullptr) return kFailed;
  const std::string lang_dir(directory, static_cast<std::size_t>(cut - directory));
  auto model = [&lang_dir](const char* id) { return lang_dir + "/models/" + id + ".aid"; };

  if (const char* id = task.Get("Files", "Acoustic-ID")) {
    std::string aid = model(id);
    if (!Remember(&seen, aid)) return kFailed;
    GetAidRate(aid.c_str(), rate);
  }

  const char* kVocabularies = "Static Vocabularies";
  for (int i = 0; i < task.Num_Tags(kVocabularies); ++i) {
    const char* value = task.Get(kVocabularies, i);
    if (value == nullptr || value[0] == '\0') continue;
    Stanza vocabulary("Taskid");
    // A vocabulary that does not open ends the call, whereas a model that does not open is passed
    // over.
    if (vocabulary.open((std::string(directory) + "/" + value).c_str(), kStanzaReadOnly) != 0)
      return kFailed;
    const char* id = vocabulary.Get("Files", "Acoustic-ID");
    if (id == nullptr) continue;
    std::string aid = model(id);
    if (Seen(seen, aid)) continue;
    (void)Remember(&seen, aid);
    int16_t other = 0;
    // An own rate of 16000 and a vocabulary model of 11025 give 11025. A rate of 0 is not raised
    // here and is left for the Translations step.
    if (GetAidRate(aid.c_str(), &other) == kOk && other < *rate) *rate = other;
  }

  const char* translations = task.Get("Files", "Translations");
  if (*rate == 0 && translations != nullptr) {
    // Only the last part of the path counts: "a/b.txt" is read as common/b.txt in the language
    // directory.
    const char* base = zv_strrchr(translations, '/');
    base = base ? base + 1 : translations;
    std::string line;
    if (taskid::FirstLine((lang_dir + "/common/" + base).c_str(), 79, &line)) {
      char* cursor = line.data();
      const char* word = stretok(cursor, " \t\r\n", nullptr);
      // The first character of the word is not part of the id, so two are needed: "#M1" leads to
      // models/M1.aid.
      if (word != nullptr && std::strlen(word) >= 2) {
        std::string aid = model(word + 1);
        if (!Seen(seen, aid)) GetAidRate(aid.c_str(), rate);
      }
    }
  }
  return kOk;
}

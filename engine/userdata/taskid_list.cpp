/*
 * Lists the displayable tasks of one or all languages, or the topics of one task, into parallel
 * lists in which equal indexes belong together. A topic listing first looks up the task and takes
 * its language as the filter. Both kinds then walk the .tid files of each language directory and
 * read the values through the other Taskid queries. Topics the task does not prefer wait in side
 * lists and are appended at the end. The side lists and the queries' buffers are shared by the
 * whole process, so two listings must not run at once.
 */
#include <cstring>
#include <string>
#include <vector>

#include "foundation/file_list.h"
#include "foundation/log_report.h"
#include "foundation/short_list.h"
#include "foundation/str_list.h"
#include "userdata/id_check.h"
#include "userdata/language.h"
#include "userdata/result_codes.h"
#include "userdata/store_text.h"
#include "userdata/taskid.h"

using namespace userdata;

namespace {

constexpr const char* kRoutine = "Taskid::List";
constexpr const char* kError = "Taskid::List: Error!";

// The lists a listing keeps for itself, made at first use and kept for
// the life of the process.
struct ListState {
  StrLst lang_names;
  StrLst lang_dirs;
  // Set only after both language lists are initialised, so a first use that failed is tried again
  // by the next call.
  bool languages_ready = false;
  // Topics that the task does not prefer, appended after the others.
  StrLst up_lang;
  StrLst up_desc;
  StrLst up_topic;
  StrLst up_alphabet;
  ShortLst up_rate;
  bool topics_ready = false;
};

ListState& State() {
  static ListState state;
  return state;
}

// What Grow reports about a list: its name for the log message and a sentence for the trace.
struct Target {
  const char* list_name;
  const char* detail;
};

// Reports and hands back the code, so that a caller can do both in one return statement.
int Grow(const Target& t) {
  LogMessage(KDZAE0001W, kRoutine, "Failed to allocate storage for '%s'.", t.list_name);
  TraceDetail(kError, t.detail);
  return kNoStorage;
}

constexpr Target kLang{"lang_list", "Unable to grow language list"};
constexpr Target kDesc{"desc_list", "Unable to grow description list"};
constexpr Target kTask{"task_list", "Unable to grow task list"};
constexpr Target kAlphabet{"alphabet_list", "Unable to grow alphabet list"};
constexpr Target kRate{"srate_list", "Unable to grow srate list"};
constexpr Target kUpLang{"uplang_list", "Unable to grow uplang list"};
constexpr Target kUpDesc{"updesc_list", "Unable to grow updesc list"};
constexpr Target kUpTopic{"uptopic_list", "Unable to grow uptopic list"};
constexpr Target kUpAlphabet{"upalphabet_list", "Unable to grow upalphabet list"};

std::string OrQuestion(const char* text) { return text != nullptr && text[0] != '\0' ? text : "?"; }

int MakeTopicLists(ListState* s) {
  if (s->topics_ready) return kOk;
  if (s->up_lang.Initialize(5, 40) != 0) return Grow(kUpLang);
  if (s->up_desc.Initialize(5, 100) != 0) return Grow(kUpDesc);
  if (s->up_topic.Initialize(5, 40) != 0) return Grow(kUpTopic);
  if (s->up_alphabet.Initialize(10, 40) != 0) return Grow(kUpAlphabet);
  if (s->up_rate.Initialize(5) != 0) return Grow(kRate);
  // A failure further up leaves the flag false, and the next topic listing starts again with the
  // first list.
  s->topics_ready = true;
  return kOk;
}

}  // namespace

int Taskid::List(const char* text, StrLst* names, StrLst* languages, StrLst* descriptions,
                 StrLst* alphabets, ShortLst* rates, growable_array<uint32_t>* attributes,
                 int* preferred_count, int topics) {
  Morvind::Sequence(Trace, 3, "Taskid List");
  ListState& s = State();
  if (!s.languages_ready) {
    if (s.lang_names.Initialize(10, 20) != 0 || s.lang_dirs.Initialize(10, 100) != 0)
      return kNoStorage;
    s.languages_ready = true;
  }
  if (topics) {
    int rc = MakeTopicLists(&s);
    if (rc != kOk) return rc;
  }
  // These four are required; rates, attributes and preferred_count may be null and are tested
  // where they are used.
  if (!names || !languages || !descriptions || !alphabets) return kNoStorage;
  names->Clear();
  languages->Clear();
  descriptions->Clear();
  alphabets->Clear();
  if (rates) rates->Clear();

  // A copy, so the name stays good even if text points into a static buffer that the queries below
  // overwrite.
  const std::string given = text ? text : "";
  std::string filter;
  if (topics) {
    // The side lists outlive the call: without this, topics of the previous listing would be
    // appended to this one.
    s.up_lang.Clear();
    s.up_desc.Clear();
    s.up_topic.Clear();
    s.up_alphabet.Clear();
    s.up_rate.Clear();
    // No task has an empty name: that one does not exist (62).
    if (!given.empty() && !IsValidId(given.c_str())) return kBadTaskid;
    const char* dir = nullptr;
    // The 0 looks for a task, not a topic, and the empty language searches all of them; the first
    // language that has the task supplies its directory.
    if (Exists(given.c_str(), "", &dir, 0) == 0) {
      LogMessage(KDZAE0004W, kRoutine, "Failed to open file '%s'.", AsFileName(given.c_str()));
      TraceDetail(kError, "When listing topics unable to open task file:", given.c_str());
      return kFileOpenError;
    }
    const std::string task_dir = dir;
    const char* language = "";
    // If the language cannot be read or is empty, filter stays empty and the topics of all
    // languages are considered.
    if (Query_Language(given.c_str(), task_dir.c_str(), &language) == kOk) filter = language;
  } else {
    filter = given;
  }

  Language installed;
  (void)installed.List(&s.lang_names, &s.lang_dirs, nullptr,
                       filter.empty() ? nullptr : filter.c_str());

  const char* sub = topics ? "topics" : "tasks";
  for (int l = 0; l < s.lang_dirs.Size(); ++l) {
    const std::string lang_name = s.lang_names.Member(l);
    const std::string where = std::string(s.lang_dirs.Member(l)) + "/" + sub;
    FileList listing("Taskid");
    // A language whose subdirectory cannot be opened adds nothing and does not end the listing.
    if (listing.Open(where.c_str(), FILELIST_FILES, "tid") != 0) continue;
    char* entry = nullptr;
    while (listing.Next(&entry) == 0) {
      // The name ends at the first dot, not at the extension: mail.old.tid gives "mail".
      const char* dot = std::strchr(entry, '.');
      const std::string name(entry,
                             dot ? static_cast<std::size_t>(dot - entry) : std::strlen(entry));
      const char* found = nullptr;
      // Limited to the language being walked, so that a file of the same name in another language
      // is not taken for this one.
      if (Exists(name.c_str(), lang_name.c_str(), &found, topics) == 0) {
        LogMessage(KDZAE0004W, kRoutine, "Failed to open file '%s'.", AsFileName(name.c_str()));
        TraceDetail(kError, "Unable to open task file:", name.c_str());
        continue;
      }
      const std::string dir = found;
      if (!Displayable(name.c_str(), dir.c_str())) continue;

      // Set back before each query, because a failed query can leave the pointer alone and the
      // entry would then show the text of the one before.
      const char* value = "";
      (void)Query_Language(name.c_str(), dir.c_str(), &value);
      const std::string language = OrQuestion(value);
      value = "";
      (void)Query_Description(name.c_str(), dir.c_str(), &value);
      const std::string description = OrQuestion(value);
      value = "";
      (void)Query_Alphabet(name.c_str(), dir.c_str(), &value);
      const std::string alphabet = OrQuestion(value);
      value = "";
      (void)Query_Preferred(name.c_str(), dir.c_str(), &value);
      const std::string preferred = value ? value : "";

      if (!topics && attributes) {
        // Appended first and filled in place, so a query that fails still leaves a word for the
        // task, namely 0.
        attributes->append(0u);
        (void)Query_Attributes(name.c_str(), dir.c_str(), &(*attributes)[attributes->size() - 1]);
      }
      int16_t rate = 0;
      if (rates) (void)Query_SampleRate(name.c_str(), dir.c_str(), &rate);

      // With given "mail", a topic whose Preferred is "mail" goes straight to the caller's lists;
      // one with "letters" or with no such key waits in the side lists.
      if (!topics || preferred == given) {
        // The first list that cannot grow ends the call, so with that result the lists may differ
        // in length by one.
        if (languages->Add(language.c_str()) != 0) return Grow(kLang);
        if (descriptions->Add(description.c_str()) != 0) return Grow(kDesc);
        if (names->Add(name.c_str()) != 0) return Grow(kTask);
        if (alphabets->Add(alphabet.c_str()) != 0) return Grow(kAlphabet);
        if (rates && rates->Add(rate) != 0) return Grow(kRate);
      } else {
        if (s.up_lang.Add(language.c_str()) != 0) return Grow(kUpLang);
        if (s.up_desc.Add(description.c_str()) != 0) return Grow(kUpDesc);
        if (s.up_topic.Add(name.c_str()) != 0) return Grow(kUpTopic);
        if (s.up_alphabet.Add(alphabet.c_str()) != 0) return Grow(kUpAlphabet);
        if (rates && s.up_rate.Add(rate) != 0) return Grow(kRate);
      }
    }
  }

  if (topics) {
    // Must come before the appending, while names holds the preferred topics alone: with 2
    // preferred and 3 others the count is 2 and names ends with 5.
    if (preferred_count) *preferred_count = names->Size();
    for (int i = 0; i < s.up_topic.Size(); ++i) {
      if (languages->Add(s.up_lang.Member(i)) != 0) return Grow(kLang);
      if (descriptions->Add(s.up_desc.Member(i)) != 0) return Grow(kDesc);
      if (names->Add(s.up_topic.Member(i)) != 0) return Grow(kTask);
      if (alphabets->Add(s.up_alphabet.Member(i)) != 0) return Grow(kAlphabet);
      if (rates && rates->Add(s.up_rate.Member(i)) != 0) return Grow(kRate);
    }
  }
  return kOk;
}

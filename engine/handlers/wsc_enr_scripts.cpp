// The enrollment requests any attached client may make: a proposal for a
// new enrollment id and the list of scripts with their progress.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/codepage.h"
#include "foundation/log_report.h"
#include "foundation/long_list.h"
#include "foundation/short_list.h"
#include "foundation/str_list.h"
#include "handlers/cp850_descriptions.h"
#include "handlers/handler_frame.h"
#include "handlers/reply_lists.h"
#include "handlers/wsc_enr.h"
#include "protocol/enroll_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/return_codes.h"
#include "protocol/script_msgs.h"
#include "server/server_records.h"
#include "userdata/enrollid.h"
#include "userdata/id_check.h"
#include "userdata/script.h"
#include "userdata/userid.h"

namespace {

// Proposes free enrollment ids and lists scripts together with a user's progress in them. Both
// handlers read their fields through a RequestFrame and end in a reply on each path, with a failed
// read going straight to that reply. Query_Scripts works on lists that outlive the request:
// Script::List fills the catalogue columns, then a loop adds status, trained and recorded values
// in the same order, so that index i means the same script in each column. The lists have to be
// set up and the ids checked before the store is asked.
constexpr const char* kQueryScripts = "Query_Scripts";
constexpr char kNoProposal[] = "?????";
constexpr char kNoLetters[] = "_";
constexpr char kAllTaken[] = "??";
// Counts characters, not bytes: three double-byte characters make a prefix of six bytes.
constexpr int kPrefixCharacters = 3;
constexpr int kHighestSuffix = 99;
constexpr char kWordBreaks[] = " \n\t\r";
constexpr char kSkippedPunctuation[] = "\"\\/'!#$%&()*,.:;<=>?|";
constexpr int kScriptRoom = 25;
constexpr int kNameRoom = 40;
constexpr int kDescriptionRoom = 100;
constexpr int32_t kUnsupervisedFlag = Script::kTypeU;

// Takes an unsigned char so that bytes from 0x80 up compare as large values and do not fall below
// 0x20 as negative ones.
bool ControlByte(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A byte that is no character of an id: punctuation, and control bytes,
// which an id may not hold.
bool SkippedByte(unsigned char c) {
  // Blanks are absent here because Enrollid_Prefix handles word breaks before it asks. A hyphen or
  // an underscore is not in the set and so can become part of an id.
  return c == '\0' || ControlByte(c) || std::strchr(kSkippedPunctuation, c) != nullptr;
}

// A trail byte that would make the character unfit for an enrollment id,
// or that the split at word breaks has already cut off.
bool UnfitTrail(unsigned char c) {
  // Of the punctuation just slash and dot are refused. Other values, such as 0x5c, which is a
  // backslash when it stands alone, are left as the second half of their character.
  return c == '\0' || ControlByte(c) || c == '/' || c == '.' ||
         std::strchr(kWordBreaks, c) != nullptr;
}

// The lists of Query_Scripts, kept between requests and emptied at the
// start of each. A list that could not be set up is tried again next time.
struct ScriptReplyLists {
  StrLst names, descriptions, tasks, languages;
  LongLst flags;
  ShortLst status, trained, sizes, increments, recorded;
  // Entry i belongs to row i of the texts table in SetUpScriptLists; short_ready follows the
  // shorts table in the same way.
  bool text_ready[4] = {};
  bool flags_ready = false;
  bool short_ready[5] = {};
};

// The lists are built on the first call and live until the program ends. Requests share them, so a
// new request overwrites what the one before it left.
ScriptReplyLists& Script_Lists() {
  static ScriptReplyLists lists;
  return lists;
}

// Goes on after a failure, so one call logs each list that could not be set up. Lists already
// marked ready are not initialised again. Returns 0 only when all of them are usable.
int SetUpScriptLists(ScriptReplyLists* l) {
  int rc = 0;
  auto failed = [&rc](const char* name) {
    LogMessage(KDZAE0001W, kQueryScripts, "Failed to allocate storage for '%s'.", name);
    rc = TQ_RC_SERVER_MALLOC_ERROR;
  };
  const struct {
    StrLst* list;
    int average;
    const char* name;
  } texts[] = {{&l->names, kNameRoom, "name_list"},
               {&l->descriptions, kDescriptionRoom, "desc_list"},
               {&l->tasks, kNameRoom, "task_list"},
               {&l->languages, kNameRoom, "lang_list"}};
  for (int i = 0; i < 4; ++i) {
    if (!l->text_ready[i])
      l->text_ready[i] = texts[i].list->Initialize(kScriptRoom, texts[i].average) == 0;
    if (!l->text_ready[i]) failed(texts[i].name);
  }
  if (!l->flags_ready) l->flags_ready = l->flags.Initialize(kScriptRoom) == 0;
  if (!l->flags_ready) failed("flag_list");
  const struct {
    ShortLst* list;
    const char* name;
  } shorts[] = {{&l->status, "stat_list"},
                {&l->trained, "train_list"},
                {&l->sizes, "size_list"},
                {&l->increments, "incr_list"},
                {&l->recorded, "rec_list"}};
  for (int i = 0; i < 5; ++i) {
    if (!l->short_ready[i]) l->short_ready[i] = shorts[i].list->Initialize(kScriptRoom) == 0;
    if (!l->short_ready[i]) failed(shorts[i].name);
  }
  return rc;
}

// Statuses other than the three named, unknown values included, are reported as complete. That is
// also what a script without any enrollment data gets.
int16_t StatusCode(int status) {
  switch (status) {
    case Enrollid::kRecording:
      return Enrollid::kListRecording;
    case Enrollid::kTraining:
      return Enrollid::kListTraining;
    case Enrollid::kFailedStatus:
      return Enrollid::kListFailed;
    default:
      return Enrollid::kListComplete;
  }
}

// Holds a value to the 16 bits of the reply: 40000 becomes 32767, where a plain cast would give
// -25536.
int16_t Short(int value) {
  if (value > INT16_MAX) return INT16_MAX;
  if (value < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(value);
}

// An unsupervised script grows its increment with each training iteration:
// doubled per iteration, up to the script's size.
int16_t GrownIncrement(int increment, int size, int iterations) {
  // With increment 10, size 50 and 3 iterations the value goes 20, 40, 80; 80 is above 50, so 50
  // is returned. With 0 iterations the increment comes back undoubled, even if it is above the
  // size. A zero or negative increment ends the loop at once. Returning as soon as size is passed
  // keeps the value within int for the cast below.
  int64_t value = increment;
  for (int i = 0; i < iterations && value > 0; ++i) {
    value *= 2;
    if (value > size) return Short(size);
  }
  return Short(static_cast<int>(value));
}

// The refusal form of the reply: count 0 and no arrays. It returns the reply builder's result, so
// a handler can return this call directly and replies once.
int ScriptsFailed(int rc, int16_t synch) {
  return spch_query_scripts_reply(wsi_current.reply_handle, static_cast<int16_t>(rc), 0, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, synch);
}

}  // namespace

std::string Enrollid_Prefix(const char* text) {
  const std::string whole = text ? text : "";
  std::string prefix;
  bool any_word = false;
  int taken = 0;
  std::size_t i = 0;
  // Characters are gathered across words until three are taken: "J. R. Smith" gives "JRS" and "Al
  // Bo" gives "AlB".
  while (i < whole.size() && taken < kPrefixCharacters) {
    const unsigned char c = static_cast<unsigned char>(whole[i]);
    if (std::strchr(kWordBreaks, c) != nullptr) {
      ++i;
      continue;
    }
    // Set before the byte is judged, so a text of punctuation alone still counts as having a word:
    // "..." ends as "_", while a text of blanks ends as "".
    any_word = true;
    if (SkippedByte(c)) {
      ++i;
      continue;
    }
    if (c >= 0x80 && dbcsleadbyte(c)) {
      // A lead byte at the very end of the text gets trail 0, which UnfitTrail refuses, so half a
      // character never enters the prefix.
      const unsigned char trail =
          i + 1 < whole.size() ? static_cast<unsigned char>(whole[i + 1]) : 0;
      // A lead byte whose trail would spoil the id is dropped alone.
      if (UnfitTrail(trail)) {
        // Moves one byte on, so the refused trail is looked at again by itself: a blank then
        // counts as a word break, a dot as punctuation.
        ++i;
        continue;
      }
      prefix.append(whole, i, 2);
      i += 2;
    } else {
      prefix += static_cast<char>(c);
      ++i;
    }
    ++taken;
  }
  if (!any_word) return "";
  return prefix.empty() ? kNoLetters : prefix;
}

// Nothing is created or reserved here. Asking again gives the same id until an enrollment of that
// name exists.
std::string Propose_Enrollid(const char* user, const char* text) {
  const std::string prefix = Enrollid_Prefix(text);
  if (prefix.empty()) return kNoProposal;
  Userid users;
  if (!users.Exists(user)) return prefix + "1";
  Enrollid enrollments;
  // Takes the first gap and not the highest number plus one: with Ann1 and Ann3 present the result
  // is Ann2.
  for (int j = 1; j <= kHighestSuffix; ++j) {
    char id[32];
    // The prefix has at most six bytes and the number two digits, so the id fits well within the
    // buffer.
    std::snprintf(id, sizeof id, "%s%d", prefix.c_str(), j);
    if (!enrollments.Exists(user, id)) return id;
  }
  return prefix + kAllTaken;
}

int Request_New_Enrollid(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Request_New_Enrollid");
  const char* user = nullptr;
  int names = 0;
  const char* const* name = nullptr;
  frame.Read(TqGetUserId(msg, &user));
  frame.Read(TqGetUsers(msg, &names, &name));
  int rc = frame.ReadResult();
  const std::string proposal =
      rc == 0 ? Propose_Enrollid(TextOrEmpty(user), FirstText(names, name)) : "";
  return spch_request_new_enrollid_reply(wsi_current.reply_handle, static_cast<int16_t>(rc),
                                         TextOrEmpty(user), proposal.c_str(), frame.synch());
}

int Query_Scripts(_SPCH_MSG* msg) {
  RequestFrame frame(msg, kQueryScripts);
  const char* user_text = nullptr;
  const char* enrollid_text = nullptr;
  const char* task_text = nullptr;
  frame.Read(TqGetUserId(msg, &user_text));
  frame.Read(TqGetEnrollId(msg, &enrollid_text));
  frame.Read(TqGetTask(msg, &task_text));
  if (int rc = frame.ReadResult(); rc != 0) return ScriptsFailed(rc, frame.synch());
  const std::string user = TextOrEmpty(user_text);
  const std::string enrollid = TextOrEmpty(enrollid_text);
  const std::string task = TextOrEmpty(task_text);

  ScriptReplyLists& l = Script_Lists();
  // A failure here refuses the request before any lookup; the next request tries the missing lists
  // again.
  if (int rc = SetUpScriptLists(&l); rc != 0) return ScriptsFailed(rc, frame.synch());

  // Ids become paths: a given one must be a name (an empty one asks for all).
  using userdata::IdKind;
  int rc = 0;
  // The first unfit id in the order user, enrollment, task decides the code. This looks at the
  // form of the ids; a well-formed enrollment that Exists does not find is no error and leads to
  // default progress values below.
  if (!user.empty() && !userdata::IsValidId(IdKind::kUser, user.c_str())) {
    LogMessage(KDZAE0087W, kQueryScripts, "Specified userid '%s' does not exist.",
               AsText(user.c_str()));
    rc = TQ_RC_BAD_USERID;
  } else if (!enrollid.empty() && !userdata::IsValidId(IdKind::kEnrollment, enrollid.c_str())) {
    LogMessage(KDZAE0254W, kQueryScripts, "Specified enrollid '%s' does not exist for userid '%s'.",
               AsText(enrollid.c_str()), AsText(user.c_str()));
    rc = TQ_RC_BAD_ENROLLID;
  } else if (!task.empty() && !userdata::IsValidId(IdKind::kTask, task.c_str())) {
    LogMessage(KDZAE0258W, kQueryScripts, "Specified taskid '%s' does not exist in language '%s'.",
               AsText(task.c_str()), AsText(""));
    rc = TQ_RC_BAD_TASKID;
  }
  if (rc != 0) return ScriptsFailed(rc, frame.synch());

  // The store waits for an enrollment file that cannot be opened; one that
  // is not there is not waited for, once per script.
  Enrollid enrollments;
  // False only when user and enrollment are both empty: then the request wants the bare catalogue
  // and no status is looked up.
  const bool statuses = !(user.empty() && enrollid.empty());
  const bool enrollment_there = statuses && enrollments.Exists(user.c_str(), enrollid.c_str());
  // Stays empty without an enrollment or when its language cannot be read; List is then called
  // with an empty language.
  std::string language;
  if (enrollment_there) {
    const char* text = nullptr;
    if (enrollments.Query_Language(user.c_str(), enrollid.c_str(), &text) == 0 && text)
      language = text;
  }

  // These three are filled by Add in the loop below. Without clearing, the new values would follow
  // those of the last request and no longer match the names by index.
  l.status.Clear();
  l.trained.Clear();
  l.recorded.Clear();
  {
    Script scripts;
    rc = scripts.List(language.c_str(), task.c_str(), &l.names, &l.descriptions, &l.languages,
                      &l.tasks, &l.flags, &l.sizes, &l.increments);
  }
  if (rc != 0) return ScriptsFailed(rc, frame.synch());

  const int n = l.names.Size();
  for (int i = 0; i < n; ++i) {
    int status = Enrollid::kComplete;
    int processed = 0;
    int percent = 0;
    int recorded = 0;
    // -1 marks the iterations as unknown, which keeps the increment below from being changed.
    int iterations = -1;
    // The defaults are put back after a failed query too, since it may have written some of its
    // results before failing.
    if (statuses &&
        (!enrollment_there ||
         enrollments.Query_Script_Status(user.c_str(), enrollid.c_str(), l.names.Member(i), &status,
                                         &processed, &percent, &recorded, &iterations) != 0)) {
      status = Enrollid::kComplete;
      processed = 0;
      recorded = 0;
      iterations = -1;
    }
    const struct {
      ShortLst* list;
      int16_t value;
      const char* name;
    } appended[] = {{&l.status, StatusCode(status), "stat_list"},
                    {&l.trained, Short(processed), "train_list"},
                    {&l.recorded, Short(recorded), "rec_list"}};
    for (const auto& a : appended) {
      // Add returns 0 on success. A failure part way refuses the whole request, as columns of
      // unequal length could not be sent under one count.
      if (a.list->Add(a.value) == 0) continue;
      LogMessage(KDZAE0001W, kQueryScripts, "Failed to allocate storage for '%s'.", a.name);
      return ScriptsFailed(TQ_RC_SERVER_MALLOC_ERROR, frame.synch());
    }
    // Replaces the script's base increment in place, so the reply shows the one reached after the
    // iterations done so far.
    if ((l.flags.Member(i) & kUnsupervisedFlag) != 0 && iterations >= 0)
      l.increments.Set(i, GrownIncrement(l.increments.Member(i), l.sizes.Member(i), iterations));
  }

  // Descriptions are kept in their language's code page.
  Cp850Descriptions converted;
  // The converted texts belong to this local object, so the reply has to be built before the
  // handler returns.
  converted.AddAll(n, l.languages.List(), l.descriptions.List());
  const int16_t count = Reply_Count(n);
  // With no scripts the arrays are passed as null, as in ScriptsFailed, but the code is still
  // TQ_RC_OK.
  const bool any = count > 0;
  return spch_query_scripts_reply(
      wsi_current.reply_handle, TQ_RC_OK, count, any ? l.names.List() : nullptr,
      any ? converted.List() : nullptr, any ? l.tasks.List() : nullptr,
      any ? l.flags.List() : nullptr, any ? l.status.List() : nullptr,
      any ? l.trained.List() : nullptr, any ? l.sizes.List() : nullptr,
      any ? l.increments.List() : nullptr, any ? l.recorded.List() : nullptr, frame.synch());
}

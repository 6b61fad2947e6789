// The requests of a running enrollment that walk its script: selecting the
// script, a sentence's text, which sentences are recorded, the sentence to
// record next and discarding a recording. Each needs the speech focus.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/long_list.h"
#include "frontend/trainer.h"
#include "handlers/handler_frame.h"
#include "handlers/settings_back_end.h"
#include "handlers/wsc_enr.h"
#include "protocol/field_readers.h"
#include "protocol/return_codes.h"
#include "protocol/script_msgs.h"
#include "server/clients.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/session_dir_users.h"
#include "server/session_dirs.h"
#include "server/session_pool.h"
#include "userdata/enrollid.h"
#include "userdata/id_check.h"
#include "userdata/script.h"

namespace {

// Keeps the script, its length and the current sentence in the session, and lets the later
// requests work from them. A handler reads its fields, passes SentenceGate and then works on
// sessionState(); refusals go through small helpers that build the reply with empty values.
// Select_Script comes first: it opens the script in the session's accessor and stores its length,
// where 0 means that none is selected. Set_Utterance_Number also renews the log ids and tells the
// audio source, and Discard_Utterance erases files before the session drops the utterance.
constexpr const char* kSelectScript = "Select_Script";
constexpr const char* kScriptText = "Request_Script_Text";
constexpr const char* kQueryUtterances = "Query_Utterances";
constexpr const char* kSetUtterance = "Set_Utterance_Number";
// Results of Script::Query_Utterance that Request_Script_Text turns into reply codes: this one
// becomes a bad utterance number, kNoScriptOpen a bad script.
constexpr int kNoSentence = -2;
constexpr int kNoScriptOpen = -1;

// The client must be known, hold the speech focus and be in one of states.
int SentenceGate(const RequestFrame& frame, std::initializer_list<int32_t> states,
                 WsiClientRecord** client) {
  *client = nullptr;
  // All refusals share one code, so the client cannot tell a missing focus from a wrong state.
  // After a result of 0 the handlers use both the client record and sessionState() without testing
  // them for null again.
  if (Find_Client(frame.appid()) < 0 || frame.Focus() != 0) return TQ_RC_NOT_VALID_REQUEST;
  if (frame.Client(states, client) != 0 || sessionState() == nullptr)
    return TQ_RC_NOT_VALID_REQUEST;
  return 0;
}

// A refused selection reports 0 sentences.
int SelectFailed(int rc, int16_t synch) {
  return spch_select_script_reply(wsi_current.reply_handle, static_cast<int16_t>(rc), 0, synch);
}

int TextFailed(int rc, int16_t synch) {
  return spch_request_script_text_reply(wsi_current.reply_handle, static_cast<int16_t>(rc), nullptr,
                                        0, nullptr, synch);
}

int UtterancesFailed(int rc, int16_t synch) {
  return spch_query_utterances_reply(wsi_current.reply_handle, static_cast<int16_t>(rc), 0, 0, 0, 0,
                                     nullptr, synch);
}

// The number the client's next recording takes: an enrollment's sentence,
// else the recognition count (also before the client is known).
int TurnReply(int rc, int16_t synch, const WsiClientRecord* client = nullptr) {
  // A refusal carries a number as well. The turn is changed only after all checks, so the client
  // then reads the number still in force. Without a session the number is 0.
  const Session* session = sessionState();
  int32_t number = 0;
  if (session != nullptr)
    number = client != nullptr && client->session_kind == kStateEnrollment
                 ? session->turn().sentence
                 : session->turn().utterance;
  return spch_set_utterance_number_reply(wsi_current.reply_handle, static_cast<int16_t>(rc), number,
                                         synch);
}

// Logs and returns the code in one step, so the result can go straight into a reply helper.
// NoSuchScript gives the same code; the log text alone tells the two cases apart.
int NoScriptSelected(const char* routine) {
  LogMessage(KDZAE0286W, routine, "No script has been specified.");
  return TQ_RC_BAD_SCRIPT;
}

int NoSuchScript(const char* routine, const char* script) {
  LogMessage(KDZAE0289W, routine, "Specified script '%s' does not exist.", AsText(script));
  return TQ_RC_BAD_SCRIPT;
}

// The word records of Request_Script_Text, kept between requests; they
// point into the script accessor's storage until its next query.
struct ScriptWordRecords {
  // room is the number of elements allocated here, not the number in use, which changes with each
  // sentence.
  std::unique_ptr<_TQ_WORD[]> records;
  int room = 0;
};

ScriptWordRecords& Script_Words() {
  static ScriptWordRecords words;
  return words;
}

// Query_Utterances' accessor and list, kept between requests.
struct RecordedSentences {
  // The list has to outlive the handler's own variables because the reply is given a pointer into
  // it; each request sets it up anew for its script's length.
  Script scripts;
  LongLst list;
};

RecordedSentences& Recorded_Sentences() {
  static RecordedSentences recorded;
  return recorded;
}

}  // namespace

// Works in two stages: a local accessor finds and measures the script, then the session's own
// accessor opens it. The script id and length are stored at the very end.
int Select_Script(_SPCH_MSG* msg) {
  RequestFrame frame(msg, kSelectScript);
  int scripts = 0;
  const char* const* script_names = nullptr;
  int languages = 0;
  const char* const* language_names = nullptr;
  frame.Read(TqGetScripts(msg, &scripts, &script_names));
  frame.Read(TqGetLanguages(msg, &languages, &language_names));
  if (int rc = frame.ReadResult(); rc != 0) return SelectFailed(rc, frame.synch());
  WsiClientRecord* client = nullptr;
  if (int rc = SentenceGate(frame, {kStateEnrollment}, &client); rc != 0)
    return SelectFailed(rc, frame.synch());

  Session* session = sessionState();
  // Cleared before any check, so a refused selection leaves the length at 0, and Query_Utterances
  // and Set_Utterance_Number then answer that no script is selected.
  session->setScriptLength(0);
  // The request carries lists, but one script is selected at a time: the first entry of each list
  // counts.
  const std::string script = FirstText(scripts, script_names);
  const std::string language = FirstText(languages, language_names);
  // Ids become paths: checked before any is formed.
  using userdata::IdKind;
  if (!userdata::IsValidId(IdKind::kScript, script.c_str()))
    return SelectFailed(NoSuchScript(kSelectScript, script.c_str()), frame.synch());
  if (!language.empty() && !userdata::IsValidId(IdKind::kLanguage, language.c_str())) {
    LogMessage(KDZAE0138W, kSelectScript, "Specified language '%s' is not installed.",
               AsText(language.c_str()));
    return SelectFailed(TQ_RC_BAD_LANGUAGE, frame.synch());
  }

  Script lookup;
  const char* found = nullptr;
  // Exists gives nonzero for a script that is there, unlike the calls below, where 0 means
  // success. Without a language the script is looked up by name alone. The place it was found in
  // comes back through found.
  const int exists = language.empty() ? lookup.Exists(script.c_str(), &found)
                                      : lookup.Exists(script.c_str(), language.c_str(), &found);
  if (!exists || found == nullptr)
    return SelectFailed(NoSuchScript(kSelectScript, script.c_str()), frame.synch());
  // An own copy, so the directory does not depend on what the accessor does with its storage in
  // the calls that follow.
  const std::string directory = found;
  int sentences = 0;
  int increment = 0;
  // A script without sentences has to be refused: its length of 0 would read as no script
  // selected.
  if (lookup.Query_Size(script.c_str(), directory.c_str(), &sentences, &increment) != 0 ||
      sentences < 1) {
    LogMessage(KDZAE0290W, kSelectScript, "Specified script '%s' contains no sentences.",
               AsText(script.c_str()));
    return SelectFailed(TQ_RC_BAD_SCRIPT, frame.synch());
  }
  // A session made before enrollments held scripts gets its accessor here.
  if (session->getScript() == nullptr) session->setScript(new Script());
  // This is the session's accessor and not the local lookup; it stays with the session so that
  // Request_Script_Text can fetch sentences from it.
  if (session->getScript()->Open_For_Enroll(script.c_str(), directory.c_str()) != 0) {
    LogMessage(KDZAE0004W, kSelectScript, "Failed to open file '%s'.", AsFileName(script.c_str()));
    return SelectFailed(TQ_RC_BAD_SCRIPT, frame.synch());
  }
  const int rc =
      spch_select_script_reply(wsi_current.reply_handle, TQ_RC_OK, sentences, frame.synch());
  // Stored whatever the reply builder returned: the script is open by now, so the selection stands
  // even if rc is not 0.
  session->setScriptId(script.c_str());
  session->setScriptLength(sentences);
  return rc;
}

// Fetches a sentence from the accessor that Select_Script opened and lays its words out as
// _TQ_WORD records for the reply.
int Request_Script_Text(_SPCH_MSG* msg) {
  RequestFrame frame(msg, kScriptText);
  int number = 0;
  frame.Read(TqGetUtteranceNumber(msg, &number));
  if (int rc = frame.ReadResult(); rc != 0) return TextFailed(rc, frame.synch());
  WsiClientRecord* client = nullptr;
  if (int rc = SentenceGate(frame, {kStateEnrollment}, &client); rc != 0)
    return TextFailed(rc, frame.synch());

  Script* accessor = sessionState()->getScript();
  int count = 0;
  const char* const* words = nullptr;
  const char* comment = nullptr;
  const int32_t* tags = nullptr;
  const int32_t* bounces = nullptr;
  // A session without an accessor is treated like one whose accessor has no script open, so both
  // end in the same reply code.
  const int rc = accessor
                     ? accessor->Query_Utterance(number, &count, &words, &comment, &tags, &bounces)
                     : kNoScriptOpen;
  if (rc == kNoSentence) return TextFailed(TQ_RC_BAD_UTTNO, frame.synch());
  if (rc == kNoScriptOpen) return TextFailed(TQ_RC_BAD_SCRIPT, frame.synch());
  // Any other failure, or a negative count, is reported as a storage error; past this line count
  // can be used as an array size.
  if (rc != 0 || count < 0) return TextFailed(TQ_RC_SERVER_MALLOC_ERROR, frame.synch());

  ScriptWordRecords& records = Script_Words();
  if (count > records.room) {
    // Takes twice the need so that slightly longer sentences later do not allocate again: 30 words
    // with room for 20 make room for 60. Above INT32_MAX / 2 doubling would overflow, so the exact
    // count is used.
    const int room = count > INT32_MAX / 2 ? count : 2 * count;
    std::unique_ptr<_TQ_WORD[]> grown(new (std::nothrow) _TQ_WORD[static_cast<std::size_t>(room)]);
    if (!grown) {
      LogMessage(KDZAE0001W, kScriptText, "Failed to allocate storage for '%s'.", "script");
      return TextFailed(TQ_RC_SERVER_MALLOC_ERROR, frame.synch());
    }
    // Replaced only once the new array exists, so after a failed allocation the old array and its
    // room still match. The old records need no copying, as the loop below fills all that are
    // sent.
    records.records = std::move(grown);
    records.room = room;
  }
  for (int i = 0; i < count; ++i) {
    _TQ_WORD& w = records.records[static_cast<std::size_t>(i)];
    // The records are reused, so each one is reset first; otherwise values of an earlier sentence
    // could remain in fields not set below.
    w = _TQ_WORD{};
    w.tag = static_cast<uint32_t>(tags[i]);
    w.flags = 0;
    // The score field takes the low 16 bits of the bounce value: 0x12345 is sent as 0x2345.
    w.score = static_cast<int16_t>(bounces[i] & 0xffff);
    // Points at the accessor's text without copying it, so no other query may run on the accessor
    // before the reply is built.
    w.spelling = words[i];
    w.vocab = nullptr;
  }
  // The count field has 16 bits, so a sentence of more than 32767 words is cut to that many. An
  // empty sentence sends no records but keeps its comment.
  return spch_request_script_text_reply(wsi_current.reply_handle, TQ_RC_OK, comment,
                                        static_cast<int16_t>(count > INT16_MAX ? INT16_MAX : count),
                                        count > 0 ? records.records.get() : nullptr, frame.synch());
}

// Joins three sources: the recordings found for the script, the status kept in the enrollment file
// and, while it runs, the trainer's own count.
int Query_Utterances(_SPCH_MSG* msg) {
  RequestFrame frame(msg, kQueryUtterances);
  if (int rc = frame.ReadResult(); rc != 0) return UtterancesFailed(rc, frame.synch());
  WsiClientRecord* client = nullptr;
  if (int rc = SentenceGate(frame, {kStateEnrollment}, &client); rc != 0)
    return UtterancesFailed(rc, frame.synch());

  Session* session = sessionState();
  const int length = session->getScriptLength();
  const char* script = TextOrEmpty(session->getScriptId());
  if (length == 0) return UtterancesFailed(NoScriptSelected(kQueryUtterances), frame.synch());
  RecordedSentences& r = Recorded_Sentences();
  const char* found = nullptr;
  // The script is looked up again on each request, with the session's language, because the
  // session holds its id but this accessor needs its directory.
  if (!r.scripts.Exists(script, TextOrEmpty(session->getLanguage()), &found) || found == nullptr)
    return UtterancesFailed(NoSuchScript(kQueryUtterances, script), frame.synch());
  const std::string directory = found;
  if (r.list.Initialize(length) != 0) {
    LogMessage(KDZAE0001W, kQueryUtterances, "Failed to allocate storage for '%s'.",
               "recorded_list");
    return UtterancesFailed(TQ_RC_SERVER_MALLOC_ERROR, frame.synch());
  }
  int sentences_recorded = 0;
  // A failed query is no refusal: the count stays 0 and the reply then lists no sentences.
  if (r.scripts.Query_Recorded(script, TextOrEmpty(session->getEnrollId()),
                               session->getCepDirectory(), length, &r.list, nullptr) == 0)
    sentences_recorded = r.list.Size();

  int size = 0;
  int increment = 0;
  r.scripts.Query_Size(script, directory.c_str(), &size, &increment);
  int status = 0;
  int processed = 0;
  int percent = 0;
  int recorded = 0;
  Enrollid enrollments;
  // A failure here does not end the request either. Its code goes out in the reply with processed
  // at 0, next to the increment and the recorded sentences found above.
  const int status_rc = enrollments.Query_Script_Status(
      TextOrEmpty(session->getUserId()), TextOrEmpty(session->getEnrollId()), script, &status,
      &processed, &percent, &recorded, nullptr);
  if (status_rc != 0) {
    processed = 0;
    recorded = 0;
  }
  // While the trainer adapts, its words since the last saved counts add to
  // what the enrollment file holds.
  const Trainer* trainer = session->getTrainer();
  // With 120 recorded in the enrollment file and 15 trainer words the count is 135. With the
  // trainer off or absent the file's value is not used and the number of listed sentences is sent:
  // 8 recordings give 8. The sum is made in 64 bits so that it cannot overflow before as_short
  // cuts it.
  const int64_t recorded_count = trainer && trainer->mode != Trainer::kOff
                                     ? static_cast<int64_t>(recorded) + trainer->words
                                     : sentences_recorded;
  auto as_short = [](int64_t v) {
    return static_cast<int16_t>(v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : v);
  };
  // Cut to 16 bits before it is sent, so the count never exceeds the entries in the list, though a
  // very long list is sent in part.
  const int16_t listed = as_short(sentences_recorded);
  return spch_query_utterances_reply(wsi_current.reply_handle, static_cast<int16_t>(status_rc),
                                     as_short(processed), as_short(increment),
                                     as_short(recorded_count), listed,
                                     listed > 0 ? r.list.List() : nullptr, frame.synch());
}

// The number means an utterance for a recognition client and a sentence of the selected script for
// an enrollment client. Once it is accepted, the log ids and the audio source are brought in line
// before the reply.
int Set_Utterance_Number(_SPCH_MSG* msg) {
  RequestFrame frame(msg, kSetUtterance);
  int number = 0;
  frame.Read(TqGetUtteranceNumber(msg, &number));
  if (int rc = frame.ReadResult(); rc != 0) return TurnReply(rc, frame.synch());
  WsiClientRecord* client = nullptr;
  if (int rc = SentenceGate(frame, {kStateRecognition, kStateEnrollment}, &client); rc != 0)
    return TurnReply(rc, frame.synch());

  Session* session = sessionState();
  if (client->session_kind == kStateRecognition) {
    // Later utterances count up from here and their tag words hold 16 bits.
    // A number another session of the same directory holds is refused like
    // one out of range: recording under it would overwrite that session's
    // files, and moving it elsewhere would give the client other tags than
    // it asked for. Its own numbers it may record again.
    if (number <= 0 || number > Session::kLastUtterance ||
        Number_Held_Elsewhere(*session, number)) {
      LogMessage(KDZAE0317W, kSetUtterance, "Specified utterance number %d is invalid.", number);
      return TurnReply(TQ_RC_BAD_UTTNO, frame.synch(), client);
    }
    session->turn().utterance = number;
    session->turn().keep = true;
  } else {
    const int length = session->getScriptLength();
    if (length == 0) return TurnReply(NoScriptSelected(kSetUtterance), frame.synch(), client);
    // Sentences count from 1, so 0 is refused and the script's length itself is the last one
    // allowed.
    if (number < 1 || number > length) {
      LogMessage(KDZAE0294W, kSetUtterance,
                 "Specified utterance %d is out of range (0 - %d) for script '%s'.", number, length,
                 AsText(TextOrEmpty(session->getScriptId())));
      return TurnReply(TQ_RC_BAD_UTTNO, frame.synch(), client);
    }
    session->turn().sentence = number;
  }
  // The call and request ids are the binary options' texts (the call id is
  // the second).
  const unsigned pid = static_cast<unsigned>(::getpid());
  // The pool has no count here; the first null from getSession ends the walk.
  for (int32_t i = 0;; ++i) {
    Session* pooled = sessionPile.getSession(i);
    if (pooled == nullptr) break;
    // setLogId is static and takes no session, so each pooled session is made current for the
    // length of one pass to receive the id.
    CurrentSession made_current(pooled);
    Session::setLogId("[sid=%s]%s[turn=%d][pid=0x%x]", wsi_current.second_option.c_str(),
                      wsi_current.first_option.c_str(), number, pid);
  }
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", "Utterance number changed, new log_id",
            Session::getLogId());
  char turn_text[32];
  // The length passed on includes the closing null: number 12 gives "SD:New_Turn=12", 14
  // characters, so 15 is sent. A positive 32-bit number has at most 10 digits, which leaves room
  // in the buffer.
  const int n = std::snprintf(turn_text, sizeof turn_text, "SD:New_Turn=%d", number);
  Settings_Back_End().Set_Audio_Source(static_cast<int16_t>(n + 1), turn_text);
  return TurnReply(TQ_RC_OK, frame.synch(), client);
}

// Each step runs only while rc is still 0, so all paths meet in the single reply at the end.
int Discard_Utterance(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Discard_Utterance");
  int number = 0;
  frame.Read(TqGetUtteranceNumber(msg, &number));
  int rc = frame.ReadResult();
  WsiClientRecord* client = nullptr;
  if (rc == 0) rc = SentenceGate(frame, {kStateRecognition, kStateEnrollment}, &client);
  // Once recording is closed nothing may be discarded any more, and no file is touched.
  if (rc == 0 && wsi_current.recording_closed) rc = TQ_RC_ENROLLMENT_NOT_COMPLETE;
  // No utterance has the lowest number, whose negation does not exist.
  if (rc == 0 && number != INT32_MIN) {
    Session* session = sessionState();
    // For an enrollment client the sign selects the kind of files: 5 erases the enrollment files
    // of sentence 5 and discards -5 in the session, while -7 erases the recognition files of
    // utterance 7 and discards 7.
    if (client->session_kind == kStateEnrollment) {
      // A negative number names a recognition utterance of the enrollment.
      if (number >= 0)
        Erase_Enrollment_Files(number);
      else
        Erase_Recognition_Files(-number);
      // The session is given the opposite sign to the request: sentences as negative numbers,
      // recognition utterances as positive ones, which agrees with the recognition branch below.
      session->DiscardThisUtterance(-number);
    } else {
      // A recognition client's number is passed on as it came, with no change of sign.
      Erase_Recognition_Files(number);
      session->DiscardThisUtterance(number);
    }
  }
  return spch_discard_utterance_reply(wsi_current.reply_handle, static_cast<int16_t>(rc),
                                      frame.synch());
}

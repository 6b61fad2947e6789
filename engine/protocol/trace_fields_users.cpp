/*
 * Holds the trace descriptions for databases, users, enrollments, scripts, languages, tasks,
 * topics, directories, session lists and speech data. Most runs print single fields, while the
 * list replies add a Group that walks parallel arrays. Several layouts serve a request and its
 * reply alike, as with the speech-data messages, so each run must name just the fields its own
 * message fills. Where request and reply print the same text they share one run through Also;
 * where a format or a field differs, each has its own run. Password fields appear as a label with
 * a fixed mask.
 */
#include "protocol/db_msgs.h"
#include "protocol/enroll_msgs.h"
#include "protocol/lang_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/script_msgs.h"
#include "protocol/speech_data_msgs.h"
#include "protocol/topic_msgs.h"
#include "protocol/trace_fields.h"
#include "protocol/user_msgs.h"

namespace trace_fields {

namespace {

namespace idb = tq_init_database_msg;
namespace adm = tq_init_admin_msg;
namespace usr = tq_query_users_reply_msg;
namespace add = tq_add_user_msg;
namespace info = tq_user_info_msg;
namespace def = tq_user_default_msg;
namespace qdef = tq_query_user_default_msg;
namespace qe = tq_query_enrollids_msg;
namespace qer = tq_query_enrollids_reply_msg;
namespace rne = tq_request_new_enrollid_msg;
namespace rner = tq_request_new_enrollid_reply_msg;
namespace cpe = tq_copy_enrollid_msg;
namespace ade = tq_add_enrollid_msg;
namespace rme = tq_remove_enrollid_msg;
namespace ie = tq_init_enrollment_msg;
namespace ier = tq_init_enrollment_reply_msg;
namespace ter = tq_terminate_enrollment_reply_msg;
namespace qs = tq_query_scripts_msg;
namespace qsr = tq_query_scripts_reply_msg;
namespace stx = tq_request_script_text_reply_msg;
namespace sel = tq_select_script_msg;
namespace utt = tq_query_utterances_reply_msg;
namespace ql = tq_query_languages_reply_msg;
namespace ll = tq_load_language_msg;
namespace qt = tq_query_tasks_reply_msg;
namespace stp = tq_set_topics_msg;
namespace qtp = tq_query_topics_msg;
namespace qtr = tq_query_topics_reply_msg;
namespace dir = tq_set_directory_msg;
namespace ses = tq_query_sessions_reply_msg;
namespace qsd = tq_query_speech_data_msg;
namespace qsdr = tq_query_speech_data_reply_msg;
namespace sd = tq_speech_data_msg;
namespace dsd = tq_discard_speech_data_msg;
namespace dsdr = tq_discard_speech_data_reply_msg;
namespace su = tq_speech_user_msg;
namespace sz = tq_speech_user_size_msg;

}  // namespace

// Database, user, enrollment, script, language, task, topic, session-list
// and speech-data messages.
std::span<const Piece> user_trace_fields() {
  // TextOf finds an array through the offset stored at its position, then reads a text offset
  // every 4 bytes, while I16Of steps by 2; the reader must match the element width or later
  // elements come out wrong. For element 2 of a script list, the name offset is read at array + 8
  // and the state at array + 4. That list uses nine arguments, which is kMaxArgs, so a tenth
  // column would not compile until the limit is raised. Discarding the tag ranges 10 to 19 and 40
  // to 45 prints "tags: (2) < <10,19><40,45> > ", pairing the start and end arrays by index.
  static constexpr Piece kPieces[] = {
      // Database and administration sessions.
      Type(TQ_INIT_DATABASE),
      P("user_id: <%s> ", Text(idb::kUserId)),
      P("default userid: <%s> ", Text(idb::kDefaultUserid)),
      P("connection_id: %d ", I32(idb::kConnectionId)),
      P("win_sys_enable: %d ", I32(idb::kWinSysEnable)),
      P("navigator_flag: %d ", I32(idb::kNavigatorFlag)),
      P("log_level: 0x%x ", U32(idb::kLogLevel)),

      Type(TQ_INIT_DATABASE_REPLY),
      P("user_id: <%s> ", Text(tq_init_database_reply_msg::kUserId)),

      Type(TQ_TERMINATE_DATABASE),
      Also(TQ_TERMINATE_ENROLLMENT),
      P("options: x%X ", U32(tq_terminate_msg::kOptions)),

      Type(TQ_INIT_ADMIN),
      P("user_id: <%s> ", Text(adm::kUserId)),
      P("password: <%s> ", Password()),
      P("connection_id: %d ", I32(adm::kConnectionId)),
      P("win_sys_enable: %d ", I32(adm::kWinSysEnable)),
      P("navigator_flag: %d ", I32(adm::kNavigatorFlag)),

      Type(TQ_QUERY_USERS),
      Type(TQ_TERMINATE_DATABASE_REPLY),
      Type(TQ_ADD_USER_REPLY),
      Type(TQ_TERMINATE_ADMIN),
      Type(TQ_INIT_ADMIN_REPLY),
      Type(TQ_TERMINATE_ADMIN_REPLY),
      Type(TQ_REMOVE_USER_REPLY),

      // Users.
      Type(TQ_QUERY_USERS_REPLY),
      P("users: (%d) < ", I16(usr::kCount)),
      Group(I16(usr::kCount), "<%s,%s,%s>", " > ", TextOf(usr::kUserIds), TextOf(usr::kUserNames),
            TextOf(usr::kDescriptions)),

      Type(TQ_ADD_USER),
      P("user_id: <%s> ", Text(add::kUserId)),
      P("user_name: <%s> ", Text(add::kUserName)),
      P("description: <%s> ", Text(add::kDescription)),
      P("password: <%s> ", Password()),

      Type(TQ_REMOVE_USER),
      P("user_id: <%s> ", Text(tq_remove_user_msg::kUserId)),

      Type(TQ_SET_USER_INFO),
      Also(TQ_QUERY_USER_INFO_REPLY),
      P("user_id: <%s> ", Text(info::kUserId)),
      P("enrollid: <%s> ", Text(info::kEnrollId)),
      P("itemname: <%s> ", Text(info::kItemName)),
      P("itemvalue: <%s> ", Text(info::kItemValue)),

      Type(TQ_SET_USER_INFO_REPLY),
      P("user_id: <%s> ", Text(info::kUserId)),
      P("enrollid: <%s> ", Text(info::kEnrollId)),

      Type(TQ_QUERY_USER_INFO),
      P("user_id: <%s> ", Text(info::kUserId)),
      P("enrollid: <%s> ", Text(info::kEnrollId)),
      P("itemname: <%s> ", Text(info::kItemName)),

      Type(TQ_SET_USER_DEFAULT),
      P("userid: <%s> ", Text(def::kUserId)),
      P("item: <%d> ", I32(def::kItem)),
      P("item_value: <%s> ", Text(def::kItemValue)),

      Type(TQ_SET_USER_DEFAULT_REPLY),
      Also(TQ_QUERY_USER_DEFAULT_REPLY),
      P("userid: <%s> ", Text(def::kUserId)),
      P("item: <%ld> ", I32(def::kItem)),
      P("item_value: <%s> ", Text(def::kItemValue)),

      Type(TQ_QUERY_USER_DEFAULT),
      P("userid: <%s> ", Text(qdef::kUserId)),
      P("item: <%d> ", I32(qdef::kItem)),

      // Enrollments.
      Type(TQ_QUERY_ENROLLIDS),
      P("user_id: <%s> ", Text(qe::kUserId)),
      P("enrollid: <%s> ", Text(qe::kEnrollId)),
      P("language: <%s> ", Text(qe::kLanguage)),

      Type(TQ_QUERY_ENROLLIDS_REPLY),
      P("enrollids: (%d) < ", I16(qer::kCount)),
      Group(I16(qer::kCount), "<%s,%s,%s,%s,%s,%d,%d,%d>", " > ", TextOf(qer::kEnrollIds),
            TextOf(qer::kLanguages), TextOf(qer::kAlphabets), TextOf(qer::kDescriptions),
            TextOf(qer::kScripts), I16Of(qer::kStates), I16Of(qer::kPercentages),
            I16Of(qer::kSampleRates)),

      Type(TQ_REQUEST_NEW_ENROLLID),
      P("user_id: <%s> ", Text(rne::kUserId)),
      P("user_name: <%s> ", Text(rne::kUserName)),

      Type(TQ_REQUEST_NEW_ENROLLID_REPLY),
      P("user_id: <%s> ", Text(rner::kUserId)),
      P("enrollid: <%s> ", Text(rner::kEnrollId)),

      Type(TQ_COPY_ENROLLID),
      P("flags: 0x%x ", U32(cpe::kFlags)),
      P("user_id: <%s> ", Text(cpe::kUserId)),
      P("old_enrollid: <%s> ", Text(cpe::kOldEnrollId)),
      P("new_enrollid: <%s> ", Text(cpe::kNewEnrollId)),

      Type(TQ_ADD_ENROLLID),
      P("user_id: <%s> ", Text(ade::kUserId)),
      P("enroll_id: <%s> ", Text(ade::kEnrollId)),
      P("description: <%s> ", Text(ade::kDescription)),
      P("language: <%s> ", Text(ade::kLanguage)),
      P("sample_rate: <%hd> ", I16(ade::kSampleRate)),

      Type(TQ_REMOVE_ENROLLID),
      P("user_id: <%s> ", Text(rme::kUserId)),
      P("enroll_id: <%s> ", Text(rme::kEnrollId)),

      Type(TQ_INIT_ENROLLMENT),
      P("user_id: <%s> ", Text(ie::kUserId)),
      P("default userid: <%s> ", Text(ie::kDefaultUserid)),
      P("enrollid: <%s> ", Text(ie::kEnrollId)),
      P("scriptname: <%s> ", Text(ie::kScriptName)),
      P("description: <%s> ", Text(ie::kDescription)),
      P("directory: <%s> ", Text(ie::kDirectory)),
      P("audio_source: <%s> ", Text(ie::kAudioSource)),
      P("password: <%s> ", Password()),
      P("language: <%s> ", Text(ie::kLanguage)),
      P("connection_id: %d ", I32(ie::kConnectionId)),
      P("win_sys_enable: %d ", I32(ie::kWinSysEnable)),
      P("navigator_flag: %d ", I32(ie::kNavigatorFlag)),
      P("log_level: 0x%x ", U32(ie::kLogLevel)),

      Type(TQ_INIT_ENROLLMENT_REPLY),
      P("sessid: <%s> ", Text(ier::kSessionId)),
      P("language: <%s> ", Text(ier::kLanguage)),
      P("directory: <%s> ", Text(ier::kDirectory)),
      P("nutterances: %ld ", I32(ier::kUtterances)),
      P("expected recording space: %ld ", I32(ier::kExpectedRecordingSpace)),
      P("expected training space: %ld ", I32(ier::kExpectedTrainingSpace)),
      P("free space: %ld ", I32(ier::kFreeSpace)),
      P("codepage: %ld ", U32(ier::kCodepage)),

      Type(TQ_TERMINATE_ENROLLMENT_REPLY),
      P("required training space: %ld ", I32(ter::kRequiredTrainingSpace)),
      P("free space: %ld ", I32(ter::kFreeSpace)),

      Type(TQ_DISCARD_DATA),
      Type(TQ_DISCARD_DATA_REPLY),
      Type(TQ_COPY_ENROLLID_REPLY),
      Type(TQ_ADD_ENROLLID_REPLY),
      Type(TQ_REMOVE_ENROLLID_REPLY),

      // Scripts and utterances.
      Type(TQ_QUERY_SCRIPTS),
      P("user_id: <%s> ", Text(qs::kUserId)),
      P("enrollid: <%s> ", Text(qs::kEnrollId)),
      P("task: <%s> ", Text(qs::kTask)),

      Type(TQ_QUERY_SCRIPTS_REPLY),
      P("scripts: (%d) < ", I16(qsr::kCount)),
      Group(I16(qsr::kCount), "<%s,%s,%s,%ld,%hd,%hd,%hd,%hd,%hd>", " > ", TextOf(qsr::kNames),
            TextOf(qsr::kDescriptions), TextOf(qsr::kTasks), I32Of(qsr::kFlags),
            I16Of(qsr::kStates), I16Of(qsr::kTrained), I16Of(qsr::kSizes), I16Of(qsr::kIncrements),
            I16Of(qsr::kRecorded)),

      Type(TQ_REQUEST_SCRIPT_TEXT),
      Also(TQ_SET_UTTERANCE_NUMBER),
      P("uttno: %d ", I32(tq_uttno_msg::kUttno)),

      Type(TQ_REQUEST_SCRIPT_TEXT_REPLY),
      P("comment: <%s> ", Text(stx::kComment)),
      P("words: (%d) < ", I16(stx::kCount)),
      Group(I16(stx::kCount), "<%s,%s>", " > ", WordSpelling(stx::kWords), WordVocab(stx::kWords)),

      Type(TQ_SELECT_SCRIPT),
      P("scriptname: <%s> ", Text(sel::kScriptName)),
      P("language: <%s> ", Text(sel::kLanguage)),

      Type(TQ_SELECT_SCRIPT_REPLY),
      P("nsentences: %ld ", I32(tq_select_script_reply_msg::kSentences)),

      Type(TQ_QUERY_UTTERANCES_REPLY),
      P("nprocessed: %d nrequired: %d ", I16(utt::kProcessed), I16(utt::kRequired)),
      P("nrecorded: %d < ", I16(utt::kRecorded)),
      P("nutterances: %d < ", I16(utt::kCount)),
      Group(I16(utt::kCount), "<%ld>", " > ", I32Of(utt::kList)),

      Type(TQ_DISCARD_UTTERANCE),
      P("uttno: %ld ", I32(tq_uttno_msg::kUttno)),

      Type(TQ_QUERY_UTTERANCES),
      Type(TQ_SET_UTTERANCE_NUMBER_REPLY),
      Type(TQ_DISCARD_UTTERANCE_REPLY),

      // Languages, tasks, topics, directories and the session list.
      Type(TQ_QUERY_LANGUAGES_REPLY),
      P("languages: (%d) < ", I16(ql::kCount)),
      Group(I16(ql::kCount), "<%s,%s>", " > ", TextOf(ql::kLanguages), TextOf(ql::kDescriptions)),

      Type(TQ_LOAD_LANGUAGE),
      P("user_id: <%s> ", Text(ll::kUserId)),
      P("enrollid: <%s> ", Text(ll::kEnrollId)),
      P("task: <%s> ", Text(ll::kTask)),
      P("language: <%s> ", Text(ll::kLanguage)),

      Type(TQ_LOAD_LANGUAGE_REPLY),
      P("user_id: <%s> ", Text(ll::kUserId)),
      P("enrollid: <%s> ", Text(ll::kEnrollId)),
      P("task: <%s> ", Text(ll::kTask)),
      P("codepage: %ld ", U32(ll::kCodepage)),

      Type(TQ_QUERY_TASKS),
      P("language: <%s> ", Text(tq_query_tasks_msg::kLanguage)),

      Type(TQ_QUERY_TASKS_REPLY),
      P("tasks: (%d) < ", I16(qt::kCount)),
      Group(I16(qt::kCount), "<%s,%s,%s,%s,x%lX,%hd>", " > ", TextOf(qt::kTaskIds),
            TextOf(qt::kLanguages), TextOf(qt::kAlphabets), TextOf(qt::kDescriptions),
            U32Of(qt::kFlags), I16Of(qt::kSampleRates)),

      Type(TQ_SET_TOPICS),
      P("flags: x%X ", U32(stp::kFlags)),
      P("topics: (%hd) < ", I16(stp::kCount)),
      Group(I16(stp::kCount), "<%s>", " > ", TextOf(stp::kTopics)),

      Type(TQ_SET_TOPICS_REPLY),
      P("flags: x%lX ", U32(stp::kFlags)),
      P("missing: (%hd) < ", I16(stp::kCount)),
      Group(I16(stp::kCount), "<%s>", " > ", TextOf(stp::kTopics)),

      Type(TQ_QUERY_TOPICS),
      P("flags: x%X ", U32(qtp::kFlags)),
      P("task: <%s> ", Text(qtp::kTask)),
      P("topic: <%s> ", Text(qtp::kTopic)),

      Type(TQ_QUERY_TOPICS_REPLY),
      P("flags: x%lX ", U32(qtr::kFlags)),
      P("topics: (%hd,%hd) < ", I16(qtr::kCount), I16(qtr::kPreferred)),
      Group(I16(qtr::kCount), "<%s,%s>", " > ", TextOf(qtr::kTopics), TextOf(qtr::kDescriptions)),

      Type(TQ_SET_DIRECTORY),
      P("file_class: %d ", I16(dir::kFileClass)),
      P("directory name: <%s> ", Text(dir::kDirectory)),

      Type(TQ_QUERY_SESSIONS_REPLY),
      P("applications: (%d) < ", I16(ses::kCount)),
      Group(I16(ses::kCount), "<%s,%s,%s,%s,%s,%s,%s>", " > ", TextOf(ses::kApplications),
            TextOf(ses::kApplicationTypes), TextOf(ses::kUserIds), TextOf(ses::kEnrollIds),
            TextOf(ses::kTasks), TextOf(ses::kLanguages), TextOf(ses::kDirectories)),

      Type(TQ_QUERY_LANGUAGES),
      Type(TQ_QUERY_SESSIONS),
      Type(TQ_DETACH_SESSIONS),
      Type(TQ_DETACH_SESSIONS_REPLY),
      Type(TQ_SET_DIRECTORY_REPLY),

      // Speech data and speech user archives.
      Type(TQ_QUERY_SPEECH_DATA),
      P("flags: x%X ", U32(qsd::kFlags)),
      P("tags: (%d) < ", I32(qsd::kCount)),
      Group(I32(qsd::kCount), "<%u>", " > ", U32Of(qsd::kTags)),

      Type(TQ_QUERY_SPEECH_DATA_REPLY),
      P("flags: x%lX ", U32(qsdr::kFlags)),
      P("size: %lu ", U32(qsdr::kSize)),
      P("tags: (%ld) < ", I32(qsdr::kCount)),
      Group(I32(qsdr::kCount), "<%lu>", " > ", U32Of(qsdr::kTags)),

      Type(TQ_SAVE_SPEECH_DATA),
      P("archive: <%s> ", Text(sd::kArchive)),
      P("version: %d ", I32(sd::kVersion)),
      P("flags: x%X ", U32(sd::kFlags)),
      P("tags: (%d) < ", I32(sd::kCount)),
      Group(I32(sd::kCount), "<%u>", " > ", U32Of(sd::kTags)),

      Type(TQ_SAVE_SPEECH_DATA_REPLY),
      P("archive: <%s> ", Text(sd::kArchive)),
      P("version: %ld ", I32(sd::kVersion)),
      P("flags: x%lX ", U32(sd::kFlags)),
      P("size: %ld ", U32(sd::kSize)),
      P("tags: (%ld) < ", I32(sd::kCount)),
      Group(I32(sd::kCount), "<%lu>", " > ", U32Of(sd::kTags)),

      Type(TQ_RESTORE_SPEECH_DATA),
      P("archive: <%s> ", Text(sd::kArchive)),
      P("version: %d ", I32(sd::kVersion)),
      P("flags: x%X ", U32(sd::kFlags)),

      Type(TQ_RESTORE_SPEECH_DATA_REPLY),
      P("archive: <%s> ", Text(sd::kArchive)),
      P("version: %ld ", I32(sd::kVersion)),
      P("flags: x%lX ", U32(sd::kFlags)),
      P("offset: %lu ", U32(sd::kTagOffset)),

      Type(TQ_DISCARD_SPEECH_DATA),
      P("flags: x%X ", U32(dsd::kFlags)),
      P("tags: (%hd) < ", I16(dsd::kCount)),
      Group(I16(dsd::kCount), "<%d,%d>", " > ", I32Of(dsd::kStartTags), I32Of(dsd::kEndTags)),

      Type(TQ_DISCARD_SPEECH_DATA_REPLY),
      P("flags: x%lX ", U32(dsdr::kFlags)),
      P("status: %d ", I16(dsdr::kStatus)),

      Type(TQ_SAVE_SPEECH_USER),
      Also(TQ_RESTORE_SPEECH_USER),
      P("archive: <%s> ", Text(su::kArchive)),
      P("userid: <%s> ", Text(su::kUserId)),
      P("enrollid: <%s> ", Text(su::kEnrollId)),
      P("language: <%s> ", Text(su::kLanguage)),
      P("script: <%s> ", Text(su::kScript)),
      P("flags: x%X ", U32(su::kFlags)),

      Type(TQ_SAVE_SPEECH_USER_REPLY),
      P("archive: <%s> ", Text(su::kArchive)),
      P("userid: <%s> ", Text(su::kUserId)),
      P("enrollid: <%s> ", Text(su::kEnrollId)),
      P("language: <%s> ", Text(su::kLanguage)),
      P("script: <%s> ", Text(su::kScript)),
      P("flags: x%lX ", U32(su::kFlags)),
      P("size: %lu ", U32(su::kSize)),

      Type(TQ_RESTORE_SPEECH_USER_REPLY),
      P("archive: <%s> ", Text(su::kArchive)),
      P("userid: <%s> ", Text(su::kUserId)),
      P("enrollid: <%s> ", Text(su::kEnrollId)),
      P("language: <%s> ", Text(su::kLanguage)),
      P("script: <%s> ", Text(su::kScript)),
      P("flags: x%lX ", U32(su::kFlags)),

      Type(TQ_QUERY_SPEECH_USER_SIZE),
      P("userid: <%s> ", Text(sz::kUserId)),
      P("enrollid: <%s> ", Text(sz::kEnrollId)),
      P("language: <%s> ", Text(sz::kLanguage)),
      P("script: <%s> ", Text(sz::kScript)),
      P("flags: x%X ", U32(sz::kFlags)),

      Type(TQ_QUERY_SPEECH_USER_SIZE_REPLY),
      P("userid: <%s> ", Text(sz::kUserId)),
      P("enrollid: <%s> ", Text(sz::kEnrollId)),
      P("language: <%s> ", Text(sz::kLanguage)),
      P("script: <%s> ", Text(sz::kScript)),
      P("flags: x%lX ", U32(sz::kFlags)),
      P("size: %lu ", U32(sz::kSize)),
  };
  // TheIndex adds this list third, so a type that the connection or session list already describes
  // ignores its entry here, without any message. To change what such a type prints, edit the
  // earlier list. The topic runs must also keep in step with the builders in topic_msgs.cpp: the
  // count read here as an i16 is the clamped value written there, and it sets how many names, and
  // for a query how many descriptions, are printed.
  return kPieces;
}

}  // namespace trace_fields

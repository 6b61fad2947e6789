// Reader rows of the language, task, topic, directory and session-list
// messages.
#include "protocol/db_msgs.h"
#include "protocol/field_row_builders.h"
#include "protocol/field_table.h"
#include "protocol/lang_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/topic_msgs.h"

namespace {

using R = FieldReader;
using K = FieldKind;

namespace ql = tq_query_languages_reply_msg;
namespace load = tq_load_language_msg;
namespace qt = tq_query_tasks_reply_msg;
namespace st = tq_set_topics_msg;
namespace qtp = tq_query_topics_msg;
namespace qtr = tq_query_topics_reply_msg;
namespace qs = tq_query_sessions_reply_msg;

using field_row_builders::List;

// Each row ties a reader and a message type to one field: its encoding and its position. A reader
// recurs under several types, so both together pick the row: kLanguages is a counted text list in
// TQ_QUERY_LANGUAGES_REPLY but a single text in TQ_QUERY_TASKS, where kTextAsList needs no count
// position. In TQ_LOAD_LANGUAGE_REPLY the user id has two rows at one offset, kUserId as a text
// and kUserIds as a list. That reply also uses the request's load:: positions, so moving one of
// them affects both messages. Lists of the same message share one count field, so their lengths
// must agree.
constexpr FieldRow kLangRows[] = {
    List(R::kLanguages, TQ_QUERY_LANGUAGES_REPLY, K::kTextList, ql::kLanguages, ql::kCount),
    List(R::kDescriptions, TQ_QUERY_LANGUAGES_REPLY, K::kTextList, ql::kDescriptions, ql::kCount),

    {.reader = R::kUserId, .type = TQ_LOAD_LANGUAGE, .kind = K::kText, .offset = load::kUserId},
    {.reader = R::kEnrollId, .type = TQ_LOAD_LANGUAGE, .kind = K::kText, .offset = load::kEnrollId},
    {.reader = R::kTask, .type = TQ_LOAD_LANGUAGE, .kind = K::kText, .offset = load::kTask},
    {.reader = R::kClientLanguage,
     .type = TQ_LOAD_LANGUAGE,
     .kind = K::kText,
     .offset = load::kLanguage},
    {.reader = R::kUserId,
     .type = TQ_LOAD_LANGUAGE_REPLY,
     .kind = K::kText,
     .offset = load::kUserId},
    {.reader = R::kEnrollId,
     .type = TQ_LOAD_LANGUAGE_REPLY,
     .kind = K::kText,
     .offset = load::kEnrollId},
    {.reader = R::kTask, .type = TQ_LOAD_LANGUAGE_REPLY, .kind = K::kText, .offset = load::kTask},
    {.reader = R::kCodepage,
     .type = TQ_LOAD_LANGUAGE_REPLY,
     .kind = K::kU32,
     .offset = load::kCodepage},
    {.reader = R::kUserIds,
     .type = TQ_LOAD_LANGUAGE_REPLY,
     .kind = K::kTextAsList,
     .offset = load::kUserId},
    {.reader = R::kEnrollIds,
     .type = TQ_LOAD_LANGUAGE_REPLY,
     .kind = K::kTextAsList,
     .offset = load::kEnrollId},
    {.reader = R::kTasks,
     .type = TQ_LOAD_LANGUAGE_REPLY,
     .kind = K::kTextAsList,
     .offset = load::kTask},

    {.reader = R::kLanguages,
     .type = TQ_QUERY_TASKS,
     .kind = K::kTextAsList,
     .offset = tq_query_tasks_msg::kLanguage},
    List(R::kTaskFlags, TQ_QUERY_TASKS_REPLY, K::kU32List, qt::kFlags, qt::kCount),
    List(R::kTimes, TQ_QUERY_TASKS_REPLY, K::kU32List, qt::kFlags, qt::kCount),
    List(R::kSampleRates, TQ_QUERY_TASKS_REPLY, K::kI16List, qt::kSampleRates, qt::kCount),
    List(R::kTasks, TQ_QUERY_TASKS_REPLY, K::kTextList, qt::kTaskIds, qt::kCount),
    List(R::kLanguages, TQ_QUERY_TASKS_REPLY, K::kTextList, qt::kLanguages, qt::kCount),
    List(R::kAlphabets, TQ_QUERY_TASKS_REPLY, K::kTextList, qt::kAlphabets, qt::kCount),
    List(R::kDescriptions, TQ_QUERY_TASKS_REPLY, K::kTextList, qt::kDescriptions, qt::kCount),

    // Topics; TqGetSpellings reads the topic lists as TqGetTopics does.
    {.reader = R::kFlags, .type = TQ_SET_TOPICS, .kind = K::kU32, .offset = st::kFlags},
    List(R::kTopics, TQ_SET_TOPICS, K::kTextList, st::kTopics, st::kCount),
    {.reader = R::kFlags, .type = TQ_SET_TOPICS_REPLY, .kind = K::kU32, .offset = st::kFlags},
    List(R::kTopics, TQ_SET_TOPICS_REPLY, K::kTextList, st::kTopics, st::kCount),
    List(R::kSpellings, TQ_SET_TOPICS_REPLY, K::kTextList, st::kTopics, st::kCount),
    {.reader = R::kFlags, .type = TQ_QUERY_TOPICS, .kind = K::kU32, .offset = qtp::kFlags},
    {.reader = R::kTask, .type = TQ_QUERY_TOPICS, .kind = K::kText, .offset = qtp::kTask},
    {.reader = R::kTopics, .type = TQ_QUERY_TOPICS, .kind = K::kTextAsList, .offset = qtp::kTopic},
    {.reader = R::kFlags, .type = TQ_QUERY_TOPICS_REPLY, .kind = K::kU32, .offset = qtr::kFlags},
    List(R::kTopics, TQ_QUERY_TOPICS_REPLY, K::kTextList, qtr::kTopics, qtr::kCount),
    List(R::kSpellings, TQ_QUERY_TOPICS_REPLY, K::kTextList, qtr::kTopics, qtr::kCount),
    List(R::kDescriptions, TQ_QUERY_TOPICS_REPLY, K::kTextList, qtr::kDescriptions, qtr::kCount),
    {.reader = R::kPreferred,
     .type = TQ_QUERY_TOPICS_REPLY,
     .kind = K::kI16,
     .offset = qtr::kPreferred},

    {.reader = R::kDirectory,
     .type = TQ_SET_DIRECTORY,
     .kind = K::kText,
     .offset = tq_set_directory_msg::kDirectory},

    List(R::kApplications, TQ_QUERY_SESSIONS_REPLY, K::kTextList, qs::kApplications, qs::kCount),
    List(R::kApplicationTypes, TQ_QUERY_SESSIONS_REPLY, K::kTextList, qs::kApplicationTypes,
         qs::kCount),
    List(R::kUserIds, TQ_QUERY_SESSIONS_REPLY, K::kTextList, qs::kUserIds, qs::kCount),
    List(R::kEnrollIds, TQ_QUERY_SESSIONS_REPLY, K::kTextList, qs::kEnrollIds, qs::kCount),
    List(R::kTasks, TQ_QUERY_SESSIONS_REPLY, K::kTextList, qs::kTasks, qs::kCount),
    List(R::kLanguages, TQ_QUERY_SESSIONS_REPLY, K::kTextList, qs::kLanguages, qs::kCount),
    List(R::kDirectories, TQ_QUERY_SESSIONS_REPLY, K::kTextList, qs::kDirectories, qs::kCount),
};

}  // namespace

// The table sits in an unnamed namespace, so other source files reach these rows through this
// function. The array is constexpr with static storage: it is filled at compile time, so a call is
// valid even during the start-up of other globals, and the rows exist until the program ends. No
// length is written here, so adding a row to the table needs no change in this function. In rows
// written out by hand, the designated initializers must keep the member order of FieldRow (reader,
// type, kind, offset), or the table does not compile.
FieldRowSpan reader_rows_lang() { return kLangRows; }

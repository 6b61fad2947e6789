// The topics of a task: the query, and the setting, which is not provided.
#include <string>
#include <vector>

#include "foundation/log_report.h"
#include "foundation/short_list.h"
#include "foundation/str_list.h"
#include "handlers/cp850_descriptions.h"
#include "handlers/handler_frame.h"
#include "handlers/reply_lists.h"
#include "handlers/topic_side.h"
#include "handlers/wsc_db.h"
#include "protocol/field_readers.h"
#include "protocol/return_codes.h"
#include "protocol/topic_msgs.h"
#include "server/server_records.h"
#include "server/session.h"
#include "userdata/taskid.h"

namespace {

constexpr uint32_t kActiveTopics = 0x01;
constexpr int kTopicFiles = 1;  // Taskid: the topic directory
constexpr char kNoText[] = "?";

// Null and empty texts both become the mark, so a reply built from this holds a printable text in
// that place.
const char* TextOrMark(const char* s) { return s && *s ? s : kNoText; }

// Owns nothing: the two list pointers refer to storage that Query_Topics keeps until its reply is
// sent. The defaults describe a successful, empty answer, and rc stands first so that
// TopicReply{rc} makes an error answer without lists.
struct TopicReply {
  int rc = 0;
  int16_t count = 0;
  int16_t preferred = 0;
  const char* const* topics = nullptr;
  const char* const* descriptions = nullptr;
};

// Flag 0x01: the current session's active topics with their descriptions.
TopicReply ActiveTopics(std::vector<std::string>* names, Cp850Descriptions* descriptions,
                        std::vector<const char*>* name_list) {
  TopicReply reply;
  // Having no active topics is no error; the reply keeps code 0 and count 0.
  if (!Topic_Side().Active_Topics(sessionState(), names) || names->empty()) return reply;
  Taskid topics;
  // The names are complete before this loop and must stay unchanged after it, because name_list
  // keeps pointers into these strings. Adding a name later could move them and leave the pointers
  // dangling.
  for (const std::string& name : *names) {
    const char* directory = nullptr;
    if (!topics.Exists(name.c_str(), "", &directory, kTopicFiles) || !directory) {
      LogMessage(KDZAE0256W, "Query_Topics", "Specified topic '%s' does not exist.",
                 AsText(name.c_str()));
      // One missing topic gives up the whole answer. Count and lists are still unset here, so
      // entries already gathered are not sent.
      reply.rc = TQ_RC_SERVER_FILE_OPEN_ERROR;
      return reply;
    }
    // The directory and the language are copied into strings before the accessor is asked again,
    // so that nothing depends on how long its earlier answers last.
    const std::string where = directory;
    const char* text = nullptr;
    std::string language;
    // A language that cannot be read counts as "?" here, whereas the form for one named topic
    // leaves it empty.
    if (topics.Query_Language(name.c_str(), where.c_str(), &text) == 0) language = TextOrMark(text);
    else language = kNoText;
    text = nullptr;
    std::string description = kNoText;
    if (topics.Query_Description(name.c_str(), where.c_str(), &text) == 0)
      description = TextOrMark(text);
    descriptions->Add(language.c_str(), description.c_str());
    name_list->push_back(name.c_str());
  }
  // All active topics count as preferred: with 3 active, both numbers are 3.
  reply.count = Reply_Count(static_cast<int>(name_list->size()));
  reply.preferred = reply.count;
  reply.topics = name_list->data();
  reply.descriptions = descriptions->List();
  return reply;
}

}  // namespace

// Reads and checks the request as a working setting would, then answers TQ_RC_NOT_YET without
// changing a topic. A request that fails the checks gets its own code, with flags 0 and no topics.
int Set_Topics(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Set_Topics");
  uint32_t flags = 0;
  int count = 0;
  const char* const* topics = nullptr;
  frame.Read(TqGetFlags(msg, &flags));
  frame.Read(TqGetTopics(msg, &count, &topics));
  int rc = frame.ReadResult();
  if (rc == 0) rc = frame.Client({kStateRecognition});
  if (rc != 0)
    return spch_set_topics_reply(wsi_current.reply_handle, static_cast<int16_t>(rc), 0, 0, nullptr,
                                 frame.synch());
  frame.ReservedFlags(flags);
  // Not provided: every topic comes back as missing.
  return spch_set_topics_reply(wsi_current.reply_handle, TQ_RC_NOT_YET, flags, Reply_Count(count),
                               topics, frame.synch());
}

// Answers in one of three forms: the active topics when flag 0x01 is set, the listing for a task
// when no topic is named, or else the one topic named. The flag wins over a topic given with it.
int Query_Topics(_SPCH_MSG* msg) {
  static constexpr const char* kName = "Query_Topics";
  RequestFrame frame(msg, kName);
  uint32_t flags = 0;
  const char* task = nullptr;
  int topic_count = 0;
  const char* const* topics_asked = nullptr;
  frame.Read(TqGetFlags(msg, &flags));
  frame.Read(TqGetTask(msg, &task));
  frame.Read(TqGetTopics(msg, &topic_count, &topics_asked));

  TopicReply reply;
  reply.rc = frame.ReadResult();
  // Storage of the three forms' replies, alive until the reply is sent.
  std::vector<std::string> active;
  // Holds pointers into the strings of active, so the two must live equally long.
  std::vector<const char*> active_list;
  StrLst names, languages, descriptions, alphabets;
  Cp850Descriptions converted;
  // Only the first topic asked for counts. Its first character is read below without a null test,
  // so FirstText has to yield a text even for an empty list.
  const char* first = FirstText(topic_count, topics_asked);
  // Lets a single name be sent as a list of one. It sits at function level because the reply is
  // sent after the branch that uses it has ended.
  const char* one_topic[] = {first};

  if (reply.rc != 0) {
    // The flags are echoed in the reply, so a request that could not be read sends back 0.
    flags = 0;
  } else if (flags & kActiveTopics) {
    reply = ActiveTopics(&active, &converted, &active_list);
  } else if (first[0] == '\0') {
    reply.rc = Make_Reply_Lists(kName, {{&names, 5, 40, "topic_list"},
                                        {&languages, 5, 40, "lang_list"},
                                        {&descriptions, 5, 100, "desc_list"},
                                        {&alphabets, 10, 40, "alphabet_list"}});
    int preferred = 0;
    if (reply.rc == 0) {
      Taskid tasks;
      // The first argument is the task asked about, where Query_Tasks passes a language. Rates and
      // attributes are not wanted for topics, hence the two nulls.
      reply.rc = tasks.List(TextOrEmpty(task), &names, &languages, &descriptions, &alphabets, nullptr,
                            nullptr, &preferred, kTopicFiles);
    }
    if (reply.rc == 0) {
      converted.AddAll(names.Size(), languages.List(), descriptions.List());
      reply.count = Reply_Count(names.Size());
      reply.preferred = Reply_Count(preferred);
      reply.topics = names.List();
      reply.descriptions = converted.List();
    }
  } else {
    Taskid topics;
    const char* directory = nullptr;
    if (!topics.Exists(first, "", &directory, kTopicFiles) || !directory) {
      // Unlike the active form, a missing topic is only logged here: the client gets code 0 with
      // count 0.
      LogMessage(KDZAE0256W, kName, "Specified topic '%s' does not exist.", AsText(first));
    } else {
      const std::string where = directory;
      const char* text = nullptr;
      std::string language;
      if (topics.Query_Language(first, where.c_str(), &text) == 0) language = TextOrEmpty(text);
      text = nullptr;
      std::string description = kNoText;
      if (topics.Query_Description(first, where.c_str(), &text) == 0)
        description = TextOrMark(text);
      converted.Add(language.c_str(), description.c_str());
      reply.count = 1;
      reply.preferred = 1;
      reply.topics = one_topic;
      reply.descriptions = converted.List();
    }
  }
  // Builds the answer anew from the code alone, so that a failure sends no counts or lists from a
  // form that got part of the way.
  if (reply.rc != 0) reply = TopicReply{reply.rc};
  return spch_query_topics_reply(wsi_current.reply_handle, static_cast<int16_t>(reply.rc), flags,
                                 reply.count, reply.preferred, reply.topics, reply.descriptions,
                                 frame.synch());
}

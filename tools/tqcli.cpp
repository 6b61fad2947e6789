// A small TQAPI client: finds a running engine, attaches, sends one request
// and prints its reply. Links only libtqapi.so; the engine's layout headers
// give it message types and field positions (constants only).
//
// Usage: tqcli [--run DIR | --address PORT@HOST] [--app NAME] [--services MASK] REQUEST [ARG...]
//   REQUEST is one of the commands of kCommands below (Usage prints them).
// Exit status: 0 the reply's rc is 0; 1 it is not; 2 usage; 3 no engine,
// refused or no reply.

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/db_msgs.h"
#include "protocol/enroll_msgs.h"
#include "protocol/lang_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/speech_data_msgs.h"
#include "protocol/topic_msgs.h"
#include "protocol/user_msgs.h"
#include "tqapi_client.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitReplyRc = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoEngine = 3;
constexpr int kReplySeconds = 30;

constexpr uint32_t kQueryItemAt = 40;  // TQ_QUERY: i16 item
constexpr int kHighestItem = 52;
// The rate an enrollment gets when the command names none: the engine's own
// choice for a rate it does not know.
constexpr int32_t kDefaultEnrollRate = 11;

using Args = std::vector<std::string>;

// The fields of one request; texts point into the command's arguments.
class Fields {
 public:
  void I16(uint32_t at, int32_t value) { list_.push_back({at, kTqFieldI16, value, nullptr}); }
  void I32(uint32_t at, int32_t value) { list_.push_back({at, kTqFieldI32, value, nullptr}); }
  void Text(uint32_t at, const std::string& text) {
    list_.push_back({at, kTqFieldText, 0, text.c_str()});
  }
  const tq_request_field* data() const { return list_.empty() ? nullptr : list_.data(); }
  int count() const { return static_cast<int>(list_.size()); }

 private:
  std::vector<tq_request_field> list_;
};

bool ParseNumber(const char* text, long* value) {
  char* end = nullptr;
  *value = std::strtol(text, &end, 0);
  return end != text && *end == '\0';
}

// An engine item by number, or by name with or without "TQ_" in any case.
bool ItemCode(const std::string& text, int* item) {
  long number = 0;
  if (ParseNumber(text.c_str(), &number)) {
    *item = static_cast<int>(number);
    return true;
  }
  for (int code = 1; code <= kHighestItem; ++code) {
    const char* name = spch_param_item_name(code);
    if (*name == '\0') continue;
    if (strcasecmp(name, text.c_str()) == 0 ||
        (std::strncmp(name, "TQ_", 3) == 0 && strcasecmp(name + 3, text.c_str()) == 0)) {
      *item = code;
      return true;
    }
  }
  return false;
}

// A user default by number, or by name: user, enrollid, task, topics.
bool DefaultItem(const std::string& text, int32_t* item) {
  struct Named {
    const char* name;
    int32_t item;
  };
  static constexpr Named kNames[] = {{"user", kUserDefaultUserId},
                                     {"enrollid", kUserDefaultEnrollId},
                                     {"task", kUserDefaultTask},
                                     {"topics", kUserDefaultTopics}};
  for (const Named& n : kNames) {
    if (strcasecmp(n.name, text.c_str()) == 0) {
      *item = n.item;
      return true;
    }
  }
  long number = 0;
  if (!ParseNumber(text.c_str(), &number)) return false;
  *item = static_cast<int32_t>(number);
  return true;
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }
const char* OrEmpty(const char* const* texts, int i) {
  return texts != nullptr ? OrEmpty(texts[i]) : "";
}
int OrZero(const int32_t* values, int i) { return values != nullptr ? values[i] : 0; }

// Field builders: false (with a message) when an argument does not fit.

bool NoFields(const Args&, Fields*) { return true; }

bool QueryItemFields(const Args& a, Fields* f) {
  int item = 0;
  if (!ItemCode(a[0], &item)) {
    std::fprintf(stderr, "tqcli: unknown item '%s'\n", a[0].c_str());
    return false;
  }
  f->I16(kQueryItemAt, item);
  return true;
}

// The user, or empty: the engine chooses the default user.
bool InitDatabaseFields(const Args& a, Fields* f) {
  static const std::string kNone;
  f->Text(tq_init_database_msg::kUserId, a.empty() ? kNone : a[0]);
  f->Text(tq_init_database_msg::kDefaultUserid, kNone);
  return true;
}

bool EnrollidsFields(const Args& a, Fields* f) {
  static const std::string kAll;
  f->Text(tq_query_enrollids_msg::kUserId, a[0]);
  f->Text(tq_query_enrollids_msg::kEnrollId, kAll);
  f->Text(tq_query_enrollids_msg::kLanguage, kAll);
  return true;
}

bool TasksFields(const Args& a, Fields* f) {
  static const std::string kAll;
  f->Text(tq_query_tasks_msg::kLanguage, a.empty() ? kAll : a[0]);
  return true;
}

bool TopicsFields(const Args& a, Fields* f) {
  static const std::string kAll;
  f->I32(tq_query_topics_msg::kFlags, 0);
  f->Text(tq_query_topics_msg::kTask, a[0]);
  f->Text(tq_query_topics_msg::kTopic, kAll);
  return true;
}

// USER ENROLLID ITEM [VALUE]; the set carries the value as well.
bool UserInfoFields(const Args& a, Fields* f) {
  f->Text(tq_user_info_msg::kUserId, a[0]);
  f->Text(tq_user_info_msg::kEnrollId, a[1]);
  f->Text(tq_user_info_msg::kItemName, a[2]);
  if (a.size() > 3) f->Text(tq_user_info_msg::kItemValue, a[3]);
  return true;
}

bool AddUserFields(const Args& a, Fields* f) {
  static const std::string kNone;
  f->Text(tq_add_user_msg::kUserId, a[0]);
  f->Text(tq_add_user_msg::kUserName, a.size() > 1 ? a[1] : kNone);
  f->Text(tq_add_user_msg::kDescription, a.size() > 2 ? a[2] : kNone);
  f->Text(tq_add_user_msg::kPassword, kNone);
  return true;
}

bool RemoveUserFields(const Args& a, Fields* f) {
  f->Text(tq_remove_user_msg::kUserId, a[0]);
  return true;
}

bool AddEnrollidFields(const Args& a, Fields* f) {
  static const std::string kNone;
  long rate = kDefaultEnrollRate;
  if (a.size() > 4 && (!ParseNumber(a[4].c_str(), &rate) || rate < 0 || rate > INT16_MAX)) {
    std::fprintf(stderr, "tqcli: bad sample rate '%s'\n", a[4].c_str());
    return false;
  }
  f->Text(tq_add_enrollid_msg::kUserId, a[0]);
  f->Text(tq_add_enrollid_msg::kEnrollId, a[1]);
  f->Text(tq_add_enrollid_msg::kLanguage, a[2]);
  f->Text(tq_add_enrollid_msg::kDescription, a.size() > 3 ? a[3] : kNone);
  f->I16(tq_add_enrollid_msg::kSampleRate, static_cast<int32_t>(rate));
  return true;
}

bool CopyEnrollidFields(const Args& a, Fields* f) {
  f->I32(tq_copy_enrollid_msg::kFlags, 0);
  f->Text(tq_copy_enrollid_msg::kUserId, a[0]);
  f->Text(tq_copy_enrollid_msg::kOldEnrollId, a[1]);
  f->Text(tq_copy_enrollid_msg::kNewEnrollId, a[2]);
  return true;
}

bool RemoveEnrollidFields(const Args& a, Fields* f) {
  f->Text(tq_remove_enrollid_msg::kUserId, a[0]);
  f->Text(tq_remove_enrollid_msg::kEnrollId, a[1]);
  return true;
}

bool DefaultItemOf(const Args& a, int32_t* item) {
  if (DefaultItem(a[1], item)) return true;
  std::fprintf(stderr, "tqcli: unknown default '%s'\n", a[1].c_str());
  return false;
}

bool SetDefaultFields(const Args& a, Fields* f) {
  int32_t item = 0;
  if (!DefaultItemOf(a, &item)) return false;
  f->Text(tq_user_default_msg::kUserId, a[0]);
  f->I32(tq_user_default_msg::kItem, item);
  f->Text(tq_user_default_msg::kItemValue, a[2]);
  f->I32(tq_user_default_msg::kRc, 0);
  return true;
}

bool QueryDefaultFields(const Args& a, Fields* f) {
  int32_t item = 0;
  if (!DefaultItemOf(a, &item)) return false;
  f->Text(tq_query_user_default_msg::kUserId, a[0]);
  f->I32(tq_query_user_default_msg::kItem, item);
  f->I32(tq_query_user_default_msg::kRc, 0);
  return true;
}

// USER ARCHIVE for a save or a restore; enrollment, language and script
// are only echoed by the engine and go empty.
bool SpeechUserFields(const Args& a, Fields* f) {
  static const std::string kNone;
  f->Text(tq_speech_user_msg::kArchive, a[1]);
  f->Text(tq_speech_user_msg::kUserId, a[0]);
  f->Text(tq_speech_user_msg::kEnrollId, kNone);
  f->Text(tq_speech_user_msg::kLanguage, kNone);
  f->Text(tq_speech_user_msg::kScript, kNone);
  f->I32(tq_speech_user_msg::kFlags, 0);
  return true;
}

bool UserSizeFields(const Args& a, Fields* f) {
  static const std::string kNone;
  f->Text(tq_speech_user_size_msg::kUserId, a[0]);
  f->Text(tq_speech_user_size_msg::kEnrollId, kNone);
  f->Text(tq_speech_user_size_msg::kLanguage, kNone);
  f->Text(tq_speech_user_size_msg::kScript, kNone);
  f->I32(tq_speech_user_size_msg::kFlags, 0);
  return true;
}

// Printers of the reply's own fields.

void PrintNothing(const _SPCH_MSG*, const Args&) {}

void PrintItem(const _SPCH_MSG* reply, const Args&) {
  int item = 0;
  int32_t value = 0;
  if (TqGetItemValue(reply, &item, &value) != 0) return;
  std::printf("item: %d (%s) value: %d\n", item, spch_param_item_name(item), value);
}

void PrintUsers(const _SPCH_MSG* reply, const Args&) {
  int count = 0;
  const char* const* ids = nullptr;
  const char* const* names = nullptr;
  const char* const* descriptions = nullptr;
  if (TqGetUserIds(reply, &count, &ids) != 0) return;
  TqGetUsers(reply, &count, &names);
  TqGetDescriptions(reply, &count, &descriptions);
  for (int i = 0; i < count; ++i)
    std::printf("user: %s\t%s\t%s\n", OrEmpty(ids, i), OrEmpty(names, i), OrEmpty(descriptions, i));
}

void PrintLanguages(const _SPCH_MSG* reply, const Args&) {
  int count = 0;
  const char* const* languages = nullptr;
  const char* const* descriptions = nullptr;
  if (TqGetLanguages(reply, &count, &languages) != 0) return;
  TqGetDescriptions(reply, &count, &descriptions);
  for (int i = 0; i < count; ++i)
    std::printf("language: %s\t%s\n", OrEmpty(languages, i), OrEmpty(descriptions, i));
}

void PrintUserId(const _SPCH_MSG* reply, const Args&) {
  const char* user = nullptr;
  if (TqGetUserId(reply, &user) == 0) std::printf("user: %s\n", OrEmpty(user));
}

void PrintEnrollids(const _SPCH_MSG* reply, const Args&) {
  int count = 0;
  int n = 0;
  const char* const* ids = nullptr;
  const char* const* languages = nullptr;
  const char* const* alphabets = nullptr;
  const char* const* descriptions = nullptr;
  const char* const* scripts = nullptr;
  const int32_t* states = nullptr;
  const int32_t* percentages = nullptr;
  const int32_t* rates = nullptr;
  if (TqGetEnrollIds(reply, &count, &ids) != 0) return;
  TqGetLanguages(reply, &n, &languages);
  TqGetAlphabets(reply, &n, &alphabets);
  TqGetDescriptions(reply, &n, &descriptions);
  TqGetScripts(reply, &n, &scripts);
  TqGetStates(reply, &n, &states);
  TqGetPercentages(reply, &n, &percentages);
  TqGetSampleRates(reply, &n, &rates);
  for (int i = 0; i < count; ++i)
    std::printf("enrollid: %s\t%s\t%s\t%s\t%s\tstatus %d\tpercent %d\trate %d\n", OrEmpty(ids, i),
                OrEmpty(languages, i), OrEmpty(alphabets, i), OrEmpty(descriptions, i),
                OrEmpty(scripts, i), OrZero(states, i), OrZero(percentages, i), OrZero(rates, i));
}

void PrintTasks(const _SPCH_MSG* reply, const Args&) {
  int count = 0;
  int n = 0;
  const char* const* tasks = nullptr;
  const char* const* languages = nullptr;
  const char* const* alphabets = nullptr;
  const char* const* descriptions = nullptr;
  const uint32_t* flags = nullptr;
  const int32_t* rates = nullptr;
  if (TqGetTasks(reply, &count, &tasks) != 0) return;
  TqGetLanguages(reply, &n, &languages);
  TqGetAlphabets(reply, &n, &alphabets);
  TqGetDescriptions(reply, &n, &descriptions);
  TqGetTaskFlags(reply, &n, &flags);
  TqGetSampleRates(reply, &n, &rates);
  for (int i = 0; i < count; ++i)
    std::printf("task: %s\t%s\t%s\t%s\tflags 0x%X\trate %d\n", OrEmpty(tasks, i),
                OrEmpty(languages, i), OrEmpty(alphabets, i), OrEmpty(descriptions, i),
                flags != nullptr ? flags[i] : 0u, OrZero(rates, i));
}

void PrintTopics(const _SPCH_MSG* reply, const Args&) {
  int count = 0;
  int n = 0;
  int preferred = 0;
  const char* const* topics = nullptr;
  const char* const* descriptions = nullptr;
  if (TqGetTopics(reply, &count, &topics) != 0) return;
  TqGetDescriptions(reply, &n, &descriptions);
  TqGetPreferred(reply, &preferred);
  std::printf("preferred: %d\n", preferred);
  for (int i = 0; i < count; ++i)
    std::printf("topic: %s\t%s\n", OrEmpty(topics, i), OrEmpty(descriptions, i));
}

void PrintUserAndEnrollid(const _SPCH_MSG* reply) {
  const char* user = nullptr;
  const char* enrollid = nullptr;
  TqGetUserId(reply, &user);
  TqGetEnrollId(reply, &enrollid);
  std::printf("user: %s enrollid: %s\n", OrEmpty(user), OrEmpty(enrollid));
}

void PrintSetUserInfo(const _SPCH_MSG* reply, const Args&) { PrintUserAndEnrollid(reply); }

void PrintUserInfo(const _SPCH_MSG* reply, const Args&) {
  PrintUserAndEnrollid(reply);
  const char* name = nullptr;
  const char* value = nullptr;
  if (TqGetNameValue(reply, &name, &value) == 0)
    std::printf("item: %s value: %s\n", OrEmpty(name), OrEmpty(value));
}

void PrintSessions(const _SPCH_MSG* reply, const Args&) {
  int count = 0;
  int n = 0;
  const char* const* lists[7] = {};
  if (TqGetApplications(reply, &count, &lists[0]) != 0) return;
  TqGetApplicationTypes(reply, &n, &lists[1]);
  TqGetUserIds(reply, &n, &lists[2]);
  TqGetEnrollIds(reply, &n, &lists[3]);
  TqGetTasks(reply, &n, &lists[4]);
  TqGetLanguages(reply, &n, &lists[5]);
  TqGetDirectories(reply, &n, &lists[6]);
  std::printf("sessions: %d\n", count);
  for (int i = 0; i < count; ++i)
    std::printf("session: %s\t%s\t%s\t%s\t%s\t%s\t%s\n", OrEmpty(lists[0], i),
                OrEmpty(lists[1], i), OrEmpty(lists[2], i), OrEmpty(lists[3], i),
                OrEmpty(lists[4], i), OrEmpty(lists[5], i), OrEmpty(lists[6], i));
}

void PrintSetDefault(const _SPCH_MSG* reply, const Args&) {
  int item = 0;
  const char* value = nullptr;
  if (TqGetItemString(reply, &item, &value) == 0)
    std::printf("item: %d value: %s\n", item, OrEmpty(value));
}

// The query's reply holds its value where the item's own reader finds it.
void PrintQueryDefault(const _SPCH_MSG* reply, const Args& a) {
  int32_t item = 0;
  if (!DefaultItem(a[1], &item)) return;
  const char* value = nullptr;
  int rc = 1;
  if (item == kUserDefaultUserId) rc = TqGetUserId(reply, &value);
  if (item == kUserDefaultEnrollId) rc = TqGetEnrollId(reply, &value);
  if (item == kUserDefaultTask) rc = TqGetTask(reply, &value);
  if (item == kUserDefaultTopics) rc = TqGetDefaultTopics(reply, &value);
  if (rc == 0) std::printf("item: %d value: %s\n", item, OrEmpty(value));
}

void PrintSaveUser(const _SPCH_MSG* reply, const Args&) {
  const char* archive = nullptr;
  uint32_t size = 0;
  TqGetSpeechDataArchive(reply, &archive);
  TqGetSpeechDataSize(reply, &size);
  std::printf("archive: %s size: %u\n", OrEmpty(archive), size);
}

void PrintRestoreUser(const _SPCH_MSG* reply, const Args&) {
  const char* archive = nullptr;
  TqGetSpeechDataArchive(reply, &archive);
  std::printf("archive: %s\n", OrEmpty(archive));
}

void PrintUserSize(const _SPCH_MSG* reply, const Args&) {
  uint32_t size = 0;
  if (TqGetSpeechDataSize(reply, &size) == 0) std::printf("size: %u\n", size);
}

struct Command {
  const char* name;
  const char* arguments;  // for the usage text
  std::size_t least;      // arguments
  std::size_t most;
  int32_t type;
  bool (*fields)(const Args&, Fields*);
  void (*print)(const _SPCH_MSG*, const Args&);
};

constexpr Command kCommands[] = {
    {"query", "ITEM", 1, 1, TQ_QUERY, QueryItemFields, PrintItem},
    {"users", "", 0, 0, TQ_QUERY_USERS, NoFields, PrintUsers},
    {"languages", "", 0, 0, TQ_QUERY_LANGUAGES, NoFields, PrintLanguages},
    {"init-database", "[USER]", 0, 1, TQ_INIT_DATABASE, InitDatabaseFields, PrintUserId},
    {"enrollids", "USER", 1, 1, TQ_QUERY_ENROLLIDS, EnrollidsFields, PrintEnrollids},
    {"tasks", "[LANGUAGE]", 0, 1, TQ_QUERY_TASKS, TasksFields, PrintTasks},
    {"topics", "TASK", 1, 1, TQ_QUERY_TOPICS, TopicsFields, PrintTopics},
    {"user-info", "USER ENROLLID ITEM", 3, 3, TQ_QUERY_USER_INFO, UserInfoFields, PrintUserInfo},
    {"set-user-info", "USER ENROLLID ITEM VALUE", 4, 4, TQ_SET_USER_INFO, UserInfoFields,
     PrintSetUserInfo},
    {"sessions", "", 0, 0, TQ_QUERY_SESSIONS, NoFields, PrintSessions},
    {"add-user", "USER [NAME [DESCRIPTION]]", 1, 3, TQ_ADD_USER, AddUserFields, PrintNothing},
    {"remove-user", "USER", 1, 1, TQ_REMOVE_USER, RemoveUserFields, PrintNothing},
    {"add-enrollid", "USER ENROLLID LANGUAGE [DESCRIPTION [RATE]]", 3, 5, TQ_ADD_ENROLLID,
     AddEnrollidFields, PrintNothing},
    {"copy-enrollid", "USER FROM TO", 3, 3, TQ_COPY_ENROLLID, CopyEnrollidFields, PrintNothing},
    {"remove-enrollid", "USER ENROLLID", 2, 2, TQ_REMOVE_ENROLLID, RemoveEnrollidFields,
     PrintNothing},
    {"set-default", "USER ITEM VALUE", 3, 3, TQ_SET_USER_DEFAULT, SetDefaultFields,
     PrintSetDefault},
    {"query-default", "USER ITEM", 2, 2, TQ_QUERY_USER_DEFAULT, QueryDefaultFields,
     PrintQueryDefault},
    {"save-user", "USER ARCHIVE", 2, 2, TQ_SAVE_SPEECH_USER, SpeechUserFields, PrintSaveUser},
    {"restore-user", "USER ARCHIVE", 2, 2, TQ_RESTORE_SPEECH_USER, SpeechUserFields,
     PrintRestoreUser},
    {"user-size", "USER", 1, 1, TQ_QUERY_SPEECH_USER_SIZE, UserSizeFields, PrintUserSize},
};

struct Options {
  std::string run_directory;
  std::string address;
  std::string app = "tqcli";
  int services = kTqServiceDatabase;
  const Command* command = nullptr;
  Args arguments;
};

int Usage() {
  std::fprintf(stderr,
               "usage: tqcli [--run DIR | --address PORT@HOST] [--app NAME] [--services MASK] "
               "REQUEST [ARG...]\n"
               "  DIR defaults to $SPCH_RUN. REQUEST:\n");
  for (const Command& c : kCommands)
    std::fprintf(stderr, "    %s%s%s\n", c.name, *c.arguments ? " " : "", c.arguments);
  std::fprintf(stderr,
               "  ITEM of query: an engine item by number or name (TQ_NOTIFY_ENGINE_STATE).\n"
               "  ITEM of set-default, query-default: user, enrollid, task, topics or a number.\n"
               "  ARCHIVE: a relative path lies in the engine's archive directory.\n");
  return kExitUsage;
}

bool Parse(int argc, char** argv, Options* o) {
  if (const char* run = std::getenv("SPCH_RUN")) o->run_directory = run;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    if (i + 1 >= argc) return false;
    std::string flag = argv[i];
    const char* value = argv[++i];
    long number = 0;
    if (flag == "--run") {
      o->run_directory = value;
    } else if (flag == "--address") {
      o->address = value;
    } else if (flag == "--app") {
      o->app = value;
    } else if (flag == "--services" && ParseNumber(value, &number)) {
      o->services = static_cast<int>(number);
    } else {
      return false;
    }
  }
  if (i >= argc) return false;
  for (const Command& c : kCommands)
    if (std::strcmp(c.name, argv[i]) == 0) o->command = &c;
  if (o->command == nullptr) return false;
  o->arguments.assign(argv + i + 1, argv + argc);
  return o->arguments.size() >= o->command->least && o->arguments.size() <= o->command->most;
}

int Run(const Options& o) {
  Fields fields;
  if (!o.command->fields(o.arguments, &fields)) return kExitUsage;
  tq_connection connection{};
  connection.application_id = static_cast<int>(getpid());
  connection.index = -1;
  if (!o.address.empty()) {
    std::snprintf(connection.engine_address, sizeof connection.engine_address, "%s",
                  o.address.c_str());
  } else if (spch_query_engine(&connection, o.run_directory.c_str()) != kTqClientOk) {
    std::fprintf(stderr, "tqcli: no engine runs in '%s'\n", o.run_directory.c_str());
    return kExitNoEngine;
  }
  int rc = spch_find_server(&connection, o.services, o.app.c_str(),
                            o.address.empty() ? o.run_directory.c_str() : "");
  if (rc != kTqClientOk) {
    std::fprintf(stderr, "tqcli: cannot attach to %s: %s\n", connection.engine_address,
                 TqReturnRcName(rc));
    return kExitNoEngine;
  }
  _SPCH_MSG* reply = nullptr;
  rc = spch_request(&connection, o.command->type, fields.data(), fields.count(), kReplySeconds,
                    &reply);
  int status = kExitNoEngine;
  if (rc != kTqClientOk) {
    std::fprintf(stderr, "tqcli: no reply: %s\n", TqReturnRcName(rc));
  } else {
    int reply_type = 0;
    TqGetMsgType(reply, &reply_type);
    // The initialisation replies read as one folded type, which has no name:
    // this one answers the initialisation just asked for.
    if (reply_type == kTqFoldedInitReply && o.command->type == TQ_INIT_DATABASE)
      reply_type = TQ_INIT_DATABASE_REPLY;
    const char* name = spch_message_name(reply_type);
    std::string shown = name != nullptr ? name : std::to_string(reply_type);
    int reply_rc = TqReturnRc(reply);
    std::printf("reply: %s rc: %d (%s) %s\n", shown.c_str(), reply_rc, TqReturnRcName(reply_rc),
                TqReturnRcDescription(reply_rc));
    o.command->print(reply, o.arguments);
    status = reply_rc == 0 ? kExitOk : kExitReplyRc;
  }
  spch_close_server(&connection);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) return Usage();
  if (o.address.empty() && o.run_directory.empty()) return Usage();
  return Run(o);
}

// A small TQAPI client: finds a running engine, attaches, sends one request
// and prints its reply. Links only libtqapi.so.
//
// Usage: tqcli [--run DIR | --address PORT@HOST] [--app NAME] [--services MASK] REQUEST
//   REQUEST: query ITEM   engine item by number or name (TQ_NOTIFY_ENGINE_STATE, notify_engine_state)
//            users        the speech users
//            languages    the installed languages
// Exit status: 0 the reply's rc is 0; 1 it is not; 2 usage; 3 no engine,
// refused or no reply.

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tqapi_client.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitReplyRc = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoEngine = 3;
constexpr int kReplySeconds = 30;

// Message types and fields this tool sends.
constexpr int32_t kQuery = 4;
constexpr int32_t kQueryLanguages = 5;
constexpr int32_t kQueryUsers = 6;
constexpr uint32_t kQueryItemAt = 40;
constexpr int kHighestItem = 52;

struct Options {
  std::string run_directory;
  std::string address;
  std::string app = "tqcli";
  int services = kTqServiceDatabase;
  std::string request;
  std::string argument;
};

int Usage() {
  std::fprintf(stderr,
               "usage: tqcli [--run DIR | --address PORT@HOST] [--app NAME] [--services MASK] "
               "REQUEST\n"
               "  REQUEST: query ITEM | users | languages\n"
               "  DIR defaults to $SPCH_RUN.\n");
  return kExitUsage;
}

bool ParseNumber(const char* text, long* value) {
  char* end = nullptr;
  *value = std::strtol(text, &end, 0);
  return end != text && *end == '\0';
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
  o->request = argv[i++];
  if (o->request == "query") {
    if (i >= argc) return false;
    o->argument = argv[i++];
  }
  return i == argc && (o->request == "query" || o->request == "users" || o->request == "languages");
}

// An item by number, or by name with or without "TQ_" in any case.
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

const char* OrEmpty(const char* const* texts, int i) {
  return texts != nullptr && texts[i] != nullptr ? texts[i] : "";
}

void PrintUsers(const _SPCH_MSG* reply) {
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

void PrintLanguages(const _SPCH_MSG* reply) {
  int count = 0;
  const char* const* languages = nullptr;
  const char* const* descriptions = nullptr;
  if (TqGetLanguages(reply, &count, &languages) != 0) return;
  TqGetDescriptions(reply, &count, &descriptions);
  for (int i = 0; i < count; ++i)
    std::printf("language: %s\t%s\n", OrEmpty(languages, i), OrEmpty(descriptions, i));
}

void PrintItem(const _SPCH_MSG* reply) {
  int item = 0;
  int32_t value = 0;
  if (TqGetItemValue(reply, &item, &value) != 0) return;
  std::printf("item: %d (%s) value: %d\n", item, spch_param_item_name(item), value);
}

int Run(const Options& o) {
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
  int32_t type = kQueryUsers;
  tq_request_field field{kQueryItemAt, kTqFieldI16, 0, nullptr};
  int fields = 0;
  if (o.request == "languages") {
    type = kQueryLanguages;
  } else if (o.request == "query") {
    type = kQuery;
    fields = 1;
    int item = 0;
    if (!ItemCode(o.argument, &item)) {
      std::fprintf(stderr, "tqcli: unknown item '%s'\n", o.argument.c_str());
      spch_close_server(&connection);
      return kExitUsage;
    }
    field.number = item;
  }
  _SPCH_MSG* reply = nullptr;
  rc = spch_request(&connection, type, fields ? &field : nullptr, fields, kReplySeconds, &reply);
  int status = kExitNoEngine;
  if (rc != kTqClientOk) {
    std::fprintf(stderr, "tqcli: no reply: %s\n", TqReturnRcName(rc));
  } else {
    int reply_type = 0;
    TqGetMsgType(reply, &reply_type);
    const char* name = spch_message_name(reply_type);
    int reply_rc = TqReturnRc(reply);
    std::printf("reply: %s rc: %d (%s) %s\n", name ? name : "?", reply_rc, TqReturnRcName(reply_rc),
                TqReturnRcDescription(reply_rc));
    if (o.request == "users") PrintUsers(reply);
    if (o.request == "languages") PrintLanguages(reply);
    if (o.request == "query") PrintItem(reply);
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

// A small TQAPI client: finds a running engine, attaches once, sends a list
// of requests on that one connection and prints every reply and every
// message the engine sends on its own. Links only libtqapi.so; the engine's
// layout headers give it message types and field positions (constants
// only).
//
// Usage: tqcli [--run DIR | --address PORT@HOST] [--app NAME] [--services MASK]
//              REQUEST [ARG...] [";" REQUEST [ARG...]]...
//        tqcli [options] -        (requests from standard input, one a line)
//        tqcli --help             (the usage, with what each request does)
//   REQUEST is one of the commands of kCommands below (Usage prints them
//   with their lines of kWhat).
// Exit status: 0 every reply's rc is 0; 1 one is not; 2 usage; 3 no engine,
// refused or no reply.

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "protocol/connection_msgs.h"
#include "protocol/correction_msgs.h"
#include "protocol/db_msgs.h"
#include "protocol/enroll_msgs.h"
#include "protocol/lang_msgs.h"
#include "protocol/message.h"
#include "protocol/msg_types.h"
#include "protocol/param_items.h"
#include "protocol/playback_msgs.h"
#include "protocol/return_codes.h"
#include "protocol/script_msgs.h"
#include "protocol/session_msgs.h"
#include "protocol/speech_data_msgs.h"
#include "protocol/topic_msgs.h"
#include "protocol/user_msgs.h"
#include "protocol/vocab_msgs.h"
#include "protocol/word_msgs.h"
#include "tqapi_client.h"

namespace {

// Turns command-line words, or lines of standard input, into engine requests, sends them one after
// another over a single connection and prints what comes back. Parse and ParseRequest pick a row
// of kCommands; the row's builder fills a Fields from the arguments and its printer reads the
// reply. Run first lets the builders look at the arguments with probe set, and Send later builds
// the fields that really go out. State between requests lies in globals: g_untaken counts printed
// messages that a wait may still use, and g_engine_gone ends the list. Run must have attached
// before Send is called, and closes the connection at the end.
constexpr int kExitOk = 0;
// Also the status after a wait that ran out: Wait reports that as Sent::kReplyRc, although no
// reply was involved. Later requests with good codes do not clear it.
constexpr int kExitReplyRc = 1;
constexpr int kExitUsage = 2;
// Covers the start (nothing found, attach refused) and the middle of a list: an engine that goes
// away after good replies still ends with this status, replacing what was there.
constexpr int kExitNoEngine = 3;
// The limit given to spch_request for one reply. It has nothing to do with the idle limit of wait,
// which has its own default of 10 in Wait.
constexpr int kReplySeconds = 30;

// These two bounds limit the search by name alone. An item given as a number is passed on without
// a look at them, so "query 60" still reaches the engine and gets the engine's own answer.
constexpr int kHighestItem = 52;
constexpr int kHighestBinaryItem = 10;
// The engine state package is binary item 2.
constexpr int32_t kStatePackageItem = 2;
// A request carries at most this many bytes of binary data.
constexpr std::size_t kMaxBinaryBytes = 32767;
// The rate an enrollment gets when the command names none: the engine's own
// choice for a rate it does not know.
constexpr int32_t kDefaultEnrollRate = 11;

using Args = std::vector<std::string>;

// The fields of one request. Texts point into the command's arguments;
// the lists' elements live here, as long as the fields.
class Fields {
 public:
  // The kind carries the width of the field, not the C++ type: the record holds 32 bits in both
  // cases. A builder whose number must fit 16 bits has to test that itself, as AddEnrollidFields
  // does for the rate.
  void I16(uint32_t at, int32_t value) { list_.push_back({at, kTqFieldI16, value, nullptr}); }
  void I32(uint32_t at, int32_t value) { list_.push_back({at, kTqFieldI32, value, nullptr}); }
  // Keeps text.c_str() and no copy, so the string must live until spch_request has read the
  // fields. That is why the builders pass a function-static empty string for an argument that was
  // not given: a temporary would be gone by then.
  void Text(uint32_t at, const std::string& text) {
    list_.push_back({at, kTqFieldText, 0, text.c_str()});
  }
  // Takes the strings over, so temporaries may be given here, as CorrectFields does. The pointers
  // are collected after the move into strings_: a short string can hold its characters inside
  // itself, and a pointer taken before a move could then point at the wrong place.
  void Texts(uint32_t at, std::vector<std::string> texts) {
    const auto& owned = strings_.emplace_back(std::move(texts));
    auto& pointers = texts_.emplace_back();
    for (const std::string& t : owned) pointers.push_back(t.c_str());
    // Comes after the last push_back, since a growing vector may move its elements and
    // pointers.data() would then be stale.
    List(at, kTqFieldTexts, pointers.size(), pointers.data());
  }
  // Adds the elements alone. A message that also has a count field gets it from the builder, which
  // must read size() before it moves the vector in here.
  void I16List(uint32_t at, std::vector<int16_t> values) {
    auto& kept = shorts_.emplace_back(std::move(values));
    List(at, kTqFieldI16List, kept.size(), kept.data());
  }
  void I32List(uint32_t at, std::vector<int32_t> values) {
    auto& kept = ints_.emplace_back(std::move(values));
    List(at, kTqFieldI32List, kept.size(), kept.data());
  }
  // Vocabulary words, numbered from 1 in order.
  void VocWords(uint32_t at, const std::vector<std::string>& args, std::size_t first) {
    // Entries point into args and copy no text. The number is size() + 1 before the push, so it
    // starts at 1, and the length counts the NUL: for {"words", "bad", "cab"} with first 1, "bad"
    // becomes number 1 and "cab" number 2, each of length 4. With nothing after first the list is
    // empty.
    auto& words = voc_words_.emplace_back();
    for (std::size_t i = first; i < args.size(); ++i)
      words.push_back({static_cast<uint32_t>(words.size() + 1),
                       static_cast<int16_t>(args[i].size() + 1), args[i].c_str()});
    List(at, kTqFieldVocWords, words.size(), words.data());
  }
  // Query words: spellings, no vocabulary named.
  void Words(uint32_t at, const std::vector<std::string>& args, std::size_t first) {
    auto& words = words_.emplace_back();
    for (std::size_t i = first; i < args.size(); ++i) {
      // Value-initialised, so that the members not set here go as zero or null; leaving out the
      // braces would send whatever was on the stack.
      _TQ_WORD w{};
      w.spelling = args[i].c_str();
      words.push_back(w);
    }
    List(at, kTqFieldWords, words.size(), words.data());
  }
  // Bytes of a binary item, with their 16-bit count at count_at.
  void Bytes(uint32_t at, uint32_t count_at, std::string bytes) {
    // Both the count and the pointer come from the kept string: the parameter has been moved from
    // and its size means nothing any more. Unlike the other lists, this one adds its count field
    // itself. BinaryBytes lets at most 32767 bytes through, which a signed 16-bit count can hold.
    const std::string& kept = bytes_.emplace_back(std::move(bytes));
    I16(count_at, static_cast<int32_t>(kept.size()));
    List(at, kTqFieldBytes, kept.size(), kept.data());
  }
  // Null together with a count of 0 for requests without fields, such as "users". The pointer
  // reaches into list_, so it is to be fetched after the last field was added.
  const tq_request_field* data() const { return list_.empty() ? nullptr : list_.data(); }
  int count() const { return static_cast<int>(list_.size()); }

  // Set for the look at every request before the first is sent: files are
  // read when their request goes (an earlier one may write them).
  bool probe = false;

 private:
  // The member that a single text uses stays null here; the elements' address goes into the one
  // after it. An empty list is still recorded, with n 0.
  void List(uint32_t at, TqFieldKind kind, std::size_t n, const void* elements) {
    list_.push_back({at, kind, static_cast<int32_t>(n), nullptr, elements});
  }
  // A vector and not a deque, because data() must hand the library one contiguous array. Its
  // records may move while it grows, since nothing points at them before the request is sent.
  std::vector<tq_request_field> list_;
  // Deques: earlier lists keep their addresses when later ones are added.
  std::deque<std::vector<std::string>> strings_;
  // Pointers into the strings_ entry made by the same call of Texts; the two are added together
  // and have to live equally long.
  std::deque<std::vector<const char*>> texts_;
  std::deque<std::vector<int16_t>> shorts_;
  std::deque<std::vector<int32_t>> ints_;
  // The spellings in these entries and in words_ belong to the command's arguments, so a Fields
  // must not outlive the Request it was built from.
  std::deque<std::vector<_TQ_VOCWORD>> voc_words_;
  std::deque<std::vector<_TQ_WORD>> words_;
  std::deque<std::string> bytes_;
};

// Base 0 takes "10" as ten, "0x10" as 16 and "010" as 8. *value is written even when the result is
// false, so a caller must look at the result first. Ranges are the callers' business: a text too
// large for long comes back as LONG_MAX.
bool ParseNumber(const char* text, long* value) {
  char* end = nullptr;
  *value = std::strtol(text, &end, 0);
  // The first test refuses a text without digits, the empty one included; the second refuses
  // leftovers such as the "x" of "12x".
  return end != text && *end == '\0';
}

// An item by number, or by name with or without "TQ_" in any case, among
// the codes 1 .. highest that name() knows.
bool NamedCode(const std::string& text, int highest, const char* (*name)(int), int* item) {
  long number = 0;
  // A number wins and is taken as it stands, also outside 1 .. highest, so that the engine can be
  // asked about codes that have no name here.
  if (ParseNumber(text.c_str(), &number)) {
    *item = static_cast<int>(number);
    return true;
  }
  for (int code = 1; code <= highest; ++code) {
    const char* n = name(code);
    // Codes without a name have an empty one. Without this skip an empty argument would compare
    // equal to the first of them and select it.
    if (*n == '\0') continue;
    if (strcasecmp(n, text.c_str()) == 0 ||
        (std::strncmp(n, "TQ_", 3) == 0 && strcasecmp(n + 3, text.c_str()) == 0)) {
      *item = code;
      return true;
    }
  }
  return false;
}

// Engine items and binary items are numbered apart, each with its own name table and bound; the
// same number means different things in the two.
bool ItemCode(const std::string& text, int* item) {
  return NamedCode(text, kHighestItem, spch_param_item_name, item);
}
bool BinaryItemCode(const std::string& text, int* item) {
  return NamedCode(text, kHighestBinaryItem, spch_binary_item_name, item);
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
  // Names are tried before numbers. A number is not held against the four defaults: 7 goes to the
  // engine as asked, and DefaultItemName later shows it as "unknown".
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

// The printers hand the result to %s, for which a null pointer is undefined behaviour.
const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }
// Guards the array as well as the element. A list that a reply does not deliver leaves its array
// null; its column then prints empty while the rest of the row still appears. The index itself is
// not checked, so callers keep i below the list's count.
const char* OrEmpty(const char* const* texts, int i) {
  return texts != nullptr ? OrEmpty(texts[i]) : "";
}
int OrZero(const int32_t* values, int i) { return values != nullptr ? values[i] : 0; }

// Said about the arguments so far: a builder that refuses without saying
// why gets the request's usage said for it.
int g_complaints = 0;
// The attribute makes the compiler check the arguments against the format as it does for printf.
__attribute__((format(printf, 1, 2))) void Complain(const char* format, ...) {
  // FieldsFit compares this count before and after a builder to learn whether the builder has
  // already explained its refusal. A builder that prints an error by other means would get the
  // usage line printed on top.
  ++g_complaints;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

// Field builders: false (with a message) when an argument does not fit.

bool NoFields(const Args&, Fields*) { return true; }

// a[0] exists because ParseRequest held the number of arguments against the row's least before any
// builder runs. The builders rely on that for their required arguments and test a.size() for the
// optional ones.
bool QueryItemFields(const Args& a, Fields* f) {
  int item = 0;
  if (!ItemCode(a[0], &item)) {
    Complain("tqcli: unknown item '%s'\n", a[0].c_str());
    return false;
  }
  f->I16(tq_item_msg::kItem, item);
  return true;
}

// ITEM VALUE
bool SetItemFields(const Args& a, Fields* f) {
  long value = 0;
  // Range-checked because the field has 32 bits while long may have 64: 0x100000000 would
  // otherwise go out as 0.
  if (!ParseNumber(a[1].c_str(), &value) || value < INT32_MIN || value > INT32_MAX) {
    Complain("tqcli: bad value '%s'\n", a[1].c_str());
    return false;
  }
  // Set and query have the item in the same field, so the query's builder serves here too,
  // including its message for an unknown item.
  if (!QueryItemFields(a, f)) return false;
  f->I32(tq_item_msg::kValue, static_cast<int32_t>(value));
  return true;
}

bool SetDirectoryFields(const Args& a, Fields* f) {
  f->Text(tq_set_directory_msg::kDirectory, a[0]);
  return true;
}

// The speaking variant of BinaryItemCode. ReasonIsLogged calls the silent one, where a message
// would be out of place.
bool BinaryItemOf(const std::string& text, int* item) {
  if (BinaryItemCode(text, item)) return true;
  Complain("tqcli: unknown binary item '%s'\n", text.c_str());
  return false;
}

// The one place that puts a binary value into a request, shared by set-binary and restore-state,
// so that the size limit holds for both. A set-binary text can have 32766 characters, as its NUL
// counts too.
bool BinaryBytes(Fields* f, int item, std::string bytes) {
  if (bytes.size() > kMaxBinaryBytes) {
    Complain("tqcli: %zu bytes do not fit a request (at most %zu)\n", bytes.size(),
             kMaxBinaryBytes);
    return false;
  }
  f->I16(tq_binary_msg::kItem, item);
  f->Bytes(tq_binary_msg::kValue, tq_binary_msg::kLength, std::move(bytes));
  return true;
}

// ITEM TEXT: the text and its NUL, as the engine's text settings have it.
bool SetBinaryFields(const Args& a, Fields* f) {
  int item = 0;
  if (!BinaryItemOf(a[0], &item)) return false;
  // Adding the character makes the NUL part of the string, so size() and with it the length field
  // count it: "abc" goes as 4 bytes. The terminator that c_str() supplies would not be counted.
  return BinaryBytes(f, item, a[1] + '\0');
}

bool QueryBinaryFields(const Args& a, Fields* f) {
  int item = 0;
  if (!BinaryItemOf(a[0], &item)) return false;
  f->I16(tq_binary_msg::kItem, item);
  return true;
}

// The FILE argument is not touched here. PrintSavedState opens it once the reply has come, so a
// path that cannot be written shows up after the request was served.
bool SaveStateFields(const Args&, Fields* f) {
  f->I16(tq_binary_msg::kItem, kStatePackageItem);
  return true;
}

// FILE: its bytes as they are.
bool RestoreStateFields(const Args& a, Fields* f) {
  // On the look ahead neither the file is read nor a field added, so a save-state earlier in the
  // same list can still create it. A file that cannot be read is therefore reported by Send, when
  // the requests before it have been carried out.
  if (f->probe) return true;
  std::ifstream in(a[0], std::ios::binary);
  if (!in) {
    Complain("tqcli: cannot read '%s'\n", a[0].c_str());
    return false;
  }
  // The extra parentheses keep the line from being read as a function declaration. These iterators
  // take the raw characters, where formatted input would skip white space.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return BinaryBytes(f, kStatePackageItem, std::move(bytes));
}

// The user, or empty: the engine chooses the default user.
bool InitDatabaseFields(const Args& a, Fields* f) {
  static const std::string kNone;
  // Both branches are const strings that outlive the call, so the conditional gives a reference. A
  // literal "" in place of kNone would create a temporary, and the pointer kept by Text would
  // dangle after this statement.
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
  // Present for set-user-info, whose row asks for four arguments. The row of user-info stops at
  // three, so its request goes without a value field.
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
  // Keeps its default when no fifth argument is given, because the size test comes first and
  // ParseNumber is then not called. The upper bound in the test is that of the 16-bit field the
  // rate goes into.
  long rate = kDefaultEnrollRate;
  if (a.size() > 4 && (!ParseNumber(a[4].c_str(), &rate) || rate < 0 || rate > INT16_MAX)) {
    Complain("tqcli: bad sample rate '%s'\n", a[4].c_str());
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

// Reads argument 1 for both set-default and query-default: their rows have the user first and the
// item second.
bool DefaultItemOf(const Args& a, int32_t* item) {
  if (DefaultItem(a[1], item)) return true;
  Complain("tqcli: unknown default '%s'\n", a[1].c_str());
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

// A tag word as U:T (utterance, tag number) or as one number.
bool ParseTag(const std::string& text, int32_t* tag) {
  long u = 0;
  long t = 0;
  const std::size_t colon = text.find(':');
  // Both halves must be numbers of 16 bits: "1:2" gives 1 << 16 | 2 = 0x10002, the same tag as
  // 65538 written plainly. The shift is done unsigned, since utterances from 0x8000 on would
  // otherwise shift into the sign bit.
  if (colon != std::string::npos && ParseNumber(text.substr(0, colon).c_str(), &u) &&
      ParseNumber(text.substr(colon + 1).c_str(), &t) && u >= 0 && u <= 0xffff && t >= 0 &&
      t <= 0xffff) {
    *tag = static_cast<int32_t>((static_cast<uint32_t>(u) << 16) | static_cast<uint32_t>(t));
    return true;
  }
  // A text with a colon does not get a second chance as a single number; it falls through to the
  // message. The single number is taken as the finished tag, with the utterance already in its
  // upper half.
  if (colon == std::string::npos && ParseNumber(text.c_str(), &u)) {
    *tag = static_cast<int32_t>(u);
    return true;
  }
  Complain("tqcli: bad tag '%s'\n", text.c_str());
  return false;
}

bool ParseFlags(const std::string& text, long* flags) {
  if (ParseNumber(text.c_str(), flags)) return true;
  Complain("tqcli: bad flags '%s'\n", text.c_str());
  return false;
}

// Stops at the first bad tag, which ParseTag has then named; the callers drop the partly filled
// list. With nothing from first on, it succeeds and leaves the list empty.
bool TagsFrom(const Args& a, std::size_t first, std::vector<int32_t>* tags) {
  for (std::size_t i = first; i < a.size(); ++i) {
    int32_t tag = 0;
    if (!ParseTag(a[i], &tag)) return false;
    tags->push_back(tag);
  }
  return true;
}

// FLAGS [TAG...]
bool QuerySpeechDataFields(const Args& a, Fields* f) {
  long flags = 0;
  std::vector<int32_t> tags;
  if (!ParseFlags(a[0], &flags) || !TagsFrom(a, 1, &tags)) return false;
  f->I32(tq_query_speech_data_msg::kFlags, static_cast<int32_t>(flags));
  // The count is read before std::move empties the vector in the next call; swapping the two lines
  // would send a count of 0. Without tags both are empty, which the row allows.
  f->I32(tq_query_speech_data_msg::kCount, static_cast<int32_t>(tags.size()));
  f->I32List(tq_query_speech_data_msg::kTags, std::move(tags));
  return true;
}

// ARCHIVE VERSION FLAGS [TAG...] for a save; ARCHIVE VERSION FLAGS for a
// restore.
bool SpeechDataFields(const Args& a, Fields* f, bool with_tags) {
  long version = 0;
  long flags = 0;
  std::vector<int32_t> tags;
  if (!ParseNumber(a[1].c_str(), &version)) {
    Complain("tqcli: bad version '%s'\n", a[1].c_str());
    return false;
  }
  if (!ParseFlags(a[2], &flags) || !TagsFrom(a, 3, &tags)) return false;
  f->Text(tq_speech_data_msg::kArchive, a[0]);
  f->I32(tq_speech_data_msg::kVersion, static_cast<int32_t>(version));
  f->I32(tq_speech_data_msg::kFlags, static_cast<int32_t>(flags));
  // The flag decides whether the request has the count and tag fields at all. A restore has no
  // tags to lose here, as its row takes exactly three arguments.
  if (with_tags) {
    f->I32(tq_speech_data_msg::kCount, static_cast<int32_t>(tags.size()));
    f->I32List(tq_speech_data_msg::kTags, std::move(tags));
  }
  return true;
}
bool SaveSpeechDataFields(const Args& a, Fields* f) { return SpeechDataFields(a, f, true); }
bool RestoreSpeechDataFields(const Args& a, Fields* f) { return SpeechDataFields(a, f, false); }

// FLAGS [START-END...], each end a tag as above.
bool DiscardSpeechDataFields(const Args& a, Fields* f) {
  long flags = 0;
  if (!ParseFlags(a[0], &flags)) return false;
  std::vector<int32_t> starts;
  std::vector<int32_t> ends;
  for (std::size_t i = 1; i < a.size(); ++i) {
    // Splits at the first dash: "1:1-1:3" gives the start 0x10001 and the end 0x10003. A start
    // with a minus sign cannot be written, because its own dash would be taken as the separator
    // and leave an empty start.
    const std::size_t dash = a[i].find('-');
    int32_t start = 0;
    int32_t end = 0;
    if (dash == std::string::npos || !ParseTag(a[i].substr(0, dash), &start) ||
        !ParseTag(a[i].substr(dash + 1), &end)) {
      // Names the whole range. When one end was the trouble, ParseTag has already printed a line
      // about that end, so the two messages belong together.
      Complain("tqcli: bad range '%s'\n", a[i].c_str());
      return false;
    }
    starts.push_back(start);
    ends.push_back(end);
  }
  f->I32(tq_discard_speech_data_msg::kFlags, static_cast<int32_t>(flags));
  // One count serves both lists, which is right because a start and its end are pushed in the same
  // turn of the loop. It has to be read before the moves below.
  f->I16(tq_discard_speech_data_msg::kCount, static_cast<int32_t>(starts.size()));
  f->I32List(tq_discard_speech_data_msg::kStartTags, std::move(starts));
  f->I32List(tq_discard_speech_data_msg::kEndTags, std::move(ends));
  return true;
}

// [USER [ENROLLID [TASK [AUDIO [LOCK]]]]]: empty texts take the engine's
// defaults; LOCK is the lock override (-1 none, 0 fail when held).
bool InitRecognizerFields(const Args& a, Fields* f) {
  namespace init = tq_init_recognizer_msg;
  static const std::string kNone;
  long lock = 0;
  if (a.size() > 4 && !ParseNumber(a[4].c_str(), &lock)) {
    Complain("tqcli: bad lock override '%s'\n", a[4].c_str());
    return false;
  }
  // The arguments go by position: to give TASK without ENROLLID, an empty "" has to stand in its
  // place. The engine then sees the same empty text that a missing argument produces.
  f->Text(init::kUserId, a.size() > 0 ? a[0] : kNone);
  f->Text(init::kDefaultUserid, kNone);
  f->Text(init::kEnrollId, a.size() > 1 ? a[1] : kNone);
  f->Text(init::kTask, a.size() > 2 ? a[2] : kNone);
  f->Text(init::kAudioSource, a.size() > 3 ? a[3] : kNone);
  f->Text(init::kPassword, kNone);
  f->Text(init::kLanguage, kNone);
  f->I32(init::kOverrideLock, static_cast<int32_t>(lock));
  return true;
}

bool TerminateFields(const Args& a, Fields* f) {
  long options = 0;
  if (!a.empty() && !ParseNumber(a[0].c_str(), &options)) {
    Complain("tqcli: bad options '%s'\n", a[0].c_str());
    return false;
  }
  f->I32(tq_terminate_recognizer_msg::kOptions, static_cast<int32_t>(options));
  return true;
}

bool TerminateEnrollmentFields(const Args& a, Fields* f) {
  long options = 0;
  // Here the row demands the options, where "terminate" takes 0 for missing ones. The usage text
  // names 2 as the value that also starts the training.
  if (!ParseNumber(a[0].c_str(), &options)) {
    Complain("tqcli: bad options '%s'\n", a[0].c_str());
    return false;
  }
  f->I32(tq_terminate_msg::kOptions, static_cast<int32_t>(options));
  return true;
}

bool LoadLanguageFields(const Args& a, Fields* f) {
  static const std::string kNone;
  f->Text(tq_load_language_msg::kUserId, a[0]);
  f->Text(tq_load_language_msg::kEnrollId, a[1]);
  f->Text(tq_load_language_msg::kTask, a[2]);
  f->Text(tq_load_language_msg::kLanguage, a.size() > 3 ? a[3] : kNone);
  return true;
}

// NAME OPTIONS FILE [ACOUSTIC [POOL]]: a vocabulary file; the file bit is
// added to the options.
bool DefineVocabularyFields(const Args& a, Fields* f) {
  namespace def = tq_define_vocabulary_msg;
  static const std::string kNone;
  long options = 0;
  if (!ParseNumber(a[1].c_str(), &options)) {
    Complain("tqcli: bad options '%s'\n", a[1].c_str());
    return false;
  }
  f->Text(def::kVocab, a[0]);
  // The bit is set whatever OPTIONS holds, because kData carries a path here and not the words
  // themselves. The combination is done unsigned so that the high bits of the options pass
  // unchanged.
  f->I32(def::kOptions, static_cast<int32_t>(static_cast<uint32_t>(options) | def::kDataIsFile));
  f->Text(def::kData, a[2]);
  // The length of the data in bytes with its NUL: 10 for "words.txt".
  f->I32(def::kCount, static_cast<int32_t>(a[2].size() + 1));
  f->Text(def::kAcousticId, a.size() > 3 ? a[3] : kNone);
  f->Text(def::kPool, a.size() > 4 ? a[4] : kNone);
  return true;
}

// NAME WORD...: the name and its words (define-vocab, add-words,
// remove-words).
bool VocabWordsFields(const Args& a, Fields* f) {
  f->Text(tq_vocab_words_msg::kVocab, a[0]);
  // Everything behind the name is a word. define-vocab may come with the name alone and sends 0
  // words; the rows of add-words and remove-words ask for at least one. kMany limits a request to
  // 1999 words, which the 16-bit count holds.
  f->I16(tq_vocab_words_msg::kCount, static_cast<int32_t>(a.size() - 1));
  f->VocWords(tq_vocab_words_msg::kWords, a, 1);
  return true;
}

bool DefineGrammarFields(const Args& a, Fields* f) {
  long options = 0;
  if (a.size() > 2 && !ParseNumber(a[2].c_str(), &options)) {
    Complain("tqcli: bad options '%s'\n", a[2].c_str());
    return false;
  }
  f->Text(tq_define_grammar_msg::kVocab, a[0]);
  f->Text(tq_define_grammar_msg::kGrammar, a[1]);
  f->I32(tq_define_grammar_msg::kOptions, static_cast<int32_t>(options));
  return true;
}

bool VocabNameFields(const Args& a, Fields* f) {
  f->Text(tq_vocab_name_msg::kVocab, a[0]);
  return true;
}

// NAME[=PERCENT]...: each named vocabulary gets its percentage (100 when
// none is given; 0 disables it).
bool SetVocabsFields(const Args& a, Fields* f) {
  std::vector<int16_t> percentages;
  Args names;
  for (const std::string& arg : a) {
    // The last "=" separates, so a name may contain one when a percentage follows: "a=b=50" is the
    // vocabulary "a=b" at 50. Written without a percentage, "a=b" is refused, since "b" is no
    // number.
    const std::size_t eq = arg.rfind('=');
    long percent = 100;
    if (eq != std::string::npos &&
        (!ParseNumber(arg.c_str() + eq + 1, &percent) || percent < 0 || percent > INT16_MAX)) {
      Complain("tqcli: bad percentage in '%s'\n", arg.c_str());
      return false;
    }
    // Without "=", eq is npos and substr returns the whole argument.
    names.push_back(arg.substr(0, eq));
    percentages.push_back(static_cast<int16_t>(percent));
  }
  // Names and percentages were pushed in pairs, so one count fits both; it is read before the
  // moves. The row allows no arguments at all, which sends two empty lists.
  f->I16(tq_vocab_list_msg::kCount, static_cast<int32_t>(names.size()));
  f->Texts(tq_vocab_list_msg::kNames, std::move(names));
  f->I16List(tq_vocab_list_msg::kPercentages, std::move(percentages));
  return true;
}

bool BindVocabFields(const Args& a, Fields* f) {
  f->I32(tq_bind_vocab_msg::kFlags, 0);
  f->Text(tq_bind_vocab_msg::kVocab, a[0]);
  f->Text(tq_bind_vocab_msg::kEntity, a[1]);
  f->Text(tq_bind_vocab_msg::kSlm, a[2]);
  return true;
}

bool VocabParamsFields(const Args& a, Fields* f) {
  f->I32(tq_vocab_params_msg::kFlags, 0);
  f->Text(tq_vocab_params_msg::kVocab, a[0]);
  f->Text(tq_vocab_params_msg::kParams, a[1]);
  return true;
}

bool QueryWordFields(const Args& a, Fields* f) {
  f->I32(tq_query_word_msg::kFlags, 0);
  f->I16(tq_query_word_msg::kCount, static_cast<int32_t>(a.size()));
  f->Words(tq_query_word_msg::kWords, a, 0);
  return true;
}

bool QueryAddedWordsFields(const Args& a, Fields* f) {
  long start = 0;
  if (a.size() > 1 && (!ParseNumber(a[1].c_str(), &start) || start < 0)) {
    Complain("tqcli: bad start '%s'\n", a[1].c_str());
    return false;
  }
  f->I32(tq_query_added_words_msg::kFlags, 0);
  f->I32(tq_query_added_words_msg::kStart, static_cast<int32_t>(start));
  f->Text(tq_query_added_words_msg::kVocab, a[0]);
  return true;
}

bool QuerySpellingFields(const Args& a, Fields* f) {
  f->Text(tq_query_spelling_msg::kSpelling, a[0]);
  return true;
}

// USER TEXT: the user and the name text an enrollment id is made from.
bool NewEnrollidFields(const Args& a, Fields* f) {
  f->Text(tq_request_new_enrollid_msg::kUserId, a[0]);
  f->Text(tq_request_new_enrollid_msg::kUserName, a[1]);
  return true;
}

// USER ENROLLID SCRIPT [AUDIO [DESCRIPTION]]: empty ids take the engine's
// defaults.
bool InitEnrollmentFields(const Args& a, Fields* f) {
  namespace init = tq_init_enrollment_msg;
  static const std::string kNone;
  f->Text(init::kUserId, a[0]);
  f->Text(init::kDefaultUserid, kNone);
  f->Text(init::kEnrollId, a[1]);
  f->Text(init::kScriptName, a[2]);
  f->Text(init::kAudioSource, a.size() > 3 ? a[3] : kNone);
  f->Text(init::kDescription, a.size() > 4 ? a[4] : kNone);
  f->Text(init::kDirectory, kNone);
  f->Text(init::kPassword, kNone);
  f->Text(init::kLanguage, kNone);
  return true;
}

// [USER [ENROLLID [TASK]]]: without ids every script, as complete.
bool QueryScriptsFields(const Args& a, Fields* f) {
  static const std::string kNone;
  f->Text(tq_query_scripts_msg::kUserId, a.size() > 0 ? a[0] : kNone);
  f->Text(tq_query_scripts_msg::kEnrollId, a.size() > 1 ? a[1] : kNone);
  f->Text(tq_query_scripts_msg::kTask, a.size() > 2 ? a[2] : kNone);
  return true;
}

bool SelectScriptFields(const Args& a, Fields* f) {
  static const std::string kNone;
  f->Text(tq_select_script_msg::kScriptName, a[0]);
  f->Text(tq_select_script_msg::kLanguage, a.size() > 1 ? a[1] : kNone);
  return true;
}

// N: a sentence or utterance number.
// SPELLING PRONUNCIATION [OPTIONS [UTTERANCE]]: a sounds-like pronunciation
// (options 0x2 by default) or one built from a recorded utterance.
bool AddPronFields(const Args& a, Fields* f) {
  namespace p = tq_pronunciation_msg;
  // An OPTIONS argument replaces 0x2 and is not added to it. In add-pron bac "b a c" 0xA the
  // options are 10, which already include 0x2.
  long options = 0x2, utterance = 0;
  if ((a.size() > 2 && !ParseNumber(a[2].c_str(), &options)) ||
      (a.size() > 3 && !ParseNumber(a[3].c_str(), &utterance)) || utterance < 0 ||
      utterance > INT32_MAX) {
    Complain("tqcli: bad options or utterance\n");
    return false;
  }
  f->Text(p::kSpelling, a[0]);
  f->Text(p::kPronunciation, a[1]);
  f->I32(p::kUttno, static_cast<int32_t>(utterance));
  // With an utterance the request counts one recording of the word; utterance 0 stands for none,
  // and the pronunciation text is then what the engine has to go by.
  f->I16(p::kRepetitions, utterance > 0 ? 1 : 0);
  f->I32(p::kOptions, static_cast<int32_t>(static_cast<uint32_t>(options)));
  return true;
}

bool RemovePronFields(const Args& a, Fields* f) {
  f->Text(tq_pronunciation_msg::kSpelling, a[0]);
  static const std::string kNone;  // fields keep a pointer to their text
  f->Text(tq_pronunciation_msg::kPronunciation, a.size() > 1 ? a[1] : kNone);
  return true;
}

// [START [FLAGS]]
bool QueryPronsFields(const Args& a, Fields* f) {
  long start = 0, flags = 0;
  if ((!a.empty() && !ParseNumber(a[0].c_str(), &start)) ||
      (a.size() > 1 && !ParseNumber(a[1].c_str(), &flags)) || start < 0 || start > INT32_MAX) {
    Complain("tqcli: bad start or flags\n");
    return false;
  }
  f->I32(tq_query_pronunciations_msg::kFlags, static_cast<int32_t>(flags));
  f->I32(tq_query_pronunciations_msg::kStart, static_cast<int32_t>(start));
  return true;
}

bool QueryPronFields(const Args& a, Fields* f) {
  f->Text(tq_query_pronunciation_msg::kSpelling, a[0]);
  static const std::string kNone;  // fields keep a pointer to their text
  f->Text(tq_query_pronunciation_msg::kVocab, a.size() > 1 ? a[1] : kNone);
  f->I32(tq_query_pronunciation_msg::kFlags, 0);
  return true;
}

// Shared by script-text, set-utterance, discard-utterance and play, whose requests consist of this
// one number. Zero and negative numbers pass, so what they mean is left to the engine.
bool UtteranceNumberFields(const Args& a, Fields* f) {
  long number = 0;
  if (!ParseNumber(a[0].c_str(), &number) || number < INT32_MIN || number > INT32_MAX) {
    Complain("tqcli: bad utterance number '%s'\n", a[0].c_str());
    return false;
  }
  f->I32(tq_uttno_msg::kUttno, static_cast<int32_t>(number));
  return true;
}

// Printers of the reply's own fields.

void PrintNothing(const _SPCH_MSG*, const Args&) {}

// Like the other printers, runs after Send has printed the line with the reply's code. When the
// reader finds no item in the reply there is nothing to add, and returning silently loses no
// error.
void PrintItem(const _SPCH_MSG* reply, const Args&) {
  int item = 0;
  int32_t value = 0;
  if (TqGetItemValue(reply, &item, &value) != 0) return;
  std::printf("item: %d (%s) value: %d\n", item, spch_param_item_name(item), value);
}

// A binary item's data: as text when it is printable (a trailing NUL
// dropped), else its length and bytes in hexadecimal.
void PrintBinary(const _SPCH_MSG* reply, const Args&) {
  int item = 0;
  int length = 0;
  const void* value = nullptr;
  if (TqGetBinaryItemValue(reply, &item, &length, &value) != 0) return;
  std::string data;
  // Copied by length because the bytes may contain NULs, where a C string would end early.
  if (value != nullptr && length > 0) data.assign(static_cast<const char*>(value), length);
  std::printf("item: %d (%s) length: %d\n", item, spch_binary_item_name(item), length);
  std::string text = data;
  // Drops one NUL, and from the copy that is tested and shown as text alone; the length line and
  // the hexadecimal form still include it. A text with two trailing NULs is shown in hexadecimal.
  if (!text.empty() && text.back() == '\0') text.pop_back();
  // Stays true for an empty item, which prints as an empty value. One control character, or one
  // byte of 0x7f and above, sends the whole item to hexadecimal, accented letters in an 8-bit code
  // page included.
  bool printable = true;
  for (unsigned char c : text) printable = printable && c >= 0x20 && c < 0x7f;
  if (printable) {
    std::printf("value: %s\n", text.c_str());
    return;
  }
  std::printf("bytes:");
  // The loop variable is unsigned, so the byte 0xe9 prints as e9; a negative char would be widened
  // and print as ffffffe9.
  for (unsigned char c : data) std::printf(" %02x", c);
  std::printf("\n");
}

// The state package goes to FILE as it came.
void PrintSavedState(const _SPCH_MSG* reply, const Args& a) {
  int item = 0;
  int length = 0;
  const void* value = nullptr;
  // Leaves before the file is opened when the request was refused, so that a state saved earlier
  // in the same file is not truncated.
  if (TqReturnRc(reply) != 0 || TqGetBinaryItemValue(reply, &item, &length, &value) != 0) return;
  std::ofstream out(a[0], std::ios::binary | std::ios::trunc);
  if (length > 0 && value != nullptr) out.write(static_cast<const char*>(value), length);
  // Closing flushes what is still buffered and records a failure in the stream. Testing the stream
  // after it thus covers opening, writing and the last flush with one check.
  out.close();
  if (!out) {
    Complain("tqcli: cannot write '%s'\n", a[0].c_str());
    return;
  }
  std::printf("state: %d bytes to %s\n", length, a[0].c_str());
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

// A code's name; the few codes the library leaves unnamed get one here,
// so that a reader need not look the number up.
const char* RcName(int rc) {
  switch (rc) {
    case kTqRcEngineTerminated: return "engine terminated";
    case kTqRcAlreadyHasFocus: return "focus already held";
    case kTqRcFocusDenied: return "focus denied";
    case kTqRcSyncQueueOpenFailed: return "sync queue not opened";
    default: return TqReturnRcName(rc);
  }
}

// The states an enrollment listing gives. An enrollment add-enrollid
// makes is ready for use and lists as complete before any training.
const char* EnrollmentStateName(int state) {
  // A reply without a list of states gives 0 through OrZero, and 0 ends in the default branch.
  switch (state) {
    case 106: return "recording: not trained yet";
    case 107: return "training";
    case 108: return "failed";
    case 109: return "complete: trained, or made ready by add-enrollid";
    case 110: return "unknown: its file keeps no status";
    default: return "unknown";
  }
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
  // The ids decide how many rows there are, and without them nothing is printed. The other readers
  // put their count into n, which is not looked at; a list that is not delivered stays null and
  // prints as empty text or 0. PrintTasks and PrintScripts follow the same pattern.
  if (TqGetEnrollIds(reply, &count, &ids) != 0) return;
  TqGetLanguages(reply, &n, &languages);
  TqGetAlphabets(reply, &n, &alphabets);
  TqGetDescriptions(reply, &n, &descriptions);
  TqGetScripts(reply, &n, &scripts);
  TqGetStates(reply, &n, &states);
  TqGetPercentages(reply, &n, &percentages);
  TqGetSampleRates(reply, &n, &rates);
  for (int i = 0; i < count; ++i)
    std::printf(
        "enrollid: %s\tlanguage %s\talphabet %s\tdescription %s\tscript %s\tstatus %d (%s)"
        "\tpercent %d\trate %d kHz\n",
        OrEmpty(ids, i), OrEmpty(languages, i), OrEmpty(alphabets, i), OrEmpty(descriptions, i),
        OrEmpty(scripts, i), OrZero(states, i), EnrollmentStateName(OrZero(states, i)),
        OrZero(percentages, i), OrZero(rates, i));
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

// Both pointers start null and the readers' results are ignored, so a value the reply does not
// hold prints as empty. Several printers share this line, which keeps its form the same for a
// script that reads the output.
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
  // Seven parallel lists in the order they are printed: application, its type, user, enrollment,
  // task, language, directory. All start null, so a list that is not delivered becomes an empty
  // column and the tabs still line up.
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
    std::printf("session: %s\t%s\t%s\t%s\t%s\t%s\t%s\n", OrEmpty(lists[0], i), OrEmpty(lists[1], i),
                OrEmpty(lists[2], i), OrEmpty(lists[3], i), OrEmpty(lists[4], i),
                OrEmpty(lists[5], i), OrEmpty(lists[6], i));
}

// A user default's name by its number.
const char* DefaultItemName(int32_t item) {
  switch (item) {
    case kUserDefaultUserId: return "user";
    case kUserDefaultEnrollId: return "enrollid";
    case kUserDefaultTask: return "task";
    case kUserDefaultTopics: return "topics";
    default: return "unknown";
  }
}

void PrintSetDefault(const _SPCH_MSG* reply, const Args&) {
  int item = 0;
  const char* value = nullptr;
  if (TqGetItemString(reply, &item, &value) == 0)
    std::printf("item: %d (%s) value: %s\n", item, DefaultItemName(item), OrEmpty(value));
}

// The query's reply holds its value where the item's own reader finds it.
void PrintQueryDefault(const _SPCH_MSG* reply, const Args& a) {
  int32_t item = 0;
  // Which reader fits depends on the item, so it is parsed from the arguments once more. It cannot
  // fail for a request that was sent, because QueryDefaultFields parsed the same text.
  if (!DefaultItem(a[1], &item)) return;
  const char* value = nullptr;
  // Starts as a failure: an item number outside the four defaults matches none of the lines below,
  // and then nothing is printed.
  int rc = 1;
  if (item == kUserDefaultUserId) rc = TqGetUserId(reply, &value);
  if (item == kUserDefaultEnrollId) rc = TqGetEnrollId(reply, &value);
  if (item == kUserDefaultTask) rc = TqGetTask(reply, &value);
  if (item == kUserDefaultTopics) rc = TqGetDefaultTopics(reply, &value);
  if (rc == 0) std::printf("item: %d (%s) value: %s\n", item, DefaultItemName(item), OrEmpty(value));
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

// No reader takes these replies' sizes and offset: read from their fields.
void PrintSpeechDataSize(const _SPCH_MSG* reply, const Args&) {
  std::printf("size: %u\n", reply->U32(tq_query_speech_data_reply_msg::kSize));
}

void PrintSaveSpeechData(const _SPCH_MSG* reply, const Args&) {
  const char* archive = nullptr;
  TqGetSpeechDataArchive(reply, &archive);
  std::printf("archive: %s size: %u\n", OrEmpty(archive), reply->U32(tq_speech_data_msg::kSize));
}

void PrintRestoreSpeechData(const _SPCH_MSG* reply, const Args&) {
  const char* archive = nullptr;
  TqGetSpeechDataArchive(reply, &archive);
  std::printf("archive: %s version: %d offset: %u\n", OrEmpty(archive),
              reply->I32(tq_speech_data_msg::kVersion), reply->U32(tq_speech_data_msg::kTagOffset));
}

void PrintUserSize(const _SPCH_MSG* reply, const Args&) {
  // A refused query counted nothing.
  uint32_t size = 0;
  if (TqReturnRc(reply) == 0 && TqGetSpeechDataSize(reply, &size) == 0)
    std::printf("size: %u bytes\n", size);
}

void PrintSession(const _SPCH_MSG* reply, const Args&) {
  const char* path = nullptr;
  uint32_t codepage = 0;
  uint32_t flags = 0;
  int n = 0;
  const char* const* languages = nullptr;
  if (TqGetSessionId(reply, &path) != 0) return;
  // n is needed besides the pointer: OrEmpty guards against a null array but not against one
  // without elements, so element 0 is read when n > 0.
  TqGetLanguages(reply, &n, &languages);
  TqGetCodepage(reply, &codepage);
  TqGetFlags(reply, &flags);
  std::printf("session: %s language: %s codepage: %u task flags: 0x%X\n", OrEmpty(path),
              n > 0 ? OrEmpty(languages, 0) : "", codepage, flags);
  PrintUserAndEnrollid(reply);
  const char* task = nullptr;
  TqGetTask(reply, &task);
  std::printf("task: %s\n", OrEmpty(task));
}

void PrintLanguage(const _SPCH_MSG* reply, const Args&) {
  PrintUserAndEnrollid(reply);
  const char* task = nullptr;
  uint32_t codepage = 0;
  TqGetTask(reply, &task);
  TqGetCodepage(reply, &codepage);
  std::printf("task: %s codepage: %u\n", OrEmpty(task), codepage);
}

void PrintVocWords(const _SPCH_MSG* reply) {
  int count = 0;
  const _TQ_VOCWORD* words = nullptr;
  if (TqGetVocWords(reply, &count, &words) != 0) return;
  for (int i = 0; i < count && words != nullptr; ++i)
    std::printf("word: %s\n", OrEmpty(words[i].spelling));
}

void PrintVocabName(const _SPCH_MSG* reply) {
  const char* name = nullptr;
  if (TqGetVocabName(reply, &name) == 0) std::printf("vocab: %s\n", OrEmpty(name));
}

// Definitions: the name, the path when there is one, the words left out.
void PrintDefinition(const _SPCH_MSG* reply, const Args&) {
  PrintVocabName(reply);
  const char* path = nullptr;
  if (TqGetGrammarPath(reply, &path) == 0 && path != nullptr && *path != '\0')
    std::printf("path: %s\n", path);
  PrintVocWords(reply);
}

void PrintName(const _SPCH_MSG* reply, const Args&) { PrintVocabName(reply); }

void PrintNames(const _SPCH_MSG* reply, const Args&) {
  int count = 0;
  const char* const* names = nullptr;
  if (TqGetVocabList(reply, &count, &names) != 0) return;
  for (int i = 0; i < count; ++i) std::printf("vocab: %s\n", OrEmpty(names, i));
}

void PrintSetVocabs(const _SPCH_MSG* reply, const Args&) {
  uint32_t codepage = 0;
  if (TqGetCodepage(reply, &codepage) == 0) std::printf("codepage: %u\n", codepage);
  int count = 0;
  const char* const* names = nullptr;
  if (TqGetVocabList(reply, &count, &names) != 0) return;
  for (int i = 0; i < count; ++i) std::printf("failed or unchanged: %s\n", OrEmpty(names, i));
}

void PrintBinding(const _SPCH_MSG* reply, const Args&) {
  PrintVocabName(reply);
  const char* entity = nullptr;
  const char* lm = nullptr;
  TqGetNamedEntity(reply, &entity);
  TqGetSLM(reply, &lm);
  std::printf("entity: %s lm: %s\n", OrEmpty(entity), OrEmpty(lm));
}

void PrintParams(const _SPCH_MSG* reply, const Args&) {
  PrintVocabName(reply);
  const char* params = nullptr;
  if (TqGetParamString(reply, &params) == 0) std::printf("params: %s\n", OrEmpty(params));
}

// Each asked word with the vocabularies that hold it.
void PrintQueryWord(const _SPCH_MSG* reply, const Args&) {
  int count = 0;
  const _TQ_WORD* words = nullptr;
  if (TqGetWords(reply, &count, &words) != 0) return;
  for (int i = 0; i < count && words != nullptr; ++i) {
    int n = 0;
    const char* const* names = nullptr;
    // TqGetNextVocabList gives the list that belongs to the next word, so it is called once per
    // word and in the words' order; skipping a call would shift the lists against the words. When
    // it fails, the word is still printed, with no vocabularies.
    if (TqGetNextVocabList(reply, &n, &names) != 0) n = 0;
    std::string listed;
    for (int k = 0; k < n; ++k) listed += std::string(k ? " " : "") + OrEmpty(names, k);
    std::printf("word: %s\tvocabs: %s\n", OrEmpty(words[i].spelling), listed.c_str());
  }
}

void PrintWords(const _SPCH_MSG* reply, const Args&) {
  int count = 0;
  const _TQ_WORD* words = nullptr;
  if (TqGetWords(reply, &count, &words) != 0) return;
  for (int i = 0; i < count && words != nullptr; ++i)
    std::printf("word: %s\tflags 0x%X\n", OrEmpty(words[i].spelling), words[i].flags);
}

void PrintSpelling(const _SPCH_MSG* reply, const Args&) {
  const char* spelling = nullptr;
  if (TqGetSpelling(reply, &spelling) == 0) std::printf("spelling: %s\n", OrEmpty(spelling));
}

void PrintNewEnrollid(const _SPCH_MSG* reply, const Args&) { PrintUserAndEnrollid(reply); }

void PrintEnrollment(const _SPCH_MSG* reply, const Args&) {
  const char* session = nullptr;
  const char* directory = nullptr;
  int count = 0;
  const char* const* languages = nullptr;
  int sentences = 0;
  uint32_t recording = 0, training = 0, free_space = 0, codepage = 0;
  if (TqGetSessionId(reply, &session) != 0) return;
  TqGetEnrollPath(reply, &directory);
  TqGetLanguages(reply, &count, &languages);
  TqGetNumberUtterances(reply, &sentences);
  TqGetExpectedRecordingSpace(reply, &recording);
  TqGetExpectedTrainingSpace(reply, &training);
  TqGetFreeSpace(reply, &free_space);
  TqGetCodepage(reply, &codepage);
  std::printf("session: %s language: %s directory: %s\n", OrEmpty(session),
              count > 0 ? OrEmpty(languages, 0) : "", OrEmpty(directory));
  std::printf("sentences: %d recording: %u training: %u free: %u codepage: %u\n", sentences,
              recording, training, free_space, codepage);
}

void PrintScripts(const _SPCH_MSG* reply, const Args&) {
  int count = 0;
  int n = 0;
  const char* const* names = nullptr;
  const char* const* descriptions = nullptr;
  const char* const* tasks = nullptr;
  const int32_t* flags = nullptr;
  const int32_t* states = nullptr;
  const int32_t* trained = nullptr;
  const int32_t* sizes = nullptr;
  const int32_t* increments = nullptr;
  const int32_t* recorded = nullptr;
  if (TqGetScripts(reply, &count, &names) != 0) return;
  TqGetDescriptions(reply, &n, &descriptions);
  TqGetTasks(reply, &n, &tasks);
  TqGetScriptFlags(reply, &n, &flags);
  TqGetStates(reply, &n, &states);
  TqGetTrained(reply, &n, &trained);
  TqGetSizes(reply, &n, &sizes);
  TqGetIncrements(reply, &n, &increments);
  TqGetNumberRecorded(reply, &n, &recorded);
  for (int i = 0; i < count; ++i)
    std::printf(
        "script: %s\t%s\t%s\tflags 0x%X\tstatus %d\ttrained %d\tsize %d\tincrement %d"
        "\trecorded %d\n",
        OrEmpty(names, i), OrEmpty(descriptions, i), OrEmpty(tasks, i),
        static_cast<unsigned>(OrZero(flags, i)), OrZero(states, i), OrZero(trained, i),
        OrZero(sizes, i), OrZero(increments, i), OrZero(recorded, i));
}

void PrintSentences(const _SPCH_MSG* reply, const Args&) {
  int sentences = 0;
  if (TqGetNumberUtterances(reply, &sentences) == 0) std::printf("sentences: %d\n", sentences);
}

void PrintScriptText(const _SPCH_MSG* reply, const Args&) {
  const char* comment = nullptr;
  // Independent of the words: a reply without a comment still has its words printed, and one
  // without words still shows its comment.
  if (TqGetComment(reply, &comment) == 0) std::printf("comment: %s\n", OrEmpty(comment));
  int count = 0;
  const _TQ_WORD* words = nullptr;
  if (TqGetWords(reply, &count, &words) != 0) return;
  // In this reply the word's score member carries the value shown as "bounce". The tag is printed
  // as a signed decimal, while PrintMessage shows tags in hexadecimal; 65538 here is 0x10002
  // there.
  for (int i = 0; i < count && words != nullptr; ++i)
    std::printf("word: %s\ttag %d\tbounce %d\n", OrEmpty(words[i].spelling),
                static_cast<int32_t>(words[i].tag), words[i].score);
}

void PrintProns(const _SPCH_MSG* reply, const Args&) {
  int count = 0, n = 0;
  const char* const* spellings = nullptr;
  const char* const* prons = nullptr;
  // The two lists have counts of their own. The spellings set the number of rows, and i < n keeps
  // a shorter list of pronunciations from being read past its end; the rows beyond it print an
  // empty one.
  if (TqGetSpellings(reply, &count, &spellings) != 0) return;
  TqGetPronunciations(reply, &n, &prons);
  for (int i = 0; i < count; ++i)
    std::printf("pronunciation: %s %s\n", OrEmpty(spellings, i), i < n ? OrEmpty(prons, i) : "");
}

void PrintPron(const _SPCH_MSG* reply, const Args&) {
  int count = 0, n = 0;
  const char* const* sounds = nullptr;
  const char* const* phones = nullptr;
  if (TqGetPronunciations(reply, &count, &sounds) != 0) return;
  TqGetPhoneticPronunciations(reply, &n, &phones);
  for (int i = 0; i < count; ++i)
    std::printf("sounds-like: %s phones: %s\n", OrEmpty(sounds, i),
                i < n ? OrEmpty(phones, i) : "");
}

// The number printed here is the one that "play" takes and that stands in the upper half of the
// utterance's tags: the second word of utterance 1 is 0x10002.
void PrintMicOn(const _SPCH_MSG* reply, const Args&) {
  std::printf("utterance: %d\n", reply->I32(tq_mic_on_reply_msg::kUttno));
}

void PrintUtterances(const _SPCH_MSG* reply, const Args&) {
  int processed = 0, required = 0, recorded = 0, count = 0;
  const int32_t* list = nullptr;
  if (TqGetNumberProcessed(reply, &processed) != 0) return;
  TqGetNumberRequired(reply, &required);
  TqGetNumberUtterances(reply, &recorded);
  TqGetUtteranceList(reply, &count, &list);
  std::printf("processed: %d required: %d recorded: %d\n", processed, required, recorded);
  std::printf("utterances:");
  for (int i = 0; i < count && list != nullptr; ++i) std::printf(" %d", list[i]);
  std::printf("\n");
}

void PrintTrainingSpace(const _SPCH_MSG* reply, const Args&) {
  uint32_t required = 0, free_space = 0;
  if (TqGetRequiredTrainingSpace(reply, &required) != 0) return;
  TqGetFreeSpace(reply, &free_space);
  std::printf("required: %u free: %u\n", required, free_space);
}

// No reader takes this reply: the turn is read from its field.
void PrintTurn(const _SPCH_MSG* reply, const Args&) {
  std::printf("turn: %d\n", reply->I32(tq_uttno_msg::kUttno));
}

// Recognition control and corrections.
// A request that is not sent: wait takes the time to wait for messages.
constexpr int32_t kNoRequest = 0;
// Also keeps the time within the int of milliseconds that spch_receive_async takes: 3600 seconds
// are 3,600,000 ms.
constexpr long kMostWaitSeconds = 3600;
constexpr int32_t kDefaultCompletions = 10;

// Engine tags "T[,T...]", each a number (0x for hexadecimal).
bool EngineTags(const std::string& text, std::vector<int32_t>* tags) {
  // Fails without a message of its own, so FieldsFit prints what the request takes. The form U:T
  // is not understood here, just plain numbers: "0x10001,0x10002" gives two tags.
  std::size_t at = 0;
  // The bound includes text.size() so that an empty piece after a last comma is seen: for "1," at
  // becomes 2, the piece is empty and ParseNumber refuses it. Without such a comma, at ends one
  // past the size and the loop stops.
  while (at <= text.size()) {
    std::size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    long tag = 0;
    if (!ParseNumber(text.substr(at, comma - at).c_str(), &tag)) return false;
    tags->push_back(static_cast<int32_t>(tag));
    at = comma + 1;
  }
  // The upper limit is what the signed 16-bit count field of both requests can hold.
  return !tags->empty() && tags->size() <= 32767;
}

// A message type by number, or by name with or without "TQ_" in any case.
bool MessageCode(const std::string& text, int* type) {
  long number = 0;
  if (ParseNumber(text.c_str(), &number)) {
    // Wait uses the type as an index into g_untaken, so a number outside the array must be refused
    // here.
    if (number < 0 || number >= kTqNumMessageTypes) return false;
    const char* n = spch_message_name(static_cast<int32_t>(number));
    // A type without a name is refused too. Wait prints the awaited type's name with %s and relies
    // on its being there.
    if (n == nullptr || *n == '\0') return false;
    *type = static_cast<int>(number);
    return true;
  }
  for (int code = 0; code < kTqNumMessageTypes; ++code) {
    const char* n = spch_message_name(code);
    // Skips unnamed types, as an empty argument would otherwise match an empty name. The search
    // begins at 0, where the one for items begins at 1.
    if (n == nullptr || *n == '\0') continue;
    if (strcasecmp(n, text.c_str()) == 0 ||
        (std::strncmp(n, "TQ_", 3) == 0 && strcasecmp(n + 3, text.c_str()) == 0)) {
      *type = code;
      return true;
    }
  }
  return false;
}

// [SECONDS [MESSAGE]]
bool WaitFields(const Args& a, Fields*) {
  // Checks the arguments and drops the results: there is no request to put them into. Wait parses
  // the same texts again without testing them, so whatever is loosened here has to be tested
  // there.
  long seconds = 0;
  int type = 0;
  if (a.empty()) return true;
  if (!ParseNumber(a[0].c_str(), &seconds) || seconds < 0 || seconds > kMostWaitSeconds) {
    Complain("tqcli: bad seconds '%s'\n", a[0].c_str());
    return false;
  }
  if (a.size() > 1 && !MessageCode(a[1], &type)) {
    Complain("tqcli: unknown message '%s'\n", a[1].c_str());
    return false;
  }
  return true;
}

bool AlternatesFields(const Args& a, Fields* f) {
  namespace m = tq_query_alternates_msg;
  std::vector<int32_t> tags;
  if (!EngineTags(a[0], &tags)) return false;
  f->I16(m::kCount, static_cast<int32_t>(tags.size()));
  f->I32List(m::kTags, std::move(tags));
  return true;
}

bool CorrectFields(const Args& a, Fields* f) {
  namespace m = tq_word_correction_msg;
  std::vector<int32_t> tags;
  long actions = 0;
  if (!EngineTags(a[0], &tags)) return false;
  if (a.size() > 3 && !ParseNumber(a[3].c_str(), &actions)) return false;
  f->I16(m::kTagCount, static_cast<int32_t>(tags.size()));
  f->I32List(m::kTags, std::move(tags));
  // One spelling replaces the words of all the tags given. The count of 1 also fits the
  // pronunciations and the action below, of which one each is sent.
  f->I16(m::kSpellingCount, 1);
  f->Texts(m::kSpellings, {a[1]});
  // A missing pronunciation still goes, as an empty text, so that the list has as many entries as
  // the spellings. Texts owns its strings, which is what makes the temporary possible here.
  f->Texts(m::kPronunciations, {a.size() > 2 ? a[2] : std::string()});
  f->I16(m::kPronActions, static_cast<int32_t>(actions));
  return true;
}

bool CompleteFields(const Args& a, Fields* f) {
  namespace m = tq_auto_complete_msg;
  long depth = kDefaultCompletions;
  if (a.size() > 1 && !ParseNumber(a[1].c_str(), &depth)) return false;
  f->Text(m::kSpelling, a[0]);
  f->I32(m::kMaxDepth, static_cast<int32_t>(depth));
  return true;
}

void PrintHalt(const _SPCH_MSG* reply, const Args&) {
  std::printf("words: %d\n", reply->I32(tq_halt_recognizer_reply_msg::kWords));
}

void PrintAlternates(const _SPCH_MSG* reply, const Args&) {
  // TqGetNextAlternate moves through the reply, one alternate a call, and the loop ends when it
  // fails or yields nothing. When several tags were asked for, an alternate can have several
  // words; they are joined by blanks into one line.
  for (;;) {
    int count = 0;
    const _TQ_WORD* words = nullptr;
    if (TqGetNextAlternate(reply, &count, &words) != 0 || count <= 0 || words == nullptr) return;
    std::string phrase;
    for (int i = 0; i < count; ++i)
      phrase += std::string(i ? " " : "") + OrEmpty(words[i].spelling);
    std::printf("alternate: %s\n", phrase.c_str());
  }
}

// The outcome is a return code: named as replies name theirs.
void PrintCorrection(const _SPCH_MSG* reply, const Args&) {
  const int added = reply->I16(tq_word_correction_reply_msg::kWordAdded);
  std::printf("word added: %d (%s)\n", added, RcName(added));
}

void PrintCompletions(const _SPCH_MSG* reply, const Args&) {
  int count = 0;
  const char* const* texts = nullptr;
  if (TqGetSpellings(reply, &count, &texts) != 0) return;
  for (int i = 0; i < count; ++i) std::printf("completion: %s\n", OrEmpty(texts, i));
}

// One row holds what is special about a request: ParseRequest uses the name and the limits,
// FieldsFit the builder, Send the types and the printer. Rows may share a type, as query-binary
// and save-state do, so code that must tell such rows apart has to compare names.
struct Command {
  const char* name;
  const char* arguments;  // for the usage text
  // Inclusive limits, checked before fields is called. A builder may index up to least - 1 without
  // a test of its own, so lowering this number means looking at the builder as well.
  std::size_t least;      // arguments
  std::size_t most;
  int32_t type;
  int32_t reply;  // its reply type, named where the reply reads as a folded type
  // Called on the look ahead and again when the request is sent, so it should do nothing but add
  // fields and report bad arguments. "wait" is called on the look ahead alone.
  bool (*fields)(const Args&, Fields*);
  // Skipped for an initialisation that failed. For other requests it also runs when the reply's
  // code is not 0, so a printer must cope with a reply that lacks its fields.
  void (*print)(const _SPCH_MSG*, const Args&);
};

// Far below 32767, so that the lists built from the arguments fit the 16-bit counts of their
// messages.
constexpr std::size_t kMany = 2000;

// Names must differ: ParseRequest does not stop at the first match, so of two equal names the
// later row would be used. The usage text lists the requests in this order.
constexpr Command kCommands[] = {
    {"set", "ITEM VALUE", 2, 2, TQ_SET, TQ_SET_REPLY, SetItemFields, PrintItem},
    {"query", "ITEM", 1, 1, TQ_QUERY, TQ_QUERY_REPLY, QueryItemFields, PrintItem},
    {"set-directory", "NAME", 1, 1, TQ_SET_DIRECTORY, TQ_SET_DIRECTORY_REPLY, SetDirectoryFields,
     PrintNothing},
    {"set-binary", "ITEM TEXT", 2, 2, TQ_SET_BINARY, TQ_SET_BINARY_REPLY, SetBinaryFields,
     PrintBinary},
    {"query-binary", "ITEM", 1, 1, TQ_QUERY_BINARY, TQ_QUERY_BINARY_REPLY, QueryBinaryFields,
     PrintBinary},
    {"save-state", "FILE", 1, 1, TQ_QUERY_BINARY, TQ_QUERY_BINARY_REPLY, SaveStateFields,
     PrintSavedState},
    {"restore-state", "FILE", 1, 1, TQ_SET_BINARY, TQ_SET_BINARY_REPLY, RestoreStateFields,
     PrintNothing},
    {"users", "", 0, 0, TQ_QUERY_USERS, TQ_QUERY_USERS_REPLY, NoFields, PrintUsers},
    {"languages", "", 0, 0, TQ_QUERY_LANGUAGES, TQ_QUERY_LANGUAGES_REPLY, NoFields, PrintLanguages},
    {"init-database", "[USER]", 0, 1, TQ_INIT_DATABASE, TQ_INIT_DATABASE_REPLY, InitDatabaseFields,
     PrintUserId},
    {"enrollids", "USER", 1, 1, TQ_QUERY_ENROLLIDS, TQ_QUERY_ENROLLIDS_REPLY, EnrollidsFields,
     PrintEnrollids},
    {"tasks", "[LANGUAGE]", 0, 1, TQ_QUERY_TASKS, TQ_QUERY_TASKS_REPLY, TasksFields, PrintTasks},
    {"topics", "TASK", 1, 1, TQ_QUERY_TOPICS, TQ_QUERY_TOPICS_REPLY, TopicsFields, PrintTopics},
    {"user-info", "USER ENROLLID ITEM", 3, 3, TQ_QUERY_USER_INFO, TQ_QUERY_USER_INFO_REPLY,
     UserInfoFields, PrintUserInfo},
    {"set-user-info", "USER ENROLLID ITEM VALUE", 4, 4, TQ_SET_USER_INFO, TQ_SET_USER_INFO_REPLY,
     UserInfoFields, PrintSetUserInfo},
    {"sessions", "", 0, 0, TQ_QUERY_SESSIONS, TQ_QUERY_SESSIONS_REPLY, NoFields, PrintSessions},
    {"add-user", "USER [NAME [DESCRIPTION]]", 1, 3, TQ_ADD_USER, TQ_ADD_USER_REPLY, AddUserFields,
     PrintNothing},
    {"remove-user", "USER", 1, 1, TQ_REMOVE_USER, TQ_REMOVE_USER_REPLY, RemoveUserFields,
     PrintNothing},
    {"add-enrollid", "USER ENROLLID LANGUAGE [DESCRIPTION [RATE]]", 3, 5, TQ_ADD_ENROLLID,
     TQ_ADD_ENROLLID_REPLY, AddEnrollidFields, PrintNothing},
    {"copy-enrollid", "USER FROM TO", 3, 3, TQ_COPY_ENROLLID, TQ_COPY_ENROLLID_REPLY,
     CopyEnrollidFields, PrintNothing},
    {"remove-enrollid", "USER ENROLLID", 2, 2, TQ_REMOVE_ENROLLID, TQ_REMOVE_ENROLLID_REPLY,
     RemoveEnrollidFields, PrintNothing},
    {"set-default", "USER ITEM VALUE", 3, 3, TQ_SET_USER_DEFAULT, TQ_SET_USER_DEFAULT_REPLY,
     SetDefaultFields, PrintSetDefault},
    {"query-default", "USER ITEM", 2, 2, TQ_QUERY_USER_DEFAULT, TQ_QUERY_USER_DEFAULT_REPLY,
     QueryDefaultFields, PrintQueryDefault},
    {"save-user", "USER ARCHIVE", 2, 2, TQ_SAVE_SPEECH_USER, TQ_SAVE_SPEECH_USER_REPLY,
     SpeechUserFields, PrintSaveUser},
    {"restore-user", "USER ARCHIVE", 2, 2, TQ_RESTORE_SPEECH_USER, TQ_RESTORE_SPEECH_USER_REPLY,
     SpeechUserFields, PrintRestoreUser},
    {"user-size", "USER", 1, 1, TQ_QUERY_SPEECH_USER_SIZE, TQ_QUERY_SPEECH_USER_SIZE_REPLY,
     UserSizeFields, PrintUserSize},
    {"query-speech-data", "FLAGS [TAG...]", 1, kMany, TQ_QUERY_SPEECH_DATA,
     TQ_QUERY_SPEECH_DATA_REPLY, QuerySpeechDataFields, PrintSpeechDataSize},
    {"save-speech-data", "ARCHIVE VERSION FLAGS [TAG...]", 3, kMany, TQ_SAVE_SPEECH_DATA,
     TQ_SAVE_SPEECH_DATA_REPLY, SaveSpeechDataFields, PrintSaveSpeechData},
    {"restore-speech-data", "ARCHIVE VERSION FLAGS", 3, 3, TQ_RESTORE_SPEECH_DATA,
     TQ_RESTORE_SPEECH_DATA_REPLY, RestoreSpeechDataFields, PrintRestoreSpeechData},
    {"discard-speech-data", "FLAGS [START-END...]", 1, kMany, TQ_DISCARD_SPEECH_DATA,
     TQ_DISCARD_SPEECH_DATA_REPLY, DiscardSpeechDataFields, PrintNothing},
    {"init-recognizer", "[USER [ENROLLID [TASK [AUDIO [LOCK]]]]]", 0, 5, TQ_INIT_RECOGNIZER,
     TQ_INIT_RECOGNIZER_REPLY, InitRecognizerFields, PrintSession},
    {"terminate", "[OPTIONS]", 0, 1, TQ_TERMINATE_RECOGNIZER, TQ_TERMINATE_RECOGNIZER_REPLY,
     TerminateFields, PrintNothing},
    {"load-language", "USER ENROLLID TASK [LANGUAGE]", 3, 4, TQ_LOAD_LANGUAGE,
     TQ_LOAD_LANGUAGE_REPLY, LoadLanguageFields, PrintLanguage},
    {"new-enrollid", "USER TEXT", 2, 2, TQ_REQUEST_NEW_ENROLLID, TQ_REQUEST_NEW_ENROLLID_REPLY,
     NewEnrollidFields, PrintNewEnrollid},
    {"init-enrollment", "USER ENROLLID SCRIPT [AUDIO [DESCRIPTION]]", 3, 5, TQ_INIT_ENROLLMENT,
     TQ_INIT_ENROLLMENT_REPLY, InitEnrollmentFields, PrintEnrollment},
    {"query-scripts", "[USER [ENROLLID [TASK]]]", 0, 3, TQ_QUERY_SCRIPTS, TQ_QUERY_SCRIPTS_REPLY,
     QueryScriptsFields, PrintScripts},
    {"select-script", "SCRIPT [LANGUAGE]", 1, 2, TQ_SELECT_SCRIPT, TQ_SELECT_SCRIPT_REPLY,
     SelectScriptFields, PrintSentences},
    {"script-text", "N", 1, 1, TQ_REQUEST_SCRIPT_TEXT, TQ_REQUEST_SCRIPT_TEXT_REPLY,
     UtteranceNumberFields, PrintScriptText},
    {"query-utterances", "", 0, 0, TQ_QUERY_UTTERANCES, TQ_QUERY_UTTERANCES_REPLY, NoFields,
     PrintUtterances},
    {"set-utterance", "N", 1, 1, TQ_SET_UTTERANCE_NUMBER, TQ_SET_UTTERANCE_NUMBER_REPLY,
     UtteranceNumberFields, PrintTurn},
    {"discard-utterance", "N", 1, 1, TQ_DISCARD_UTTERANCE, TQ_DISCARD_UTTERANCE_REPLY,
     UtteranceNumberFields, PrintNothing},
    {"terminate-enrollment", "OPTIONS", 1, 1, TQ_TERMINATE_ENROLLMENT,
     TQ_TERMINATE_ENROLLMENT_REPLY, TerminateEnrollmentFields, PrintTrainingSpace},
    {"define-vocabulary", "NAME OPTIONS FILE [ACOUSTIC [POOL]]", 3, 5, TQ_DEFINE_VOCABULARY,
     TQ_DEFINE_VOCABULARY_REPLY, DefineVocabularyFields, PrintDefinition},
    {"define-vocab", "NAME WORD...", 1, kMany, TQ_DEFINE_VOCAB, TQ_DEFINE_VOCAB_REPLY,
     VocabWordsFields, PrintDefinition},
    {"define-grammar", "NAME PATH [OPTIONS]", 2, 3, TQ_DEFINE_GRAMMAR, TQ_DEFINE_GRAMMAR_REPLY,
     DefineGrammarFields, PrintDefinition},
    {"add-words", "NAME WORD...", 2, kMany, TQ_ADD_TO_VOCAB, TQ_ADD_TO_VOCAB_REPLY,
     VocabWordsFields, PrintDefinition},
    {"remove-words", "NAME WORD...", 2, kMany, TQ_REMOVE_FROM_VOCAB, TQ_REMOVE_FROM_VOCAB_REPLY,
     VocabWordsFields, PrintName},
    {"enable", "NAME", 1, 1, TQ_ENABLE_VOCAB, TQ_ENABLE_VOCAB_REPLY, VocabNameFields, PrintName},
    {"disable", "NAME", 1, 1, TQ_DISABLE_VOCAB, TQ_DISABLE_VOCAB_REPLY, VocabNameFields, PrintName},
    {"undefine", "NAME", 1, 1, TQ_UNDEFINE_VOCAB, TQ_UNDEFINE_VOCAB_REPLY, VocabNameFields,
     PrintName},
    {"set-vocabs", "NAME[=PERCENT]...", 0, kMany, TQ_SET_VOCABS, TQ_SET_VOCABS_REPLY,
     SetVocabsFields, PrintSetVocabs},
    {"bind-vocab", "NAME ENTITY LM", 3, 3, TQ_BIND_VOCAB, TQ_BIND_VOCAB_REPLY, BindVocabFields,
     PrintBinding},
    {"set-vocab-params", "NAME PARAMETERS", 2, 2, TQ_SET_VOCAB_PARAMS, TQ_SET_VOCAB_PARAMS_REPLY,
     VocabParamsFields, PrintParams},
    {"query-word", "WORD...", 1, kMany, TQ_QUERY_WORD, TQ_QUERY_WORD_REPLY, QueryWordFields,
     PrintQueryWord},
    {"query-added-words", "NAME [START]", 1, 2, TQ_QUERY_ADDED_WORDS, TQ_QUERY_ADDED_WORDS_REPLY,
     QueryAddedWordsFields, PrintWords},
    {"query-vocabs", "", 0, 0, TQ_QUERY_VOCABS, TQ_QUERY_VOCABS_REPLY, NoFields, PrintNames},
    {"query-enabled", "", 0, 0, TQ_QUERY_ENABLED_VOCABS, TQ_QUERY_ENABLED_VOCABS_REPLY, NoFields,
     PrintNames},
    {"query-vocab-words", "", 0, 0, TQ_QUERY_VOCAB_WORDS, TQ_QUERY_VOCAB_WORDS_REPLY, NoFields,
     PrintNothing},
    {"query-spelling", "SPELLING", 1, 1, TQ_QUERY_SPELLING, TQ_QUERY_SPELLING_REPLY,
     QuerySpellingFields, PrintSpelling},
    {"mic-on", "", 0, 0, TQ_MIC_ON, TQ_MIC_ON_REPLY, NoFields, PrintMicOn},
    {"mic-off", "", 0, 0, TQ_MIC_OFF, TQ_MIC_OFF_REPLY, NoFields, PrintNothing},
    {"play", "N", 1, 1, TQ_PLAY_UTTERANCE, TQ_PLAY_UTTERANCE_REPLY, UtteranceNumberFields,
     PrintNothing},
    {"cancel", "", 0, 0, TQ_CANCEL_PLAYBACK, TQ_CANCEL_PLAYBACK_REPLY, NoFields, PrintNothing},
    {"add-pron", "SPELLING PRONUNCIATION [OPTIONS [UTTERANCE]]", 2, 4, TQ_ADD_PRONUNCIATION,
     TQ_ADD_PRONUNCIATION_REPLY, AddPronFields, PrintSpelling},
    {"remove-pron", "SPELLING [PRONUNCIATION]", 1, 2, TQ_REMOVE_PRONUNCIATION,
     TQ_REMOVE_PRONUNCIATION_REPLY, RemovePronFields, PrintSpelling},
    {"query-prons", "[START [FLAGS]]", 0, 2, TQ_QUERY_PRONUNCIATIONS, TQ_QUERY_PRONUNCIATIONS_REPLY,
     QueryPronsFields, PrintProns},
    {"query-pron", "SPELLING [VOCAB]", 1, 2, TQ_QUERY_PRONUNCIATION, TQ_QUERY_PRONUNCIATION_REPLY,
     QueryPronFields, PrintPron},
    {"next-word", "", 0, 0, TQ_RECOGNIZE_NEXT_WORD, TQ_RECOGNIZE_NEXT_WORD_REPLY, NoFields,
     PrintNothing},
    {"wait", "[SECONDS [MESSAGE]]", 0, 2, kNoRequest, kNoRequest, WaitFields, PrintNothing},
    {"halt", "", 0, 0, TQ_HALT_RECOGNIZER, TQ_HALT_RECOGNIZER_REPLY, NoFields, PrintHalt},
    {"alternates", "TAG[,TAG...]", 1, 1, TQ_QUERY_ALTERNATES, TQ_QUERY_ALTERNATES_REPLY,
     AlternatesFields, PrintAlternates},
    {"correct", "TAG[,TAG...] SPELLING [PRONUNCIATION [ACTIONS]]", 2, 4, TQ_WORD_CORRECTION,
     TQ_WORD_CORRECTION_REPLY, CorrectFields, PrintCorrection},
    {"complete", "PREFIX [DEPTH]", 1, 2, TQ_AUTO_COMPLETE, TQ_AUTO_COMPLETE_REPLY, CompleteFields,
     PrintCompletions},
    {"request-focus", "", 0, 0, TQ_REQUEST_FOCUS, TQ_REQUEST_FOCUS_REPLY, NoFields, PrintNothing},
    {"release-focus", "", 0, 0, TQ_RELEASE_FOCUS, TQ_RELEASE_FOCUS_REPLY, NoFields, PrintNothing},
    {"request-mic-on", "", 0, 0, TQ_REQUEST_MIC_ON, TQ_REQUEST_MIC_ON_REPLY, NoFields,
     PrintNothing},
    {"request-mic-off", "", 0, 0, TQ_REQUEST_MIC_OFF, TQ_REQUEST_MIC_OFF_REPLY, NoFields,
     PrintNothing},
    {"detach-sessions", "", 0, 0, TQ_DETACH_SESSIONS, TQ_DETACH_SESSIONS_REPLY, NoFields,
     PrintNothing},
};

// One request of the list: its command and arguments.
struct Request {
  // Points into kCommands, which lasts as long as the program, so requests can be copied and moved
  // freely.
  const Command* command = nullptr;
  // The fields of the request point into these strings. They must stay unchanged from the building
  // of the fields until the reply is there.
  Args arguments;
};

// A non-empty address takes precedence: Run looks into the run directory when no address was
// given. With from_input set, requests stays empty and the lines are parsed as they are read.
struct Options {
  std::string run_directory;
  std::string address;
  std::string app = "tqcli";
  int services = kTqServiceDatabase;
  std::vector<Request> requests;
  bool from_input = false;  // requests come from standard input
};

// A request's words up to this width share their usage line with what it
// does; longer ones have it on the line below.
constexpr std::size_t kRequestColumn = 36;

// What each request does, in a few words, for the usage text. A new
// request adds its line here beside its entry in kCommands.
struct Described {
  const char* name;
  const char* what;
};

// Joined to kCommands by name and not by position, so the order here does not matter. A request
// without a line here is still listed in the usage, just without a description.
constexpr Described kWhat[] = {
    {"set", "sets an engine item"},
    {"query", "asks for an engine item's value"},
    {"set-directory", "tells the engine the client's directory"},
    {"set-binary", "sets a binary item to TEXT"},
    {"query-binary", "asks for a binary item"},
    {"save-state", "writes the engine state package to FILE"},
    {"restore-state", "gives the engine the state package in FILE"},
    {"users", "lists the users"},
    {"languages", "lists the languages"},
    {"init-database", "opens a user database session"},
    {"enrollids", "lists a user's enrollments"},
    {"tasks", "lists the tasks (of a language)"},
    {"topics", "lists a task's topics"},
    {"user-info", "asks for an item of a user or enrollment"},
    {"set-user-info", "sets an item of a user or enrollment"},
    {"sessions", "lists the engine's sessions"},
    {"add-user", "adds a user"},
    {"remove-user", "removes a user and their data"},
    {"add-enrollid", "adds an enrollment to a user"},
    {"copy-enrollid", "copies an enrollment"},
    {"remove-enrollid", "removes an enrollment"},
    {"set-default", "sets a user's default user, enrollment, task or topics"},
    {"query-default", "asks for a user's default"},
    {"save-user", "saves a user into an archive"},
    {"restore-user", "restores a user from an archive"},
    {"user-size", "asks how many bytes a user's data take"},
    {"query-speech-data", "asks how much speech data FLAGS select"},
    {"save-speech-data", "saves speech data into an archive"},
    {"restore-speech-data", "restores speech data from an archive"},
    {"discard-speech-data", "discards speech data (of the utterance ranges)"},
    {"init-recognizer", "opens a recognizer session with its audio source"},
    {"terminate", "ends the recognizer session"},
    {"load-language", "loads a task's language models for a user"},
    {"new-enrollid", "asks for a new enrollment id"},
    {"init-enrollment", "opens an enrollment session"},
    {"query-scripts", "lists the enrollment scripts"},
    {"select-script", "selects the enrollment script"},
    {"script-text", "asks for sentence N of the script"},
    {"query-utterances", "lists the recorded sentences"},
    {"set-utterance", "sets the sentence recorded next"},
    {"discard-utterance", "discards a recorded sentence"},
    {"terminate-enrollment", "ends the enrollment (2: and starts training)"},
    {"define-vocabulary", "defines a vocabulary from a word file"},
    {"define-vocab", "defines a vocabulary of the words"},
    {"define-grammar", "defines a vocabulary from a grammar file"},
    {"add-words", "adds words to a vocabulary"},
    {"remove-words", "removes words from a vocabulary"},
    {"enable", "lets a vocabulary be recognized"},
    {"disable", "stops a vocabulary being recognized"},
    {"undefine", "drops a vocabulary"},
    {"set-vocabs", "sets the enabled vocabularies and their weights"},
    {"bind-vocab", "binds a vocabulary to a language model"},
    {"set-vocab-params", "sets a vocabulary's parameters"},
    {"query-word", "asks which vocabularies hold the words"},
    {"query-added-words", "lists the words added to a vocabulary"},
    {"query-vocabs", "lists the defined vocabularies"},
    {"query-enabled", "lists the enabled vocabularies"},
    {"query-vocab-words", "not served: the engine answers 1000"},
    {"query-spelling", "not served: the engine answers 1000"},
    {"mic-on", "starts recording an utterance"},
    {"mic-off", "stops recording"},
    {"play", "plays utterance N back"},
    {"cancel", "cancels the playback"},
    {"add-pron", "gives a word a pronunciation"},
    {"remove-pron", "removes a word's pronunciation"},
    {"query-prons", "lists the words added to the user's pool"},
    {"query-pron", "asks for the pronunciations of a spelling"},
    {"next-word", "asks the decoder for the next word"},
    {"wait", "prints what the engine sends on its own"},
    {"halt", "stops the recognition"},
    {"alternates", "lists the alternates of recognized words"},
    {"correct", "corrects recognized words"},
    {"complete", "lists words that complete a prefix"},
    {"request-focus", "asks for the speech focus"},
    {"release-focus", "gives the speech focus up"},
    {"request-mic-on", "asks the focus client to switch its microphone on"},
    {"request-mic-off", "asks the focus client to switch its microphone off"},
    {"detach-sessions", "asks every recognizer client to detach"},
};

// Returns an empty string for an unknown name, never null; Usage looks at its first character to
// choose the layout.
const char* WhatItDoes(const char* name) {
  for (const Described& d : kWhat)
    if (std::strcmp(d.name, name) == 0) return d.what;
  return "";
}

// The usage text, on out; status is the exit status to give.
int Usage(FILE* out, int status) {
  // The stream and the status go together: --help prints to stdout and returns 0, a wrong call
  // prints to stderr and returns 2. Returning status lets main leave with the call itself.
  std::fprintf(out,
               "usage: tqcli [--run DIR | --address PORT@HOST] [--app NAME] [--services MASK] "
               "REQUEST [ARG...] [\";\" REQUEST [ARG...]]...\n"
               "       tqcli [options] -   (requests from standard input, one a line)\n"
               "  DIR defaults to $SPCH_RUN. The address may also be written HOST:PORT, as\n"
               "  the engine's start prints it (127.0.0.1:40869). MASK: the services asked\n"
               "  for, the sum of 0x1 recognize, 0x2 enroll and 0x200 database (the default);\n"
               "  0x203 asks for all.\n"
               "  --help, -h: this text.\n"
               "  REQUEST:\n");
  for (const Command& c : kCommands) {
    // "set ITEM VALUE" has 14 characters and is padded to 36, with its description beside it. The
    // line of add-enrollid has 56, so its description goes below, indented to the same column. The
    // blank is left out for a request without arguments, where it would trail.
    const std::string request = std::string(c.name) + (*c.arguments ? " " : "") + c.arguments;
    const char* what = WhatItDoes(c.name);
    // A long request puts its words on a line of their own.
    if (*what == '\0')
      std::fprintf(out, "    %s\n", request.c_str());
    else if (request.size() <= kRequestColumn)
      std::fprintf(out, "    %-*s  %s\n", static_cast<int>(kRequestColumn), request.c_str(), what);
    else
      std::fprintf(out, "    %s\n    %-*s  %s\n", request.c_str(), static_cast<int>(kRequestColumn),
                   "", what);
  }
  std::fprintf(out,
               "  All requests go on one connection; every reply and every message the engine\n"
               "  sends on its own is printed. A failed initialisation ends the list.\n"
               "  ITEM of set, query: an engine item by number or name (TQ_NOTIFY_ENGINE_STATE).\n"
               "  ITEM of set-binary, query-binary: a binary item by number or name (CALLID).\n"
               "  TEXT of set-binary goes with its NUL; save-state and restore-state move the\n"
               "  engine state package (binary item 2) to and from FILE.\n"
               "  ITEM of set-default, query-default: user (0), enrollid (1), task (2),\n"
               "  topics (3), by name or number; the reply names it both ways.\n"
               "  enrollids prints for each enrollment its language, alphabet, description\n"
               "  and script (? for one not set, * for no script), its status (106 recording,\n"
               "  not trained yet; 107 training; 108 failed; 109 complete: trained, or made by\n"
               "  add-enrollid, ready for use with the language's models, percent 100; 110\n"
               "  unknown: the enrollment's file keeps no status), how far its training is in\n"
               "  percent and its sample rate in kHz (11 or 22). user-size counts bytes.\n"
               "  LOCK of init-recognizer: the user lock. 0 (the default) takes it and is\n"
               "  refused (97) while another client holds it, as the first client of a\n"
               "  running recognizer does; -1 takes none: that is how a second client joins\n"
               "  the running recognizer; any other value takes it, breaking another's.\n"
               "  ARCHIVE: a relative path lies in the engine's archive directory.\n"
               "  Speech data: a recognizer session's utterances, each a recording with its\n"
               "  labels, words and tags; a TAG is UTTERANCE<<16 | WORD (0x10002: utterance\n"
               "  1, word 2). FLAGS, the sum of:\n"
               "    query-, save-speech-data: 0x2 every utterance with all its words (else\n"
               "      only the utterances the TAGs name, the audio cut to those words);\n"
               "      save-speech-data 0x10 also keeps the user's adaptation data (with\n"
               "      ARCHIVE \"\" only that).\n"
               "    restore-speech-data: 0x4 adds the archive's utterances after the\n"
               "      session's own, numbered on from its current one (the reply's offset\n"
               "      is that number << 16; without 0x4 they replace the session's\n"
               "      utterances); 0x20 takes an archive of any VERSION.\n"
               "    discard-speech-data: 0x40 drops the user's adaptation data and nothing\n"
               "      else; without it each START-END range of tags is discarded (the range\n"
               "      of a whole finished utterance removes its files).\n"
               "  AUDIO: \"type;library;options;connection\", e.g. \"pcm;audlinux.so;;null\".\n"
               "  wait prints what the engine sends on its own; with MESSAGE (a type by name\n"
               "  or number, e.g. TQ_RECOGNIZED_WORD) until one of that type came, at once\n"
               "  when one was printed before that no earlier wait took. SECONDS (10 when\n"
               "  not given) is how long nothing may come from the engine: each message\n"
               "  starts the time anew, so a wait for the end of a long utterance lasts as\n"
               "  long as the words keep coming.\n"
               "  An engine that stops or goes away ends tqcli at once (status 3).\n"
               "  An empty argument is written \"\" (also on standard input).\n"
               "  A refused audio source or user archive, a session that did not start\n"
               "  (another user's recognizer runs: one user's recognizer runs at a time and\n"
               "  other clients join it; a user lock held; an enrollment's user without a\n"
               "  default task), a language not loaded: the engine writes why in its trace\n"
               "  stream, engine.log in its run directory; tqcli names the file.\n"
               "  Exit status: 0 when every reply's code is 0, 1 for another code, 2 for a\n"
               "  usage error, 3 when no engine answered or it went away.\n");
  return status;
}

// A request from its words: false (with a message) when the command is
// unknown or takes another number of arguments.
bool ParseRequest(const Args& words, Request* r) {
  // Fails without a message, as there is nothing to name. Both callers deal with an empty list of
  // words before they call.
  if (words.empty()) return false;
  r->command = nullptr;
  for (const Command& c : kCommands)
    if (words[0] == c.name) r->command = &c;
  if (r->command == nullptr) {
    std::fprintf(stderr,
                 "tqcli: unknown request '%s' (tqcli --help lists the requests)\n",
                 words[0].c_str());
    return false;
  }
  // The name is dropped, so arguments[0] is the first word behind it, which is how the builders
  // count.
  r->arguments.assign(words.begin() + 1, words.end());
  if (r->arguments.size() < r->command->least || r->arguments.size() > r->command->most) {
    std::fprintf(stderr, "tqcli: %s takes %s\n", r->command->name,
                 *r->command->arguments ? r->command->arguments : "no arguments");
    return false;
  }
  return true;
}

// The words of a line of standard input: split at blanks and tabs; double
// quotes group words ("" is an empty word). False for an open quote.
bool SplitLine(const std::string& line, Args* words) {
  words->clear();
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Blanks at the end of the line lead here; without the test they would add an empty word that
    // nobody wrote.
    if (i >= line.size()) break;
    std::string word;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
      // Quotes may begin in the middle of a word and join what touches them: file:"a b",x is the
      // single word file:a b,x. There is no escape, so a word read from standard input cannot
      // contain a double quote.
      if (line[i] != '"') {
        word += line[i++];
        continue;
      }
      const std::size_t close = line.find('"', i + 1);
      if (close == std::string::npos) return false;
      word += line.substr(i + 1, close - i - 1);
      i = close + 1;
    }
    // Also reached with an empty word, and that is what makes "" an empty argument.
    words->push_back(word);
  }
  return true;
}

// The library's "PORT@HOST" from an address as given: that form, or
// "HOST:PORT" as the engine's start prints it.
std::string EngineAddress(const std::string& given) {
  const std::size_t colon = given.rfind(':');
  if (given.find('@') != std::string::npos || colon == std::string::npos || colon == 0 ||
      colon + 1 == given.size() ||
      given.find_first_not_of("0123456789", colon + 1) != std::string::npos)
    return given;
  return given.substr(colon + 1) + "@" + given.substr(0, colon);
}

// How the command line parsed: kUsage wants the whole usage text; kSaid
// has printed what was wrong in one line; kHelp asked for the usage.
enum class Parsed { kOk, kUsage, kSaid, kHelp };

Parsed Parse(int argc, char** argv, Options* o) {
  // Read before the options, so that --run overrides the environment.
  if (const char* run = std::getenv("SPCH_RUN")) o->run_directory = run;
  int i = 1;
  // The options end at the first word that does not begin with "--". A lone "-" is such a word and
  // is handled below. An option written behind the first request word is taken as that request's
  // argument.
  for (; i < argc && (std::strncmp(argv[i], "--", 2) == 0 || std::strcmp(argv[i], "-h") == 0);
       ++i) {
    std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") return Parsed::kHelp;
    // The name is tested before the value, so an unknown option at the end of the line is called
    // unknown and not said to lack a value.
    if (flag != "--run" && flag != "--address" && flag != "--app" && flag != "--services") {
      std::fprintf(stderr, "tqcli: unknown option '%s' (tqcli --help lists the options)\n",
                   flag.c_str());
      return Parsed::kSaid;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "tqcli: %s needs a value\n", flag.c_str());
      return Parsed::kSaid;
    }
    // Steps over the value, and the loop's own ++i then moves to the next option. The value is
    // taken whatever it looks like, even with leading dashes.
    const char* value = argv[++i];
    long number = 0;
    if (flag == "--run") {
      o->run_directory = value;
    } else if (flag == "--address") {
      o->address = EngineAddress(value);
    } else if (flag == "--app") {
      o->app = value;
    } else if (ParseNumber(value, &number) && number >= 0 && number <= INT32_MAX) {
      // The other three flags were handled above, so this is --services. Hexadecimal works through
      // ParseNumber: 0x203 is 515, the sum of 1, 2 and 512. Bits that name no service are accepted
      // here and left for the attach to refuse.
      o->services = static_cast<int>(number);
    } else {
      std::fprintf(stderr,
                   "tqcli: bad --services '%s': a number, the sum of 0x1 recognize, 0x2 enroll "
                   "and 0x200 database\n",
                   value);
      return Parsed::kSaid;
    }
  }
  if (i >= argc) return Parsed::kUsage;
  // Applies when "-" is the only word left. Followed by more words it is read as a request's name
  // and reported as unknown.
  if (i + 1 == argc && std::strcmp(argv[i], "-") == 0) {
    o->from_input = true;
    return Parsed::kOk;
  }
  Args words;
  // Runs one step past the last argument: i == argc acts as a closing ";", so the last request is
  // finished by the same code as the others. In users ";" tasks en_US the first is parsed at the
  // ";", the second at i == argc.
  for (; i <= argc; ++i) {
    if (i < argc && std::strcmp(argv[i], ";") != 0) {
      words.emplace_back(argv[i]);
      continue;
    }
    if (words.empty()) {
      std::fprintf(stderr, "tqcli: an empty request (\";\" at the start, the end or twice)\n");
      return Parsed::kSaid;
    }
    Request r;
    // The whole list is parsed before Run connects, so an unknown name in the last request keeps
    // the first from being sent.
    if (!ParseRequest(words, &r)) return Parsed::kSaid;
    o->requests.push_back(std::move(r));
    words.clear();
  }
  return Parsed::kOk;
}

// Messages printed and not yet taken by a wait, by type: a wait for a type
// printed before it (after an earlier request) takes one and ends at once.
std::array<int, kTqNumMessageTypes> g_untaken{};

// Set once the engine said it stops, or the library found the connection
// gone: nothing more can come, so nothing more is asked or waited for.
bool g_engine_gone = false;

// An engine error that ends the connection: the engine's own notice that
// it stops, or the library's when the connection broke (a failure code).
bool EndsTheConnection(int type, int rc) {
  return type == TQ_REPORT_ENGINE_ERROR && (rc == kTqRcEngineTerminated || rc < 0);
}

// The states of the playback status messages.
const char* PlayStateName(int state) {
  switch (state) {
    case 0: return "none";
    case 100: return "started";
    case 101: return "ended";
    case 102: return "cancelled";
    case 103: return "failed";
    default: return "unknown";
  }
}

// What a playback status message is about, and its state.
void PrintPlayStatus(const _SPCH_MSG* m, int type) {
  const int state = m->I16(tq_play_status_msg::kStatus);
  int utterance = 0;
  // When the utterance number cannot be read, the other tests do not match this type either and
  // the function leaves without a line.
  if (type == TQ_PLAY_UTTERANCE_STATUS && TqGetUtteranceNumber(m, &utterance) == 0)
    std::printf("playback of utterance %d:", utterance);
  else if (type == TQ_PLAY_WORDS_STATUS)
    std::printf("playback of word 0x%X:",
                static_cast<unsigned>(m->I32(tq_play_status_msg::kSubject)));
  else if (type == TQ_PLAY_MESSAGE_STATUS)
    std::printf("playback of a message:");
  else
    return;
  std::printf(" state %d (%s)\n", state, PlayStateName(state));
}

// Prints one message the engine sent on its own, and lets it go; its type
// in *type when given.
void PrintMessage(_SPCH_MSG* m, int* type_out = nullptr) {
  int type = 0;
  TqGetMsgType(m, &type);
  if (type_out != nullptr) *type_out = type;
  // Counted at the moment of printing, so that a later wait can find it. The test keeps a type
  // that this client does not know from being used as an index.
  if (type >= 0 && type < kTqNumMessageTypes) ++g_untaken[static_cast<std::size_t>(type)];
  const char* name = spch_message_name(type);
  const int rc = TqReturnRc(m);
  std::printf("message: %s rc: %d (%s)\n", name != nullptr ? name : std::to_string(type).c_str(),
              rc, RcName(rc));
  uint32_t state = 0;
  int value = 0;
  // The message is offered to the readers one by one and their results tell which fields it has,
  // so this function needs no table of types.
  if (TqGetEngineState(m, &state) == 0) std::printf("engine state: %u\n", state);
  if (TqGetMicState(m, &value) == 0) std::printf("mic state: %d\n", value);
  if (TqGetFocusState(m, &value) == 0) std::printf("focus state: %d\n", value);
  PrintPlayStatus(m, type);
  int count = 0;
  const _TQ_WORD* words = nullptr;
  if (TqGetFirmWords(m, &count, &words) == 0)
    for (int i = 0; i < count && words != nullptr; ++i)
      std::printf("word: %s\ttag 0x%X\n", OrEmpty(words[i].spelling), words[i].tag);
  // The flag keeps this to one notice: the engine's own farewell can be followed by the library's
  // report of the broken connection, and both count as the end.
  if (EndsTheConnection(type, rc) && !g_engine_gone) {
    g_engine_gone = true;
    // stdout may be buffered while stderr is not; without the flush the notice could appear before
    // the message that it explains.
    std::fflush(stdout);
    std::fprintf(stderr, "tqcli: the engine %s; the connection is gone\n",
                 rc == kTqRcEngineTerminated ? "has stopped" : "can no longer be reached");
  }
  // Comes last because the words read above belong to the message, which must not be used once its
  // reference is given back.
  TqDecrementRefCount(m);
}

// Prints what the engine sent on its own since the last look (and first,
// a message already taken, when given).
void PrintMessages(tq_connection* connection, _SPCH_MSG* first = nullptr) {
  _SPCH_MSG* m = first;
  // A message given in first is printed before anything is received, as the test on m comes first.
  // The time of 0 means that just what has already arrived is fetched; the loop does not wait for
  // more.
  while (m != nullptr || (spch_receive_async(connection, 0, &m) == kTqClientOk && m != nullptr)) {
    PrintMessage(m);
    // PrintMessage has released the message. If the pointer stayed, the next turn would take it
    // for a new one and print it again.
    m = nullptr;
  }
}

// Outcome of one request on the open connection.
enum class Sent { kOk, kReplyRc, kStopList, kBadArguments, kNoReply };

// Waits for the first message the engine sends on its own, then prints
// it with whatever else came. With a message type named, waits (printing
// every message) until one of that type came, unless one was printed
// before that no earlier wait took.
Sent Wait(tq_connection* connection, const Request& r) {
  // The results of the two parses are not tested, because WaitFields accepted the same arguments
  // before this request was reached. The default of 10 applies when no seconds were given.
  long seconds = 10;
  if (!r.arguments.empty()) ParseNumber(r.arguments[0].c_str(), &seconds);
  int awaited = -1;
  if (r.arguments.size() > 1) MessageCode(r.arguments[1], &awaited);
  // Takes one message off the count and no more, so two waits in a row for the same type need two
  // messages. This is how the playback's start and end can be awaited one after the other even
  // when both were printed early.
  if (awaited >= 0 && g_untaken[static_cast<std::size_t>(awaited)] > 0) {
    --g_untaken[static_cast<std::size_t>(awaited)];
    PrintMessages(connection);
    return Sent::kOk;
  }
  // An idle limit: every message starts it anew.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The first turn receives even when the time is already up, so "wait 0" still takes a message
  // that is there.
  for (bool first = true;; first = false) {
    // A message printed in the turn before may have ended the connection. Without this look the
    // loop would sit out its time for something that cannot come.
    if (g_engine_gone) return Sent::kNoReply;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    _SPCH_MSG* m = nullptr;
    // With 0 seconds the time left can be slightly negative on the first turn, which is why it is
    // raised to 0 before it is given as a timeout. A failed receive and an empty one end the wait
    // alike.
    if ((!first && left.count() <= 0) ||
        spch_receive_async(connection, static_cast<int>(std::max<long long>(left.count(), 0)),
                           &m) != kTqClientOk ||
        m == nullptr) {
      if (awaited < 0)
        std::printf("wait: nothing came in %ld s\n", seconds);
      else
        std::printf("wait: no %s came in %ld s\n", spch_message_name(awaited), seconds);
      // A wait that ran out counts as a reply with a bad code: the exit status becomes 1 and the
      // list goes on.
      return Sent::kReplyRc;
    }
    if (awaited < 0) {
      // Without a type the first message ends the wait, and those queued behind it are printed
      // with it. Their counts are left standing, so a later wait for one of these types ends at
      // once.
      PrintMessages(connection, m);
      return g_engine_gone ? Sent::kNoReply : Sent::kOk;
    }
    int type = -1;
    PrintMessage(m, &type);
    if (type == awaited) {
      // PrintMessage has just counted this message; taking it off again keeps it from also ending
      // the next wait for its type.
      --g_untaken[static_cast<std::size_t>(awaited)];
      return Sent::kOk;
    }
    // Some other message came, so the idle time starts again. "wait 5" can thus last much longer
    // than 5 seconds while words keep arriving.
    until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  }
}

// Refusals whose reason the engine writes to its trace stream: the reply
// carries only a code. The audio source's (a session's opening, a switch
// of its input file, its audio string, a sentence whose input switch was
// refused), the user archive's, a session's start the decoder refused
// (another user's recognizer runs, above all), a user lock held, an
// enrollment that could not be defined (its user has no default task) or
// whose file is damaged or missing, a recognizer's task that cannot be
// found (none named, or a damaged enrollment file), and a language that its
// ids do not load.
bool ReasonIsLogged(const Request& r, int rc) {
  // Called with a code other than 0. The type alone is not enough for a decision, because the
  // engine logs a reason for certain codes of certain requests and a pointer to the log would
  // mislead for the rest.
  const int32_t type = r.command->type;
  if (type == TQ_INIT_RECOGNIZER || type == TQ_INIT_ENROLLMENT)
    return rc == TQ_RC_BAD_AUDIO || rc == TQ_RC_BAD_AUDIO_PROTOCOL || rc == TQ_RC_BAD_DECO ||
           rc == TQ_RC_USERID_BUSY || (type == TQ_INIT_RECOGNIZER && rc == TQ_RC_BAD_TASKID) ||
           (type == TQ_INIT_ENROLLMENT &&
            (rc == TQ_RC_SERVER_ERROR || rc == TQ_RC_NOT_VALID_REQUEST));
  if (type == TQ_LOAD_LANGUAGE) return rc == TQ_RC_MISMATCHED_LANGUAGE;
  if (type == TQ_MIC_ON) return rc == TQ_RC_BAD_AUDIO;
  // The name is compared because restore-state sends the same type and does not concern the audio
  // source. For the audio source item the code does not matter: whichever refusal comes, the log
  // is named.
  if (type == TQ_SET_BINARY && std::strcmp(r.command->name, "set-binary") == 0) {
    int item = 0;
    return BinaryItemCode(r.arguments[0], &item) && item == TQ_AUDIO_SOURCE;
  }
  if (type == TQ_SAVE_SPEECH_USER) return rc == TQ_RC_SERVER_FILE_OPEN_ERROR;
  // An archive with nothing to restore over a recording, and adaptation data
  // that was never saved.
  if (type == TQ_RESTORE_SPEECH_DATA) return rc == TQ_RC_BAD_VALUE;
  if (type == TQ_DISCARD_SPEECH_DATA) return rc == TQ_RC_SERVER_ERROR;
  // Every refusal of a restore, from the archive's path to a restored user
  // that would not start.
  if (type == TQ_RESTORE_SPEECH_USER)
    return rc == TQ_RC_SERVER_FILE_OPEN_ERROR || rc == TQ_RC_SERVER_FILE_READ_ERROR ||
           rc == TQ_RC_SERVER_FILE_WRITE_ERROR || rc == TQ_RC_SERVER_PROCESS_ERROR ||
           rc == TQ_RC_SERVER_MALLOC_ERROR || rc == TQ_RC_BAD_USERID || rc == TQ_RC_USERID_BUSY;
  return false;
}

// Where the engine says why it refused: the run directory's trace stream,
// when the engine was found through its run directory.
void PointAtTheLog(const std::string& run_directory) {
  // Puts the reply's line out first, so that the hint follows it where both streams go to the same
  // place.
  std::fflush(stdout);
  // Empty when the engine was given by its address: its directory is then not known here, and the
  // hint can name just the file. Otherwise a slash is added unless the directory already ends in
  // one.
  if (run_directory.empty())
    std::fprintf(stderr, "tqcli: the engine says why in its trace stream, engine.log in its run "
                         "directory\n");
  else
    std::fprintf(stderr, "tqcli: the engine says why in its trace stream: %s%sengine.log\n",
                 run_directory.c_str(), run_directory.back() == '/' ? "" : "/");
}

// The request's fields; false, having said what was wrong, when its
// arguments do not fit.
bool FieldsFit(const Request& r, Fields* fields) {
  const int before = g_complaints;
  if (r.command->fields(r.arguments, fields)) return true;
  // The builder refused without a word, as AlternatesFields does for a bad tag list. The line then
  // names what the request takes and quotes the arguments given: alternates takes TAG[,TAG...];
  // 'x' does not fit.
  if (g_complaints == before) {
    std::string given;
    for (const std::string& a : r.arguments) given += (given.empty() ? "'" : " '") + a + "'";
    std::fprintf(stderr, "tqcli: %s takes %s; %s does not fit\n", r.command->name,
                 r.command->arguments, given.c_str());
  }
  return false;
}

Sent Send(tq_connection* connection, const Request& r, const std::string& run_directory) {
  // Owns the lists that the field records point into, so it has to stay in scope across
  // spch_request.
  Fields fields;
  const Command& c = *r.command;
  // Must come before the fields are built and sent: "wait" has no message type, and its arguments
  // were checked on the look ahead.
  if (c.type == kNoRequest) return Wait(connection, r);
  // The arguments themselves passed the look ahead, so what can still fail here is what the probe
  // left out: the file of restore-state.
  if (!FieldsFit(r, &fields)) return Sent::kBadArguments;
  _SPCH_MSG* reply = nullptr;
  // This code tells whether a reply arrived at all. What the engine answered is in the reply and
  // is read separately below, so both have to be looked at.
  int rc = spch_request(connection, c.type, fields.data(), fields.count(), kReplySeconds, &reply);
  if (rc != kTqClientOk) {
    std::fprintf(stderr, "tqcli: no reply to %s: %s\n", c.name, TqReturnRcName(rc));
    return Sent::kNoReply;
  }
  int reply_type = 0;
  TqGetMsgType(reply, &reply_type);
  // The initialisation and termination replies read as folded types, which
  // have no name: this one answers the request just made.
  if (reply_type == kTqFoldedInitReply || reply_type == kTqFoldedTermReply) reply_type = c.reply;
  const char* name = spch_message_name(reply_type);
  std::string shown = name != nullptr ? name : std::to_string(reply_type);
  int reply_rc = TqReturnRc(reply);
  std::printf("reply: %s rc: %d (%s) %s\n", shown.c_str(), reply_rc, RcName(reply_rc),
              TqReturnRcDescription(reply_rc));
  const bool initialisation =
      c.type == TQ_INIT_RECOGNIZER || c.type == TQ_INIT_DATABASE || c.type == TQ_INIT_ENROLLMENT;
  // A session that did not open has no fields worth printing: all empty.
  if (reply_rc == 0 || !initialisation) c.print(reply, r.arguments);
  if (reply_rc == 0) return Sent::kOk;
  // Printed after the reply's own fields. With a code of 0 the function has already returned, so
  // the hint appears for refusals alone.
  if (ReasonIsLogged(r, reply_rc)) PointAtTheLog(run_directory);
  // The engine serves nothing more of a client whose initialisation failed.
  return initialisation ? Sent::kStopList : Sent::kReplyRc;
}

// The services of mask by name, unknown bits as a number.
std::string ServicesText(int mask) {
  // For 0x203 the result is "recognize, enroll, database"; for 0x5 it is "recognize, 0x4, no
  // service"; for 0 it is "none".
  std::string text;
  const std::pair<int, const char*> named[] = {{kTqServiceRecognize, "recognize"},
                                               {kTqServiceEnroll, "enroll"},
                                               {kTqServiceDatabase, "database"}};
  for (const auto& [bit, name] : named) {
    if ((mask & bit) == 0) continue;
    text += (text.empty() ? "" : ", ") + std::string(name);
    // Clearing the named bit leaves behind what no service accounts for, and that is what the test
    // after the loop prints.
    mask &= ~bit;
  }
  if (mask != 0) {
    char unknown[48];
    std::snprintf(unknown, sizeof unknown, "0x%X, no service", static_cast<unsigned>(mask));
    text += (text.empty() ? "" : ", ") + std::string(unknown);
  }
  return text.empty() ? "none" : text;
}

// After a refused attach: which services the mask asked for and which the
// engine offers now, learnt by attaching for each one alone.
void SayServices(const tq_connection& refused, const Options& o) {
  int offered = 0;
  for (int service : {kTqServiceRecognize, kTqServiceEnroll, kTqServiceDatabase}) {
    // A copy keeps the address and the application id while the refused connection stays as it is.
    // Its index is set to -1, as in Run for a connection that is not attached yet.
    tq_connection probe = refused;
    probe.index = -1;
    if (spch_find_server(&probe, service, o.app.c_str(),
                         o.address.empty() ? o.run_directory.c_str() : "") != kTqClientOk)
      continue;
    offered |= service;
    // The attach served just to learn whether this service is offered; it is given back before the
    // next one is tried.
    spch_close_server(&probe);
  }
  // True when each bit asked for is among those offered, so the refusal had another cause. With
  // 0x203 asked and 0x201 offered the result is 0x201, not equal, and the other message names the
  // difference.
  if ((o.services & offered) == o.services) {
    std::fprintf(stderr,
                 "tqcli: the engine offers the services asked for (--services 0x%X: %s) but "
                 "refused the attach; its message log says why\n",
                 static_cast<unsigned>(o.services), ServicesText(o.services).c_str());
    return;
  }
  std::fprintf(stderr,
               "tqcli: --services 0x%X asked for %s; the engine offers 0x%X now (%s): ask for "
               "those only (while a training runs, enroll is not offered)\n",
               static_cast<unsigned>(o.services), ServicesText(o.services).c_str(),
               static_cast<unsigned>(offered), ServicesText(offered).c_str());
}

int Run(const Options& o) {
  // Arguments that do not fit are found before anything is sent.
  for (const Request& r : o.requests) {
    Fields probe;
    probe.probe = true;
    // Leaves before the engine is even looked for, so a wrong argument in the last request means
    // that none of the earlier ones was carried out.
    if (!FieldsFit(r, &probe)) return kExitUsage;
  }
  // The braces zero the whole structure; the members set below are those that need another value.
  // The process id tells this client from others that run at the same time.
  tq_connection connection{};
  connection.application_id = static_cast<int>(getpid());
  connection.index = -1;
  // A given address needs no look-up. Otherwise spch_query_engine takes the address from the run
  // directory's record, and the messages below print it from there.
  if (!o.address.empty()) {
    std::snprintf(connection.engine_address, sizeof connection.engine_address, "%s",
                  o.address.c_str());
  } else if (spch_query_engine(&connection, o.run_directory.c_str()) != kTqClientOk) {
    std::fprintf(stderr, "tqcli: no engine runs in '%s'\n", o.run_directory.c_str());
    return kExitNoEngine;
  }
  int rc = spch_find_server(&connection, o.services, o.app.c_str(),
                            o.address.empty() ? o.run_directory.c_str() : "");
  // Told apart for engines found through their directory: there the record shows that one did run.
  // For a given address the general message below has to do.
  if (rc == kTqClientNoAccept && o.address.empty()) {
    // The record outlived its engine (killed, say): nothing listens there.
    std::fprintf(stderr,
                 "tqcli: no engine runs in '%s': the engine that last ran there (on port %s) is "
                 "gone without stopping; start one there\n",
                 o.run_directory.c_str(), connection.engine_address);
    return kExitNoEngine;
  }
  if (rc != kTqClientOk) {
    std::fprintf(stderr, "tqcli: cannot attach to %s: %s\n", connection.engine_address,
                 TqReturnRcName(rc));
    // A refusal shows that an engine is there and can be asked further; after other failures the
    // extra attaches would fail as well.
    if (rc == kTqClientRefused) SayServices(connection, o);
    return kExitNoEngine;
  }

  int status = kExitOk;
  // One request at a time: from the arguments, or read line by line.
  auto one = [&](const Request& r) {
    // The directory is passed on when the engine was found through it. With --address it may still
    // be set from SPCH_RUN and belong to another engine, whose log would then be named by mistake.
    const Sent sent = Send(&connection, r, o.address.empty() ? o.run_directory : std::string());
    // Shows the output of each request as soon as it is complete, also when stdout is a pipe.
    std::fflush(stdout);
    PrintMessages(&connection);
    // Looked at before the outcome: even after a good reply there is nobody left to serve the rest
    // of the list.
    if (g_engine_gone) {
      status = kExitNoEngine;
      return false;
    }
    // A bad code sets the status once and the list goes on, so the exit status still tells of it
    // when the last request succeeds.
    if (sent == Sent::kReplyRc && status == kExitOk) status = kExitReplyRc;
    if (sent == Sent::kStopList && status != kExitUsage) status = kExitReplyRc;
    if (sent == Sent::kBadArguments) status = kExitUsage;
    if (sent == Sent::kNoReply) status = kExitNoEngine;
    // The callers stop at false. A reply with a bad code does not stop the list; a failed
    // initialisation, unusable arguments or a missing reply does.
    return sent == Sent::kOk || sent == Sent::kReplyRc;
  };
  if (o.from_input) {
    // Declared outside the loop so that bad_line can quote the line as it was read.
    std::string line;
    // A line that cannot be sent is named by its number after what was wrong.
    auto bad_line = [&](long number) {
      std::fprintf(stderr, "tqcli: at line %ld of standard input: %s\n", number, line.c_str());
      status = kExitUsage;
    };
    // Counts blank lines and comments too, so the number in a message is the one an editor shows.
    for (long number = 1; std::getline(std::cin, line); ++number) {
      // Files written on other systems end their lines with CR LF.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Args words;
      if (!SplitLine(line, &words)) {
        std::fprintf(stderr, "tqcli: unclosed quote\n");
        bad_line(number);
        break;
      }
      // The first word can be empty, from "" at the start of a line; index 0 of an empty string
      // reads its NUL, so the test holds and ParseRequest then reports an unknown request.
      if (words.empty() || words[0][0] == '#') continue;
      Request r;
      Fields probe;
      probe.probe = true;
      // Checked line by line just before sending, unlike requests from the command line: when a
      // line is bad, those above it have already been carried out. ParseRequest must come first,
      // as FieldsFit uses the command it finds.
      if (!ParseRequest(words, &r) || !FieldsFit(r, &probe)) {
        bad_line(number);
        break;
      }
      if (!one(r)) break;
    }
  } else {
    for (const Request& r : o.requests)
      if (!one(r)) break;
  }
  // Both loops leave by break, so this is reached after a failure as well, and the engine is told
  // that the client goes.
  spch_close_server(&connection);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const Parsed parsed = Parse(argc, argv, &o);
  if (parsed == Parsed::kSaid) return kExitUsage;
  if (parsed == Parsed::kUsage) return Usage(stderr, kExitUsage);
  if (parsed == Parsed::kHelp) return Usage(stdout, kExitOk);
  // Comes after the usage cases so that --help works without an engine to name. An empty SPCH_RUN
  // or an empty --run counts as not given.
  if (o.address.empty() && o.run_directory.empty()) {
    std::fprintf(stderr, "tqcli: which engine? --run DIR, --address PORT@HOST or SPCH_RUN\n");
    return kExitUsage;
  }
  return Run(o);
}

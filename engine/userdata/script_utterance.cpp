/*
 * Steps through the utterances of one open script and finds which ones are already recorded.
 * Open_For_Enroll must succeed before Query_Utterance, which splits the stanza named by the
 * utterance number into words with a tag and a bounce each. The open script belongs to the Script
 * object, but the split results live in one store for the whole process, so a call on another
 * object replaces them too. Query_Recorded needs no open script; it goes by file names and sizes.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "foundation/codepage.h"
#include "foundation/file_list.h"
#include "foundation/log_report.h"
#include "foundation/long_list.h"
#include "foundation/str_list.h"
#include "userdata/id_check.h"
#include "userdata/result_codes.h"
#include "userdata/script.h"

using namespace userdata;

namespace {

// Codes of Query_Utterance alone, beside kFailed; -2 here is not kPasswordRefused from
// result_codes.h, though the number is the same.
constexpr int kNoText = -2;
constexpr int kNoStorageForText = -3;
constexpr int kInitialWords = 50;
constexpr std::size_t kInitialWork = 500;
constexpr const char* kBlank = " ";

// Query_Utterance's results, kept until its next call.
struct UtteranceStore {
  // Set once all the pieces exist, so a call after a failed setup goes through the setup again.
  bool ready = false;
  StrLst words;
  std::unique_ptr<int32_t[]> tags;
  std::unique_ptr<int32_t[]> bounces;
  int capacity = 0;
  std::unique_ptr<char[]> work;
  std::size_t work_size = 0;
  std::string comment;
};

UtteranceStore& Store() {
  static UtteranceStore store;
  return store;
}

int OutOfStorage(const char* piece) {
  LogMessage(KDZAE0001W, "Script::Query_Utterance", "Failed to allocate storage for '%s'.", piece);
  return kNoStorageForText;
}

// Gives word i the value of the i-th blank-separated token of text, for
// i below count.
void Spread(const char* text, int count, char* work, int32_t* values) {
  // Without text the caller's preset values stay. "3 4" for three words sets 3 and 4 and leaves
  // the third; tokens beyond count are dropped. A token that is no number counts as 0.
  if (text == nullptr) return;
  std::strcpy(work, text);
  int i = 0;
  for (char* token = zv_strtok(work, kBlank); token && i < count;
       token = zv_strtok(nullptr, kBlank), ++i) {
    long v = std::strtol(token, nullptr, 10);
    values[i] = static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
  }
}

// Three decimal digits, nothing else.
int ThreeDigits(const char* text) {
  // Gives -1 for anything else: "007" is 7, while "7" and "0071" are refused.
  if (std::strlen(text) != 3) return -1;
  for (int i = 0; i < 3; ++i)
    if (text[i] < '0' || text[i] > '9') return -1;
  return (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
}

}  // namespace

int Script::Open_For_Enroll(const char* name, const char* directory) {
  Morvind::Sequence(Trace, 3, "Script Open_For_Enroll");
  (void)Close_For_Enroll();
  std::string path = std::string(directory ? directory : "") + "/" + (name ? name : "") + ".scr";
  // The name check comes first, so the file is opened only for an accepted name. After a failure
  // open_ is 0, as Close_For_Enroll left it, and the script held before is gone.
  if (!IsValidId(name) || directory == nullptr ||
      script_.open(path.c_str(), kStanzaReadOnly) != 0) {
    (void)script_.close();
    LogMessage(KDZAE0004W, "Script::Open_For_Enroll", "Failed to open file '%s'.",
               AsFileName(path.c_str()));
    return kFailed;
  }
  open_ = 1;
  return kOk;
}

int Script::Close_For_Enroll() {
  Morvind::Sequence(Trace, 3, "Script Close_For_Enroll");
  if (open_) (void)script_.close();
  open_ = 0;
  return kOk;
}

int Script::Query_Utterance(int number, int* count, const char* const** words, const char** comment,
                            const int32_t** tags, const int32_t** bounces) {
  Morvind::Sequence(Trace, 3, "Script Query_Utterance");
  UtteranceStore& s = Store();
  if (!s.ready) {
    if (s.words.Initialize(kInitialWords, 10) != 0) return OutOfStorage("word_list");
    s.tags.reset(new (std::nothrow) int32_t[kInitialWords]);
    if (!s.tags) return OutOfStorage("tag_list");
    s.bounces.reset(new (std::nothrow) int32_t[kInitialWords]);
    if (!s.bounces) return OutOfStorage("bounce_list");
    s.capacity = kInitialWords;
    s.work.reset(new (std::nothrow) char[kInitialWork]);
    if (!s.work) return OutOfStorage("temp");
    s.work_size = kInitialWork;
    s.ready = true;
  }
  *count = 0;
  if (!open_) return kFailed;

  char stanza[16];
  std::snprintf(stanza, sizeof stanza, "%d", number);
  const char* text = script_.Get(stanza, "text");
  if (text == nullptr) return kNoText;
  const char* note = script_.Get(stanza, "comment");
  const char* tag_text = script_.Get(stanza, "tags");
  const char* bounce_text = script_.Get(stanza, "bounce");

  // One buffer serves all three texts in turn, so it is sized for the longest. The test is >=
  // because of the null: 499 characters fit into 500 bytes, 500 need a new buffer of 501.
  std::size_t longest = std::strlen(text);
  if (tag_text) longest = std::max(longest, std::strlen(tag_text));
  if (bounce_text) longest = std::max(longest, std::strlen(bounce_text));
  if (longest >= s.work_size) {
    std::unique_ptr<char[]> work(new (std::nothrow) char[longest + 1]);
    if (!work) return OutOfStorage("temp");
    s.work = std::move(work);
    s.work_size = longest + 1;
  }

  s.words.Clear();
  std::strcpy(s.work.get(), text);
  for (char* token = zv_strtok(s.work.get(), kBlank); token; token = zv_strtok(nullptr, kBlank))
    if (s.words.Add(token) != 0) return OutOfStorage("word_list");
  const int n = s.words.Size();

  // Both arrays are made before either is swapped in, so capacity stays true for both when storage
  // runs out. 60 words give room for 120.
  if (n > s.capacity) {
    std::unique_ptr<int32_t[]> t(new (std::nothrow) int32_t[2 * static_cast<std::size_t>(n)]);
    if (!t) return OutOfStorage("tag_list");
    std::unique_ptr<int32_t[]> b(new (std::nothrow) int32_t[2 * static_cast<std::size_t>(n)]);
    if (!b) return OutOfStorage("bounce_list");
    s.tags = std::move(t);
    s.bounces = std::move(b);
    s.capacity = 2 * n;
  }
  // Needed on every call, since the arrays still hold the previous utterance's values and Spread
  // writes only as many as it finds.
  for (int i = 0; i < n; ++i) s.tags[i] = s.bounces[i] = -1;
  Spread(tag_text, n, s.work.get(), s.tags.get());
  Spread(bounce_text, n, s.work.get(), s.bounces.get());

  s.comment = note ? note : "";
  *count = n;
  *words = s.words.List();
  *comment = note ? s.comment.c_str() : nullptr;
  *tags = s.tags.get();
  *bounces = s.bounces.get();
  return kOk;
}

int Script::Query_Recorded(const char* /*script*/, const char* prefix, const char* directory,
                           int maximum, LongLst* numbers, LongLst* sizes) {
  Morvind::Sequence(Trace, 3, "Script Query_Recorded");
  if (numbers == nullptr) return kNoStorage;
  numbers->Clear();
  if (sizes) sizes->Clear();
  if (prefix == nullptr || directory == nullptr) return kOk;
  // With the dot included, prefix "ab" does not take in "abc.001".
  const std::string lead = std::string(prefix) + ".";

  std::vector<std::string> names;
  {
    FileList listing("Script");
    if (listing.Open(directory, FILELIST_FILES, "*") != 0) return kOk;
    char* entry = nullptr;
    while (listing.Next(&entry) == 0) names.emplace_back(entry);
  }
  for (const std::string& name : names) {
    if (name.compare(0, lead.size(), lead) != 0) continue;
    int n = ThreeDigits(name.c_str() + name.find('.') + 1);
    // Drops the -1 of a malformed number along with 000. With three digits, a maximum above 999
    // sets no limit.
    if (n < 1 || n > maximum) continue;
    // Stays 0 when stat fails, so the file is still listed and sizes gets an entry for each
    // number.
    int32_t size = 0;
    if (sizes) {
      struct stat st;
      std::string path = std::string(directory) + "/" + name;
      if (stat(path.c_str(), &st) == 0)
        size = st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
    }
    if (numbers->Add(n) != 0) {
      LogMessage(KDZAE0001W, "Script::Query_Recorded", "Failed to allocate storage for '%s'.",
                 "recorded");
      return kNoStorage;
    }
    if (sizes && sizes->Add(size) != 0) {
      LogMessage(KDZAE0001W, "Script::Query_Recorded", "Failed to allocate storage for '%s'.",
                 "size");
      return kNoStorage;
    }
  }
  // Sorts the numbers alone. Found as 003 with 10 bytes, then 001 with 20, the lists end as 1, 3
  // and 10, 20, so equal positions need not mean the same file.
  numbers->Sort();
  return kOk;
}

/*
 * Keeps a session's topic table in step with its topics text and carries the table over in the
 * user's file. setTopics drives the rest: it suspends the loaded topic vocabularies, then for each
 * name either wakes a loaded one or calls loadTopic, and stores the history when entries were
 * added. The history has to be read before the first lookup, because a topic's expanse comes from
 * its position in the table. Entry texts point into names_, so they last only until Clear.
 */
#include "vocab/topic_class.h"

#include <cstring>
#include <string>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/resolve.h"
#include "lm/lm_caller.h"
#include "server/session.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace {

constexpr char kHistoryStanza[] = "Topic History";

// Joins task id and base version with a blank, so "radio" and "v1" give "radio v1"; a null part
// counts as empty. Reading and writing both build their key here, and a change of form would
// orphan the histories already stored.
std::string HistoryKey(const Session* session, const DC_Vocab* base) {
  const char* task = session->getTaskId() != nullptr ? session->getTaskId() : "";
  const char* version = base->Get_Version() != nullptr ? base->Get_Version() : "";
  return std::string(task) + " " + version;
}

std::string UserFile(const Session* session) {
  const char* path = session->getUserPath() != nullptr ? session->getUserPath() : "";
  const char* user = session->getUserId() != nullptr ? session->getUserId() : "";
  return std::string(path) + "/" + user + ".uid";
}

bool Same(const char* a, const char* b) { return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0; }

}  // namespace

TopicClass::TopicClass() = default;

TopicClass::~TopicClass() = default;

// Lays out a two-byte length, the text and a terminator, and returns the address of the text;
// "abc" takes 2 + 3 + 1 = 6 bytes. Text beyond 65535 bytes is cut so that its length fits the
// prefix, and null is stored as an empty text.
const char* TopicClass::Copy(const char* text) {
  const std::size_t len = std::strlen(text != nullptr ? text : "");
  const std::size_t clipped = len > 0xFFFF ? 0xFFFF : len;
  char* p = names_.take(static_cast<int32_t>(2 + clipped + 1));
  const auto n = static_cast<uint16_t>(clipped);
  std::memcpy(p, &n, 2);
  if (clipped > 0) std::memcpy(p + 2, text, clipped);
  p[2 + clipped] = '\0';
  return p + 2;
}

// Entries and both pointers refer to the names area, so they go together with it. A null history_
// makes the next setTopics with topics read the file again. The vocabularies themselves are left
// as they are.
void TopicClass::Clear() {
  entries_.clear();
  names_.reset();
  user_file_ = nullptr;
  history_ = nullptr;
}

int TopicClass::setTopics(DC_Vocab* base) {
  Session* session = sessionState();
  if (base == nullptr || session == nullptr) return -1;
  // Everything loaded is suspended first and the loop below wakes what is still named, so an empty
  // topics text leaves all topics suspended.
  for (int i = 0; i < entries_.size(); ++i) {
    if (!entries_[i].loaded) continue;
    if (DC_Vocab* v = Vocab_List.Get(entries_[i].vocabulary)) v->Set_Suspended(1);
  }

  const char* topics = session->getTopics();
  int known = entries_.size();
  if (topics != nullptr && topics[0] != '\0') {
    if (LoggerP->Enabled(Logfile::ENG, 2)) {
      KEL_TRACE(Logfile::ENG, 2, "\n");
      LoggerP->Header("Loading topics");
      KEL_TRACE(Logfile::ENG, 2, "    %-24s \"%s\"\n", "Topics", topics);
    }
    // getHistory appends, so a second read would double the entries; HistoryLoaded guards against
    // that. known is taken again afterwards so that only entries added by this call count as new.
    if (!HistoryLoaded() && getHistory(base) != 0) return -1;
    known = entries_.size();

    std::string text(topics);
    std::size_t start = 0;
    for (;;) {
      const std::size_t blank = text.find(' ', start);
      const std::size_t stop = blank == std::string::npos ? text.size() : blank;
      std::string name = text.substr(start, stop - start);

      int found = -1;
      for (int i = 0; i < known; ++i) {
        // An entry that came from the history alone has no vocabulary yet, hence the test of
        // loaded before the name.
        if (entries_[i].loaded && Same(entries_[i].name, name.c_str())) {
          found = i;
          break;
        }
      }
      if (found >= 0) {
        if (DC_Vocab* v = Vocab_List.Get(entries_[found].vocabulary)) v->Set_Suspended(0);
      } else if (DC_Vocab* v = loadTopic(base, name.data())) {
        int e = -1;
        // Name and version must both agree for an entry to be reused. A topic whose version
        // changed gets a new entry, and with it a new expanse.
        for (int i = 0; i < known; ++i) {
          if (Same(entries_[i].name, name.c_str()) && Same(entries_[i].version, v->Get_Version())) {
            e = i;
            break;
          }
        }
        if (e < 0) {
          entries_.append(Entry{Copy(name.c_str()), Copy(v->Get_Version()), 0, 0});
          e = entries_.size() - 1;
        }
        entries_[e].loaded = 1;
        entries_[e].vocabulary = static_cast<uint16_t>(v->Number());
        // Entry 0 gets expanse 2, entry 3 gets 5. Entries must therefore be appended and stored in
        // order, never sorted or removed singly.
        v->Set_Expanse(static_cast<unsigned short>(e + 2));
      } else {
        // A topic that fails to load is logged and passed over; the names after it are still
        // handled.
        LogMessage(KDZAE0422W, "TopicClass::setTopics", "Failed to load topic '%s'.", AsText(name.c_str()));
      }
      if (blank == std::string::npos) break;
      start = blank + 1;
    }
  }

  if (entries_.size() != known && updateHistory(base, known) != 0) return -1;
  // The base's mixture weighs only the topics left unsuspended.
  if (entries_.size() > 0) LM.Set_Lambdas(base->Number(), nullptr);
  return 0;
}

int TopicClass::getHistory(DC_Vocab* base) {
  Session* session = sessionState();
  if (base == nullptr || session == nullptr) return -1;
  user_file_ = Copy(UserFile(session).c_str());
  Resolve user("user", 2, 0);
  if (user.open(user_file_, kStanzaReadOnly) != 0) {
    LogMessage(KDZAE0004W, "TopicClass::getHistory", "Failed to open file '%s'.", AsFileName(user_file_));
    return -1;
  }
  user.SetStanza(kHistoryStanza);
  const char* value = nullptr;
  user.Parameter(HistoryKey(session, base).c_str(), value, "");
  // An empty value still sets history_, so a user without history counts as read. When the open
  // above fails, history_ stays null and the next call tries again.
  history_ = Copy(value != nullptr ? value : "");

  // Pairs of name and version, separated by blanks.
  int rc = 0;
  const char* p = history_;
  for (;;) {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    const char* name_end = std::strchr(p, ' ');
    if (name_end == nullptr) name_end = p + std::strlen(p);
    const std::string name(p, name_end);
    p = name_end;
    while (*p == ' ') ++p;
    if (*p == '\0') {
      rc = -1;  // a name without its version
      break;
    }
    const char* version_end = std::strchr(p, ' ');
    if (version_end == nullptr) version_end = p + std::strlen(p);
    const std::string version(p, version_end);
    p = version_end;
    entries_.append(Entry{Copy(name.c_str()), Copy(version.c_str()), 0, 0});
  }
  user.close();
  return rc;
}

int TopicClass::updateHistory(DC_Vocab* base, int /*previousCount*/) {
  Session* session = sessionState();
  if (base == nullptr || session == nullptr) return -1;
  const std::string path = UserFile(session);
  // Rewritten under a temporary name and renamed over the user file.
  Stanza user;
  if (user.open(path.c_str(), kStanzaReadWrite) != 0) {
    LogMessage(KDZAE0004W, "TopicClass::updateHistory", "Failed to open file '%s'.", AsFileName(path.c_str()));
    return -1;
  }
  // Entries a/1 and b/2 become "a 1 b 2", the form getHistory splits at blanks, so neither names
  // nor versions may contain one.
  std::string value;
  for (int i = 0; i < entries_.size(); ++i) {
    if (!value.empty()) value += ' ';
    value += entries_[i].name;
    value += ' ';
    value += entries_[i].version;
  }
  if (user.Set(kHistoryStanza, HistoryKey(session, base).c_str(), value.c_str()) != 0) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", "TopicClass::updateHistory: Error!", "History not stored.");
    user.close();
    return -1;
  }
  if (user.close() != 0) {
    LogMessage(KDZAE0019W, "TopicClass::updateHistory", "Failed to write file '%s'.", AsFileName(path.c_str()));
    return -1;
  }
  return 0;
}

// The array is a member that the next call overwrites, and only its first n places are valid. The
// names stay the table's and must not be freed or kept beyond Clear.
char** TopicClass::getActiveTopics(int& n) {
  n = 0;
  for (int i = 0; i < entries_.size() && n < kMaxActive; ++i) {
    if (!entries_[i].loaded) continue;
    DC_Vocab* v = Vocab_List.Get(entries_[i].vocabulary);
    if (v == nullptr || v->Is_Suspended()) continue;
    active_[n++] = const_cast<char*>(entries_[i].name);
  }
  return active_;
}

#pragma once

#include <cstdint>

#include "foundation/growable_area.h"
#include "foundation/growable_array.h"
#include "foundation/morvind.h"

class DC_Vocab;
class Resolve;

// A session's topics: loads each topic named in the session's topics text
// as a topic vocabulary of a base dictation vocabulary, suspends the ones
// no longer named, and keeps the user's history of loaded topics per task
// and base version so that a topic keeps its expanse across sessions.
class TopicClass : public Morvind {
 public:
  static constexpr int kMaxActive = 16;

  struct Entry {
    const char* name;
    const char* version;
    uint8_t loaded;        // a topic vocabulary was loaded this session
    uint16_t vocabulary;   // its number when loaded
  };

  TopicClass();
  ~TopicClass() override;
  TopicClass(const TopicClass&) = delete;
  TopicClass& operator=(const TopicClass&) = delete;

  // Brings the table in line with the session's topics text: 0, or -1 when
  // the history cannot be read or written.
  int setTopics(DC_Vocab* base);
  // Appends the user's history for the task and base version: 0 or -1.
  int getHistory(DC_Vocab* base);
  // Writes every entry's name and version as the history value: 0 or -1.
  int updateHistory(DC_Vocab* base, int previousCount);
  // The new topic vocabulary, in the vocabulary table, or null.
  DC_Vocab* loadTopic(DC_Vocab* base, char* name);
  // Writes the derived vid file of a topic against base: 0 or -1.
  int applyTopic(DC_Vocab* base, const char* name, const char* derivedPath, Resolve& topicVid);
  // Loaded, unsuspended topics in entry order, at most kMaxActive.
  char** getActiveTopics(int& n);
  // Drops every entry and forgets the history.
  void Clear();

  int Count() const { return entries_.size(); }
  const Entry& At(int i) const { return entries_[i]; }
  bool HistoryLoaded() const { return history_ != nullptr; }

 private:
  // Counted copy in the names area; the text part.
  const char* Copy(const char* text);

  growable_area<char> names_{250};
  const char* user_file_ = nullptr;
  const char* history_ = nullptr;
  growable_array<Entry> entries_{15, 512};
  char* active_[kMaxActive] = {};
};

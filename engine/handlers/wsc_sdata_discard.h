#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The discards of one request in the current session. Each pair discards
// the words from tag word start to tag word end (utterance in the high 16
// bits, tag number from 1 in the low 16), possibly across utterances.
// While no tag map is open for writing, an utterance left without a kept
// word loses its files and its place in the session's list; otherwise
// words are only marked. Only the session's own utterances between the
// bounds are visited (and the one being recognized), so the work follows
// what the session holds, not the numbers a client sends; an utterance
// whose tag map cannot be opened is traced once and then left alone.
class SpeechDataDiscard {
 public:
  SpeechDataDiscard() = default;
  SpeechDataDiscard(const SpeechDataDiscard&) = delete;
  SpeechDataDiscard& operator=(const SpeechDataDiscard&) = delete;

  void Pair(uint32_t start, uint32_t end);

 private:
  // The utterances to visit from first to last, ascending.
  std::vector<int> Between(int first, int last) const;
  bool Missing(int utterance) const;
  void NoteMissing(int utterance);
  void NoteNothing(uint32_t start, uint32_t end, const std::string& why);

  std::vector<int> missing_;
};

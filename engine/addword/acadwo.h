#pragma once

#include <cstdint>
#include <vector>

class BsfTrans;
class detailedMatch;
class PhoneTranslatorView;
class Session;
struct bndy;

// The acoustic-only pronunciation builder: an arc search over a recorded
// word's labels. The add-word builder makes it when its task names a
// "Transition File" and gives it to the session (Session::setAcadwo); the
// session's holder deletes it. The transition scores belong to the
// builder's resolver, which outlives this object.
class Acadwo {
 public:
  static constexpr int kMaxDmList = 80;
  static constexpr int32_t kImpossible = -32768;
  // No eligible candidate.
  static constexpr int kNoCandidate = -1;

  Acadwo() = default;
  ~Acadwo() = default;
  Acadwo(const Acadwo&) = delete;
  Acadwo& operator=(const Acadwo&) = delete;

  // Stores the settings and finds the start and end arcs from the
  // translator's silence ("DDollar-Phone") beside its boundary phone;
  // transitions holds A x A scores (p x A + q). Returns 0.
  int Init(BsfTrans* translator, const int32_t* transitions, float threshold, float tail_scale,
           int max_dm_list);
  // Releases nothing that the resolver owns; 0.
  int Free() { return 0; }
  void setSession(Session* s) { session = s; }

  // The phones of the word whose n label frames (R ranks each, best first)
  // are given, chosen by the session's detailed match among the best arc
  // path's phone string and its shortened variants. 0 with count phones
  // written; kNoCandidate or the detailed match's negative code with count
  // 0 and phones untouched. labels must stay valid for the call.
  int Fenemes_To_Phones(BsfTrans* translator, short* labels, int n, unsigned char* phones,
                        int& count, bndy* boundary);

  // The steps of Fenemes_To_Phones.
  // Arc scores, scores[a x n + f], from the session's rank data; false
  // when the session has none.
  bool Precompute_Arcs(const PhoneTranslatorView& translator, const int16_t* labels, int n,
                       std::vector<int32_t>& scores) const;
  // The beam search over arc scores (A x n): path receives one arc per
  // frame ending in end_arc. False, path empty, when the backtrace meets a
  // frame where its arc had no predecessor.
  bool ArcSearch(const int32_t* scores, int n, std::vector<int32_t>& path) const;
  // The phone string of an arc path: the phones between the leading and the
  // trailing silence, a silence kept only after a non-silence phone.
  std::vector<uint8_t> PathPhones(const PhoneTranslatorView& translator,
                                  const std::vector<int32_t>& path) const;
  // The string, then the variants without t + 1 leading phones, trailing
  // phones and both, for t below k (max_dm_list / 3, at most half the
  // length when the string is shorter than 2k).
  std::vector<std::vector<uint8_t>> Candidates(const std::vector<uint8_t>& phones) const;
  // The chosen candidate among count scored ones (statuses of their
  // records): the last one not failed (status 1) scoring at least the best
  // so far, starting from the first's score; kNoCandidate when none.
  static int ChooseCandidate(const int32_t* scores, const int32_t* statuses, int count);

  Session* session = nullptr;
  const int32_t* transitions = nullptr;
  int32_t beam = 0;
  float tail_scale = 0.0f;
  int32_t start_arc = 0;
  int32_t end_arc = 0;
  int32_t max_dm_list = 1;
  int32_t arc_count = 0;
  // The transitions as 16-bit values when they all fit, made by Init.
  std::vector<int16_t> short_transitions;

 private:
  // The arcs of the silence phone with the boundary phone on one side; the
  // count of alloarcs, the first and the third arc into first and third.
  int SilenceArcs(BsfTrans& translator, bool boundary_left, int32_t& first, int32_t& third);
  bool IsSilence(const PhoneTranslatorView& translator, int phone) const;
};

// Queues the 0-ended phone strings as add-word entries on dm, matches them
// from b (frames of labels from start) and gives each string's record
// score and status in the order given (the queue sorts its entries; a
// string without a record keeps score -32768 and status 1). The match's
// result: its record count, or its negative code (kINCOMP counts as
// success when incomplete_ok). The queue is empty afterwards.
int ScoreAddwordStrings(detailedMatch& dm, const std::vector<int16_t*>& strings, int start,
                        int frames, bndy* b, bool incomplete_ok, std::vector<int32_t>* scores,
                        std::vector<int32_t>* statuses);

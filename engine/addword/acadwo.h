#pragma once

#include <cstdint>

class BsfTrans;
class Session;

// The acoustic-only pronunciation builder: an arc search over a recorded
// word's labels. The add-word builder makes it when its task names a
// "Transition File" and gives it to the session (Session::setAcadwo); the
// session's holder deletes it. The transition scores belong to the
// builder's resolver, which outlives this object.
class Acadwo {
 public:
  static constexpr int kMaxDmList = 80;

  Acadwo() = default;
  ~Acadwo() = default;
  Acadwo(const Acadwo&) = delete;
  Acadwo& operator=(const Acadwo&) = delete;

  // Stores the settings and finds the start and end arcs from the
  // translator's silence ("DDollar-Phone") beside its boundary phone;
  // transitions holds A x A scores (p x A + q). Returns 0.
  int Init(BsfTrans* translator, const int32_t* transitions, float threshold, float tail_scale,
           int max_dm_list);
  // Releases nothing (nothing is owned); 0.
  int Free() { return 0; }
  void setSession(Session* s) { session = s; }

  Session* session = nullptr;
  const int32_t* transitions = nullptr;
  int32_t beam = 0;
  float tail_scale = 0.0f;
  int32_t start_arc = 0;
  int32_t end_arc = 0;
  int32_t max_dm_list = 1;
  int32_t arc_count = 0;

 private:
  // The arcs of the silence phone with the boundary phone on one side; the
  // count of alloarcs, the first and the third arc into first and third.
  int SilenceArcs(BsfTrans& translator, bool boundary_left, int32_t& first, int32_t& third);
};

/*
 * Sets focus moves aside while an utterance is decoded and replays them into the client table
 * afterwards. Hold_Focus_For_Speaker opens the hold, Hold_Focus_Move queues moves while it is
 * open, and Apply_Held_Focus_Moves or Forget_Held_Focus_Moves closes it. A separate pair of
 * variables decides, through Take_End_Told_Already, whether the end still has to be told.
 */
#include "decoder/dc_focus_hold.h"

#include <algorithm>
#include <vector>

#include "decoder/dc_clients.h"
#include "decoder/deco_parms.h"
#include "foundation/logfile.h"

namespace {

constexpr int kHoldTraceLevel = 1;

struct HeldMove {
  int client;
  int level;
};

bool g_holding = false;
bool g_to_pause = false;
// At most one move per client: the list stays as short as the table.
std::vector<HeldMove> g_held;
// The utterance whose speaker was told at its pause, -1 for none; and
// whether the new owner was given words of the rest since.
int g_told_at_pause = -1;
bool g_rest_heard = false;

}  // namespace

void Hold_Focus_For_Speaker(bool mic_on) {
  if (g_holding) return;
  g_holding = true;
  g_to_pause = mic_on;
  KEL_TRACE(Logfile::ENG, kHoldTraceLevel, "Focus taken: client table held for %s to the %s of uttn %d\n",
            deco_parms.request_id, mic_on ? "first end of speech" : "end", deco_parms.utterance);
}

bool Focus_Held() { return g_holding; }

bool Focus_Held_To_Pause() { return g_holding && g_to_pause; }

int Held_Focus_Owner() {
  int owner = 0;
  for (const HeldMove& m : g_held)
    if (m.level >= 0) owner = m.client;
  return owner;
}

bool Hold_Focus_Move(int client, int level) {
  if (!g_holding) return false;
  // Erasing before appending puts a client that moves again at the back: moves of 1, 2 and again 1
  // leave 2, 1.
  std::erase_if(g_held, [client](const HeldMove& m) { return m.client == client; });
  g_held.push_back({client, level});
  KEL_TRACE(Logfile::ENG, kHoldTraceLevel, "Focus move of 0x%x (%d) held to the end of uttn %d\n", client, level,
            deco_parms.utterance);
  return true;
}

void Apply_Held_Focus_Moves() {
  if (!g_holding) return;
  g_holding = false;
  g_to_pause = false;
  std::vector<HeldMove> moves;
  // The hold is over and the list empty before the loop, so a Hold_Focus_Move made while it runs
  // returns false and cannot alter the vector being walked.
  moves.swap(g_held);
  KEL_TRACE(Logfile::ENG, kHoldTraceLevel, "Applying %d held focus moves\n", static_cast<int>(moves.size()));
  for (const HeldMove& m : moves) Clients.Enable(m.client, m.level);
}

int Held_Focus_Moves() { return static_cast<int>(g_held.size()); }

void Forget_Held_Focus_Moves() {
  g_holding = false;
  g_to_pause = false;
  g_held.clear();
  g_told_at_pause = -1;
  g_rest_heard = false;
}

void Speaker_Told_At_Pause(int utterance) {
  g_told_at_pause = utterance;
  g_rest_heard = false;
}

void Words_Delivered() {
  if (g_told_at_pause >= 0) g_rest_heard = true;
}

bool Take_End_Told_Already(int utterance) {
  // Both variables are reset whatever the answer: with 7 told and no words since, asking about 8
  // gives false and still drops the record.
  const bool told = g_told_at_pause == utterance && !g_rest_heard;
  g_told_at_pause = -1;
  g_rest_heard = false;
  return told;
}

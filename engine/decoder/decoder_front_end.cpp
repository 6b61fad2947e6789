/*
 * Adapts the decoder's global state to the front end's interfaces: time charges go to dc_timP, the
 * prompt end lives in deco_parms, and rank queries look up the current session's tables afresh on
 * each call.
 */
#include "decoder/decoder_front_end.h"

#include "decoder/dc_times.h"
#include "decoder/deco_parms.h"
#include "match/rank_data.h"
#include "server/session.h"

namespace {

// Null covers no session, no rank data and data not yet initialised, so callers need one check.
const RankData* CurrentRankData() {
  const Session* s = sessionState();
  const RankData* r = s != nullptr ? s->getRankData() : nullptr;
  return r != nullptr && r->initialised() ? r : nullptr;
}

}  // namespace

void DecoderFrontEndHook::dc_timechrg(int category, int count, int table) {
  // The range check comes before the cast to the enum; other categories are dropped.
  if (dc_timP != nullptr && category >= 0 && category < Dc_Times::kCategories)
    dc_timP->dc_timechrg(static_cast<charge_timings>(category), count, table);
}

void DecoderFrontEndHook::SetPromptEndFrame(int frame) { deco_parms.prompt_end = frame; }

int DecoderFrontEndHook::PromptEndFrame() const { return deco_parms.prompt_end; }

int SessionRankTables::Ranks() const {
  const RankData* r = CurrentRankData();
  return r != nullptr ? r->Ranks() : 0;
}

float SessionRankTables::FloorProbability() const {
  const RankData* r = CurrentRankData();
  return r != nullptr ? r->FloorProbability() : 0.0f;
}

int SessionRankTables::GetProbList(int* count, const float** probabilities) const {
  const RankData* r = CurrentRankData();
  // count and probabilities are left untouched when kNoRankTables is returned.
  return r != nullptr ? r->GetProbList(count, probabilities) : kNoRankTables;
}

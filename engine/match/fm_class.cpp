/*
 * Sets up a fast match's tuning and owns the one workspace that all fast matches share.
 */
#include "match/fm_class.h"

#include "match/phone_translator_view.h"

FM_Workspace FM_Class::work_;

FM_Class::FM_Class(Resolve* resolve, PhoneTranslatorView* translator) {
  num_phones = translator != nullptr ? translator->GetPhoneNum() : 0;
  // The records must be read first, since ApplyRecord copies from them; without a resolver they
  // stay 0.
  if (resolve != nullptr) ReadSettings(*resolve);
  // Until a session asks otherwise the "Parameters" record holds.
  ApplyRecord(kParameters);
}

void FM_Class::ApplyRecord(int r) {
  Static_Path_Cutoff = static_cutoff[r];
  Dynamic_Path_Cutoff = dynamic_cutoff[r];
  Relative_Cutoff_Delta = relative_delta[r];
  Reuse_Delta = reuse_delta[r];
  penaltyScale = max_penalty[r];
  min_list_length = list_length[r];
}

FM_Class::~FM_Class() {
  delete[] work_.aw_rbs;
  work_.aw_rbs = nullptr;
}

// Both pointers lead into the shared workspace, so a later match can overwrite what they show.
int FM_Class::Get_Matched(int** cum, FM_ScoreStruct** scores) {
  *cum = work_.cum_match;
  *scores = work_.FM_Scores;
  return 0;
}

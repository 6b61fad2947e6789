/*
 * Passes cache updates, merges and resets on to the mixtures. The walks over all slots clear the
 * fetched marks first and set them as they go, because one mixture can sit in several slots and
 * would otherwise have the same words counted twice.
 */
#include "foundation/logfile.h"
#include "lm/lm_caller.h"

int LM_Caller::Adapt(int count, LmVocabulary** vocabularies, int* words, int increment,
                     int vocabulary) {
  if (count <= 0) return 0;
  if (LoggerP->Enabled(Logfile::LM, 1)) {
    KEL_TRACE(Logfile::LM, 1, "\n");
    LoggerP->Header("LM:  Updating Cache");
  }
  // A valid number adapts just its own mixture and returns that result, or 1 without one. A
  // negative number adapts them all and ignores their results.
  if (vocabulary >= 0) {
    LM_List* list = Mixture(vocabulary);
    return list == nullptr ? 1 : list->Adapt(count, nullptr, words, increment);
  }
  ClearFetched();
  for (LM_List* list : lists_) {
    if (list == nullptr || list->Fetched()) continue;
    list->SetFetched(true);
    list->Adapt(count, vocabularies, words, increment);
  }
  KEL_TRACE(Logfile::LM, 1, "\n");
  return 0;
}

int LM_Caller::Merge_Cache() {
  if (LoggerP->Enabled(Logfile::LM, 1)) {
    KEL_TRACE(Logfile::LM, 1, "\n");
    LoggerP->Header("LM:  Merge Session Cache into Personal Cache");
  }
  ClearFetched();
  for (LM_List* list : lists_) {
    if (list == nullptr || list->Fetched()) continue;
    list->SetFetched(true);
    list->Merge_Cache();
  }
  return 0;
}

int LM_Caller::Reset_Cache() {
  ClearFetched();
  for (LM_List* list : lists_) {
    if (list == nullptr || list->Fetched()) continue;
    list->SetFetched(true);
    list->Reset();
  }
  return 0;
}

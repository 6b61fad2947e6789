#pragma once

#include "server/search_hooks.h"

// The decoder's answers to the matches and the vocabularies: the client
// table (Clients), the sel pool, the search step's flush, the firm-up mark
// of deco_parms and time charges to dc_timP (none while it is null).
class DecoderSearchSide final : public SearchDecoder {
 public:
  void dc_timechrg(int category, int count) override;
  // Back to the search's sel pool.
  void dc_delete(sel* element) override;
  // The search step's flush.
  void dc_iter(int vocabulary) override;
  bool AfterFirmup() const override;
  void SetAfterFirmup(bool on) override;
  bool Decoding() const override;
  int ClientsIterate() override;
  int ClientsNext(int* aboveFocus) override;
  int ClientIsActive(int client) override;
  int ClientInitialised(int client) override;
  void UpdateGlobals(int client, int state) override;
  void SetVocState(int vocabulary, int state) override;
};

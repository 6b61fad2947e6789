/*
 * Forwards the calls of matches and vocabularies to the decoder's globals, keeping no state of its
 * own, so an answer reflects Clients, deco_parms and dc_timP at the moment of the call.
 */
#include "decoder/decoder_search_side.h"

#include "decoder/dc_clients.h"
#include "decoder/dc_iter.h"
#include "decoder/dc_search.h"
#include "decoder/dc_times.h"
#include "decoder/deco_parms.h"

void DecoderSearchSide::dc_timechrg(int category, int count) {
  if (dc_timP != nullptr && category >= 0 && category < Dc_Times::kCategories)
    dc_timP->dc_timechrg(static_cast<charge_timings>(category), count, 0);
}

// The leading :: picks the free function; without it the method would call itself. dc_iter below
// needs it too.
void DecoderSearchSide::dc_delete(sel* element) { ::dc_delete(element); }

void DecoderSearchSide::dc_iter(int vocabulary) { ::dc_iter(vocabulary); }

bool DecoderSearchSide::AfterFirmup() const { return deco_parms.after_firmup != 0; }

void DecoderSearchSide::SetAfterFirmup(bool on) { deco_parms.after_firmup = on ? 1 : 0; }

// Stopping counts as decoding, since labels are still decoded with the microphone off.
bool DecoderSearchSide::Decoding() const { return deco_parms.state != kDecoderIdle; }

int DecoderSearchSide::ClientsIterate() { return Clients.Iterate(); }

int DecoderSearchSide::ClientsNext(int* aboveFocus) {
  // A local takes the value, so callers may pass null for aboveFocus.
  int above = 0;
  const int client = Clients.Next(&above);
  if (aboveFocus != nullptr) *aboveFocus = above;
  return client;
}

int DecoderSearchSide::ClientIsActive(int client) { return Clients.Is_Active(client); }

int DecoderSearchSide::ClientInitialised(int client) { return Clients.Is_Enroll(client); }

void DecoderSearchSide::UpdateGlobals(int client, int state) { Clients.UpdateGlobals(client, state); }

void DecoderSearchSide::SetVocState(int vocabulary, int state) { Clients.SetVocState(vocabulary, state); }

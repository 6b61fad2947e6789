/*
 * Handles microphone-off requests and the closing of one client or of the whole decoder session.
 * Stopping changes just the state and request id in deco_parms and does not end the search itself.
 * Closing one client removes its vocabularies and its table entry, while closing the session also
 * releases the path arrays, the search and the graph grammars.
 */
#include "decoder/dc_direct.h"

#include <cstdio>

#include "decoder/dc_clients.h"
#include "decoder/dc_focus_hold.h"
#include "decoder/dc_log.h"
#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "foundation/logfile.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"
#include "vocab/graph_grammars.h"

namespace {

// Vocabularies the decoder session made for itself; they outlive clients.
constexpr int kSessionOwnedVocabulary = 0x4000;

}  // namespace

DC_Direct DC_Dir;

int DC_Direct::Stop_Decoding(const char* client) {
  Morvind::Sequence(Trace, 3, "DC_Direct Stop_Decoding");
  // A state other than decoding is left alone, so a repeated microphone-off does not disturb it.
  if (deco_parms.state == kDecoderDecoding) deco_parms.state = kDecoderStopping;
  // An utterance whose speaker lost the focus ends for the speaker, even
  // when the new focus client switches the microphone off.
  if (client != nullptr && !Focus_Held())
    std::snprintf(deco_parms.request_id, sizeof deco_parms.request_id, "%s", client);
  KEL_TRACE(Logfile::ENG, 1, "!MSG<-WS %s mic-off\n", client != nullptr ? client : "(null)");
  return 0;
}

int DC_Direct::Close_Session(int client) {
  Morvind::Sequence(Trace, 3, "DC_Direct Close_Session");
  KEL_TRACE(Logfile::ENG, 1, "!MSG<-WS 0x%x close\n", client);
  EngHeader("Closing a shared session");
  // Client 0 has no vocabularies removed, but its table entry is still dropped below.
  if (client != 0) {
    Vocab_List.Iterate();
    for (int n = Vocab_List.Next(client); n >= 0; n = Vocab_List.Next(client)) {
      const DC_Vocab* v = Vocab_List.Get(n);
      if (v == nullptr || v->Type(kSessionOwnedVocabulary) != 0) continue;
      KEL_TRACE(Logfile::ENG, 1, "Removing %s\n", v->Get_Id());
      Vocab_List.Drop(n);
    }
  }
  Clients.Drop(client);
  return 0;
}

int DC_Direct::Close_Session() {
  Morvind::Sequence(Trace, 3, "DC_Direct Close_Session");
  EngHeader("Closing all sessions");
  Clean_Up();
  Clients.DropAll();
  ReleasePathArrays(&dc_path_record);
  dc_delete();
  graph_grammars()->Close();
  return 0;
}

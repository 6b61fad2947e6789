#include "foundation/morvind.h"
#include "handlers/reco_back_end.h"
#include "handlers/session_objects.h"
#include "handlers/wsc_reco.h"
#include "handlers/wsc_set.h"
#include "server/clients.h"
#include "server/connection.h"
#include "server/handler_side.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/session_dir_users.h"
#include "server/session_dirs.h"
#include "server/session_pool.h"

namespace {

// The handlers' side of the client table.
class RecognizerSide final : public HandlerSide {
 public:
  void Terminate_Recognizer(int record) override { ::Terminate_Recognizer(record); }
  void End_Client_Sessions(int record) override { ::End_Client_Sessions(record); }
  void End_Unused_Sessions() override { ::End_Unused_Sessions(); }
  void Exit_Reduced_CPU_Mode(int appid, int16_t item, int value) override {
    ::Exit_Reduced_CPU_Mode(appid, item, value);
  }
};

RecognizerSide g_recognizer_side;

}  // namespace

void Terminate_Recognizer(int record) {
  Morvind::Sequence(Trace, 2, "Terminate_Recognizer");
  WsiClientRecord* client = Client_Record(record);
  if (client == nullptr) return;
  // The leaving client's session is the one that ends, whichever request
  // made another current.
  Connection* connection = client->connection;
  if (connection != nullptr && connection->getSessionState() != nullptr)
    setSessionState(connection->getSessionState());

  // The ending client's own lock, none of another's: a client that joined
  // without one releases nothing (the taker's went with the taker).
  Release_Client_Lock(client);

  RecoBackEnd& back = Reco_Back_End();
  RecoStops stops(back);
  End_Recording(RecordingEnd::kSessionEnds, stops);
  Session* session = sessionState();
  // The last client's end ends every session still open, not only the one
  // it was bound to: a language it loaded beside its first, and the first
  // one's audio session when the client was bound to the loaded one. The
  // decoder's close cleans up the current session's side of it, so each is
  // made current for its own.
  Session* audio_owner = session != nullptr && session->getinit_pap() == 0 ? session : nullptr;
  for (int32_t i = 0; audio_owner == nullptr && i < sessionPile.count(); ++i) {
    Session* s = sessionPile.getSession(i);
    if (s != nullptr && s->getinit_pap() == 0) audio_owner = s;
  }
  auto end = [&](Session* s) {
    CurrentSession ending(s);
    if (s->getinit_dec() == 0) {
      back.Decoder_Close_Session();
      Destroy_Session_Objects(s);
    }
    // The audio driver frees the front end of the session current at its close.
    if (s == audio_owner) back.Audio_Close_Session();
    s->setinit_pap(1);
    s->setinit_dec(1);
  };
  if (session != nullptr) end(session);
  for (int32_t i = 0; i < sessionPile.count(); ++i) {
    Session* s = sessionPile.getSession(i);
    if (s == nullptr || s == session || (s->getinit_dec() != 0 && s->getinit_pap() != 0)) continue;
    end(s);
    CurrentSession ending(s);
    if (!Directory_In_Use(*s, client)) Release_Recognition_Session();
  }
  wsi_status.recognizer_initialised = 0;
  wsi_current.reco_session_used = 0;
  // A dropped client's data stays; an empty directory is no data.
  if (session != nullptr && !Directory_In_Use(*session, client)) Release_Recognition_Session();
}

void Install_Recognizer_Side(bool install) {
  static HandlerSide* replaced = nullptr;
  if (install) {
    HandlerSide* previous = InstallHandlerSide(&g_recognizer_side);
    if (previous != &g_recognizer_side) replaced = previous;
  } else if (HandlerSide* current = InstallHandlerSide(replaced); current != &g_recognizer_side) {
    InstallHandlerSide(current);  // another side came after: it stays
  }
}

#include <algorithm>
#include <vector>

#include "foundation/logfile.h"
#include "foundation/morvind.h"
#include "handlers/handler_frame.h"
#include "handlers/reco_back_end.h"
#include "handlers/session_objects.h"
#include "handlers/wsc_reco.h"
#include "server/clients.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/session_dir_users.h"
#include "server/session_dirs.h"
#include "server/session_pool.h"
#include "server/utterance_in_flight.h"

namespace {

bool Open(const Session* s) { return s->getinit_dec() == 0 || s->getinit_pap() == 0; }

// A decoder session another live client than leaving still takes part in.
bool DecoderStillUsed(const WsiClientRecord* leaving) {
  for (int32_t i = 0; i < sessionPile.count(); ++i) {
    const Session* s = sessionPile.getSession(i);
    if (s != nullptr && s->getinit_dec() == 0 && Session_Used_By_Others(*s, leaving)) return true;
  }
  return false;
}

}  // namespace

void End_Client_Sessions(int record) {
  Morvind::Sequence(Trace, 2, "End_Client_Sessions");
  WsiClientRecord* client = Client_Record(record);
  if (client == nullptr) return;
  std::vector<Session*> ending;
  auto consider = [&](Session* s) {
    if (s != nullptr && Open(s) && !Session_Used_By_Others(*s, client) &&
        std::find(ending.begin(), ending.end(), s) == ending.end())
      ending.push_back(s);
  };
  consider(Bound_Session(client));
  for (Session* s : client->sessions_used) consider(s);

  RecoBackEnd& back = Reco_Back_End();
  for (Session* s : ending) {
    CurrentSession own(s);
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s %s\n",
              "Ending a session left alone:", TextOrEmpty(s->getUserId()),
              TextOrEmpty(s->getEnrollId()), TextOrEmpty(s->getTaskId()));
    if (s->getinit_dec() == 0) {
      back.Decoder_End_Session();
      Destroy_Session_Objects(s);
      s->setinit_dec(1);
    }
    if (!Directory_In_Use(*s, client)) Release_Recognition_Session();
  }
  // The audio side is the engine's one: a session sharing it (a language
  // loaded beside the one that opened it) still records through it, so it
  // closes, with its opener current, once no decoder session is used.
  if (ending.empty() || DecoderStillUsed(client)) return;
  for (int32_t i = 0; i < sessionPile.count(); ++i) {
    Session* s = sessionPile.getSession(i);
    if (s == nullptr || s->getinit_pap() != 0 || Session_Used_By_Others(*s, client)) continue;
    CurrentSession own(s);
    back.Audio_Close_Session();
    s->setinit_pap(1);
  }
}

int End_Unused_Sessions() {
  std::vector<Session*> ended;
  for (int32_t i = 0; i < sessionPile.count(); ++i) {
    Session* s = sessionPile.getSession(i);
    if (s == nullptr || Session_In_Use(*s)) continue;
    // Its speaker data share the decoder's one search stack: they go once
    // nothing decodes.
    if (s->getSpeakerCount() != 0 && (wsi_current.decoding_busy != 0 || Utterance_In_Flight()))
      continue;
    ended.push_back(s);
  }
  for (Session* s : ended) {
    KEL_TRACE(Logfile::ENG, 2, "    %-24s %s %s %s\n",
              "Session ended:", TextOrEmpty(s->getUserId()), TextOrEmpty(s->getEnrollId()),
              TextOrEmpty(s->getTaskId()));
    {
      // The work's own session, not whichever one a request left current.
      CurrentSession own(s);
      // What an ended decoder session keeps for a reopening of the same ids
      // goes with it: the next session of these ids loads afresh.
      while (!s->getProtData().ProtAcousticId.empty()) s->unloadProtData(1);
      Destroy_Session_Objects(s);
      delete s->setLabel_Source(nullptr);
    }
    sessionPile.forgetSession(s);
  }
  if (!ended.empty())
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %d\n", "Pooled sessions:", sessionPile.count());
  return static_cast<int>(ended.size());
}

// Opening and ending the decoder session of the current Session.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/pap_direct.h"
#include "decoder/dc_clients.h"
#include "decoder/dc_control_internal.h"
#include "decoder/dc_direct.h"
#include "decoder/dc_firmup.h"
#include "decoder/dc_focus_hold.h"
#include "decoder/dc_log.h"
#include "decoder/dc_search.h"
#include "decoder/dc_speaker_data.h"
#include "decoder/dc_times.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_settings.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/resolve.h"
#include "lm/lm_caller.h"
#include "protocol/tq_scratch.h"
#include "protocol/word_records.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"
#include "vocab/bsi_direct.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"
#include "vocab/topic_class.h"

namespace {

constexpr int kClientFlagMask = 0xff;
constexpr int kSkipPools = 0x1000;  // Initialize flag: no personal, temporary or path pools
constexpr int kSilenceVocabType = 0x4102;
constexpr uint32_t kMumbleWordFlags = 0x20000000u;
constexpr uint32_t kSilenceWordFlags = 0xD0000000u;
constexpr int kOpenRejectionLevel = 5;
constexpr int kInitialRejectionThreshold = 50;
constexpr int kInitialPaths = 20;

// The silence vocabulary of continuous speech: a mumble word and the
// inter-phrase silence word, owned by client. 0 (also when it has no
// words) or -1; a failed definition leaves no vocabulary.
int DefineSilenceVocabulary(Session& session, DecoderSettings& settings, int client) {
  Resolve* parameters = session.getResolve();
  const char* silence = settings.interword_silence.c_str();
  int mumble = 1;
  if (parameters != nullptr) {
    parameters->Parameter("DC-Interphrase-Silence", silence, settings.interword_silence.c_str());
    parameters->Parameter("DC-Interphrase-Mumble", mumble, 1, INT32_MIN, INT32_MAX);
  }
  const std::string word = silence != nullptr ? silence : "";
  std::vector<_TQ_VOCWORD> words;
  // The mumble word goes first: an empty first record gives word 0 its flags.
  if (mumble != 0) words.push_back(_TQ_VOCWORD{kMumbleWordFlags, 0, ""});
  if (!word.empty() && word[0] != ' ')
    words.push_back(_TQ_VOCWORD{kSilenceWordFlags, static_cast<int16_t>(word.size()), word.c_str()});
  if (words.empty()) return 0;

  auto* v = new DC_Vocab("", kSilenceVocabType);
  const int slot = Vocab_List.Add(v, client);
  if (slot < 0) {
    delete v;
    return -1;
  }
  session.setsilvoc(slot);
  int missing = 0;
  _TQ_VOCWORD* rejected = nullptr;
  const int rc = v->DefineCommand(static_cast<int>(words.size()), words.data(), &missing, &rejected);
  if (rejected != nullptr) tq_delete(rejected);
  if (rc == 0 && missing == 0) return 0;
  Vocab_List.Drop(slot);
  session.setsilvoc(-1);
  LogMessage(KDZAE0071W, "DC_Direct::Initialize",
             "Failed to define vocabulary for silence word %s. Baseform may be missing or empty.", AsText(word.c_str()));
  KEL_TRACE(Logfile::ENG, 1, ">>> Baseform for word %s may be missing or empty\n", word.c_str());
  return -1;
}

}  // namespace

int DC_Direct::Initialize(const char* id, int share, int flags) {
  Morvind::Sequence(Trace, 3, "DC_Direct Initialize");
  Session* session = sessionState();
  const int client = Clients.AppId(id);
  EngHeader(share == 0 ? "DC: New Session" : share > 0 ? "DC: Shared Session" : "DC: Recycled Session");
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", "Session-Id", id != nullptr ? id : "");
  if (session == nullptr) return -1;

  if (share != 0) {
    if (session->getinit_dec() == 1) {
      KEL_TRACE(Logfile::ENG, 1, " >>> Not inited!\n");
      return -1;
    }
    LM.SetRecoParms(session->getRecoParms());
    if (share < 0) {
      DC_Vocab* text = Vocab_List.Find("text", 0, 0);
      TopicClass* topics = session->getTopicClass();
      if (text != nullptr && topics != nullptr && topics->setTopics(text) < 0) return -1;
    }
    return Clients.Add(client, flags & kClientFlagMask);
  }

  if (session->getinit_dec() == 0) {
    KEL_TRACE(Logfile::ENG, 1, " >>> Already inited!\n");
    return -1;
  }
  CloseResultFiles();
  if (dc_path_record.paths == nullptr) ReservePaths(&dc_path_record, kInitialPaths);
  deco_parms.stack_head = nullptr;
  deco_parms.base_stack = nullptr;
  deco_parms.utterance = 0;
  deco_parms.path_mark = 0;
  deco_parms.rejection_threshold = kInitialRejectionThreshold;
  if (dc_timP != nullptr) dc_timP->dc_times(1, 0);
  std::snprintf(deco_parms.request_id, sizeof deco_parms.request_id, "%s", id != nullptr ? id : "");
  const char* path = session->getSessionPath();
  const char* prefix = session->getSessionPrefix();
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s/%s\n", "Session-Prefix", path != nullptr ? path : "",
            prefix != nullptr ? prefix : "");

  if (InitTask((flags & kSkipPools) != 0 ? 0 : 1) != 0) {
    Clean_Up();
    return -1;
  }
  session->setinit_dec(0);
  // The language models decide by the session's settings (continuous
  // speech, the model weight) from its first vocabulary on.
  LM.SetRecoParms(session->getRecoParms());
  deco_parms.state = kDecoderIdle;
  DecoderSettings* settings = CurrentDecoderSettings();
  if (settings != nullptr) settings->rejection_level = kOpenRejectionLevel;
  session->setsilvoc(-1);
  if (settings != nullptr && settings->continuous_speech != 0 &&
      DefineSilenceVocabulary(*session, *settings, client) != 0)
    return -1;

  dc_context = ctext{};
  dc_context.word = dc_context.word0 = LM.Sent_Bndy(0);
  if (session->getAudioSource() != nullptr && Clients.Add(client, flags & kClientFlagMask) != 0) return -1;
  session->setattn_vocab(-1);
  session->setattn_optional(1);
  // A language opened beside a running one: every client keeps its own
  // enable states of its vocabularies, as of the first language's.
  for (int n = 0; n < DC_Vocab_List::kCapacity; ++n) {
    const DC_Vocab* v = Vocab_List.Get(n);
    if (v != nullptr && v->SessionState() == session) Clients.Keep(n);
  }
  return 0;
}

void DC_Direct::Clean_Up() {
  Session* session = sessionState();
  if (session != nullptr && session->getinit_dec() == 0) {
    for (const sync_event* e = deco_parms.events; e != nullptr; e = e->next)
      KEL_TRACE(Logfile::ENG, 1, "ORPHAN EVENT: id %d  uttno %d  time %d  halt %d\n", e->id, e->utterance, e->time,
                e->halt);
    FreeSyncEvents();
    dc_free(nullptr);
    if (dc_timP != nullptr && LoggerP->Enabled(Logfile::ENG, 2)) dc_timP->dc_timeprt(-1, FramesPerSecond(*session));
  }
  if (session != nullptr) session->setinit_dec(1);
  LM.SetRecoParms(nullptr);
  DropExcludePhrases();
  deco_parms.state = kDecoderIdle;
  // The utterance ends here unfinished; the moves it held go through
  // while the vocabularies are still there.
  Apply_Held_Focus_Moves();
  control_internal::SetDecodingSession(nullptr);
  PAP_Dir.Disable_Alerts();
  if (deco_parms.request_id[0] != '\0') {
    KEL_TRACE(Logfile::ENG, 1, "    Ending session %s\n", deco_parms.request_id);
    deco_parms.request_id[0] = '\0';
  }
  if (session != nullptr) {
    if (BSI_Direct* bsi = session->setBSI_Dir(nullptr)) {
      bsi->Close_Session();
      delete bsi;
    }
  }
  Vocab_List.Cleanup();
  if (session != nullptr) {
    // An enrollment counted a use for each further load (its static
    // vocabularies, the vocabularies it defined): all of them end here, so
    // the data stay with no use and the next open of the session reloads
    // them for its new baseform collection.
    const int uses = std::max(session->getProtData().ProtUsers, 1);
    for (int i = 0; i < uses; ++i) session->unloadProtData(0);
    KEL_TRACE(Logfile::ENG, 1, "Deleting pool\n");
    delete session->setBaseformCloud(nullptr);
  }
  CloseResultFiles();
  EngHeader("Session ended");
  LoggerP->Flush();
}

void DC_Direct::End_Session() {
  Session* session = sessionState();
  if (session == nullptr || session->getinit_dec() != 0) return;
  EngHeader("Ending one session");
  for (int n = 0; n < DC_Vocab_List::kCapacity; ++n) {
    const DC_Vocab* v = Vocab_List.Get(n);
    if (v == nullptr || v->SessionState() != session) continue;
    Vocab_List.Drop(n);
    Clients.Forget(n);
  }
  if (TopicClass* topics = session->getTopicClass()) topics->Clear();
  if (BSI_Direct* bsi = session->setBSI_Dir(nullptr)) {
    bsi->Close_Session();
    delete bsi;
  }
  const int uses = std::max(session->getProtData().ProtUsers, 1);
  for (int i = 0; i < uses; ++i) session->unloadProtData(0);
  delete session->setBaseformCloud(nullptr);
  if (control_internal::DecodingSession() == session) control_internal::SetDecodingSession(nullptr);
  session->setinit_dec(1);
  LoggerP->Flush();
}

int DC_Direct::Enable_Session(int client, int level) {
  Morvind::Sequence(Trace, 3, "DC_Direct Enable_Session");
  if (Hold_Focus_Move(client, level)) return 0;
  return Clients.Enable(client, level);
}

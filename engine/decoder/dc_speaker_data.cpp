/*
 * Loads and releases the acoustic model data of a session: translator, rank tables, settings and
 * the two matches, all held in its ProtDataRecord. A non-empty ProtAcousticId marks the record as
 * loaded, and ProtUsers decides when an unload really frees it. Loading builds each part on the
 * ones before it, and unloading takes the matches down before what they were made over. A failed
 * load goes through the same unload path.
 */
#include "decoder/dc_speaker_data.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "decoder/dc_log.h"
#include "decoder/dc_search.h"
#include "decoder/decoder_settings.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/morvind.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "foundation/sysvars.h"
#include "frontend/sig_pro.h"
#include "lm/lm_caller.h"
#include "match/detailed_match.h"
#include "match/fm_class.h"
#include "match/rank_data.h"
#include "server/session.h"
#include "userdata/enrollid.h"
#include "userdata/id_check.h"
#include "vocab/bsf_cloud.h"
#include "vocab/bsf_trans.h"

namespace {

constexpr char kLoadRoutine[] = "Omba::Load";
constexpr char kPrivateParameters[] = "Private-Parameters-File";
// The resolver keeps what File loads: the rank tables may lie in a
// package entry it maps.
constexpr int kSpeakerResolverSlots = 6;
constexpr int kSpeakerResolverKeep = 6;

// First five characters of the session's language and alphabet.
std::string LanguageKey(const Session& session) {
  // A shorter name is used whole and a null one gives an empty key.
  const char* la = session.getLangAlpha();
  return std::string(la != nullptr ? la : "").substr(0, 5);
}

// The configured private parameters file when it can be read, else empty.
std::string PrivateParameters(const Session& session) {
  const char* cfg = getreg("SPCH_CFG");
  if (cfg == nullptr || *cfg == '\0') return {};
  Stanza config;
  if (config.open(cfg, kStanzaReadOnly) != 0) return {};
  const char* file = config.Get(LanguageKey(session).c_str(), kPrivateParameters);
  // The path is copied before the stanza file is closed, so it does not depend on storage the
  // closed file may have held.
  std::string path = file != nullptr ? file : "";
  config.close();
  if (path.empty() || ::access(path.c_str(), R_OK) != 0) return {};
  return path;
}

// Null when the session has no label source or one of another type; callers have to test for it.
SigPro* LabelSourceOf(Session& session) {
  return dynamic_cast<SigPro*>(session.getLabel_Source());
}

// Fails a load: the block (use count 0) goes again.
int FailLoad(Session& session, int defer) {
  // Works because the count is still 0 during a load: the unload takes it to -1, which frees
  // everything built so far.
  UnloadProtData(session, defer);
  return -3;
}

// An enrollment at a rate its model has no prototypes for still loads the
// model's (the resolver falls back to them), so the session runs at the
// model's rate, not the one the enrollment lists: the trace stream says so.
void NoteForeignRate(const Session& session, const char* aid, const std::string& aid_file,
                     int rate) {
  Stanza model("Omba");
  if (model.open(aid_file.c_str(), kStanzaReadOnly) != 0) return;
  std::string rates;
  for (int i = 0; i < model.Num_Stanzas(); ++i) {
    const char* stanza = model.Stanza_Name(i);
    if (stanza == nullptr || std::strncmp(stanza, "Prototypes", 10) != 0) continue;
    const char* value = model.Get(i, "PCMrate");
    if (value == nullptr || *value == '\0') continue;
    // One prototype stanza at the session's rate is enough, and nothing is reported. At rate 16,
    // stanzas for 8 and 11 are listed as "8, 11".
    if (std::atoi(value) == rate) return;
    rates += (rates.empty() ? "" : ", ") + std::string(value);
  }
  if (rates.empty()) return;
  LoggerP->Print(
      "Omba: enrollment '%s' of user '%s' is at %d kHz, a rate model '%s' has no "
      "prototypes for; the session runs at the model's %s kHz",
      session.getEnrollId() ? session.getEnrollId() : "",
      session.getUserId() ? session.getUserId() : "", rate, aid, rates.c_str());
  LoggerP->Flush();
}

}  // namespace

// Returns 0 on success, -1 when there is no acoustic id or a different one is already loaded, and
// -3 when the load itself fails.
int LoadProtData(Session& session, int defer, const char* enrollment_file) {
  const char* aid = session.getAcousticId();
  if (aid == nullptr || *aid == '\0') return -1;
  ProtDataRecord& prot = session.getProtData();
  if (!prot.ProtAcousticId.empty()) {
    if (prot.ProtAcousticId != aid) return -1;
    // A recognition session shares its one use among its loads.
    if (session.isEnrollment() != 0) {
      KEL_TRACE(Logfile::ENG, 1, "    >>%s aid %s (%d) already loaded with %d other users\n", " enroll", aid, 0,
                prot.ProtUsers);
      // Each further enrollment load adds a use, so each needs an unload of its own.
      ++prot.ProtUsers;
    }
    return 0;
  }
  // The id becomes a file name below the models directory.
  if (!userdata::IsValidId(aid)) {
    LogMessage(KDZAE0004W, kLoadRoutine, "Failed to open file '%s'.", AsFileName(aid));
    return -3;
  }

  EngHeader("Omba: Loading Front-End data", 2);
  // The enrollment file is asked only when the session has no rate yet; if the query fails, the
  // rate stays 0.
  if (session.getSamplingRate() == 0 && enrollment_file != nullptr) {
    Enrollid enrollment;
    int16_t rate = 0;
    if (enrollment.Query_SamplingRate(enrollment_file, &rate) == 0) session.setSamplingRate(rate);
  }
  const int rate = session.getSamplingRate();
  // For an id "abc" at rate 16 the prototype id is "abc16", and the resolver qualifier is "16", or
  // "16Enroll" for an enrollment.
  const std::string prot_id = std::string(aid) + std::to_string(rate);
  const std::string qualifier = std::to_string(rate) + (session.isEnrollment() != 0 ? "Enroll" : "");
  const char* ro = sysvget(SPCH_RO);
  const std::string aid_file = std::string(ro) + "/langs/" + LanguageKey(session) + "/models/" + aid + ".aid";
  KEL_TRACE(Logfile::ENG, 1, "    %s (%s)\t\t%s\n", aid, qualifier.c_str(), aid_file.c_str());
  NoteForeignRate(session, aid, aid_file, rate);

  // The record is marked as loaded with a count of 0 before anything can fail, because
  // UnloadProtData ignores a record without an acoustic id.
  prot.ProtUsers = 0;
  prot.ProtAcousticId = aid;
  prot.ProtId = prot_id;
  auto* trans = new BsfTrans(&session);
  prot.ProtBsfTrans = trans;
  prot.RankData = new RankData();
  prot.Resolve = new Resolve("Parameters", kSpeakerResolverSlots, kSpeakerResolverKeep);
  auto* settings = new DecoderSettings();
  prot.RecoParms = settings;
  // Cleared before DC_Speaker_Initialize, which deletes whatever these two pointers hold.
  prot.FM = nullptr;
  prot.DM = nullptr;
  if (BsfCloud* cloud = session.getBaseformCloud()) cloud->setBsfTrans(trans);

  const std::string private_file = PrivateParameters(session);
  if (prot.Resolve->open(aid_file.c_str(), kStanzaReadOnly, qualifier.c_str()) != 0) {
    LogMessage(KDZAE0004W, kLoadRoutine, "Failed to open file '%s'.", AsFileName(aid_file.c_str()));
    return FailLoad(session, defer);
  }
  // Opened in the same resolver after the model file. Having no private file is fine, but one that
  // was found and does not open fails the load.
  if (!private_file.empty() && prot.Resolve->open(private_file.c_str(), kStanzaReadOnly, qualifier.c_str()) != 0) {
    LogMessage(KDZAE0004W, kLoadRoutine, "Failed to open file '%s'.", AsFileName(private_file.c_str()));
    return FailLoad(session, defer);
  }

  // The order matters: the rank tables are initialised over the translator, and the matches are
  // then created from both.
  if (trans->Initialize(&session, *prot.Resolve, aid_file.c_str()) != 0) return FailLoad(session, defer);
  if (prot.RankData->Init(trans, prot.Resolve) != 0) return FailLoad(session, defer);
  if (DC_Speaker_Initialize(session, *settings, prot.Resolve, session.isEnrollment(), prot.FM, prot.DM) != 0)
    return FailLoad(session, defer);
  // A defer of 1 leaves the prototypes for later. Otherwise a session without a SigPro label
  // source cannot be loaded.
  if (defer != 1) {
    SigPro* source = LabelSourceOf(session);
    if (source == nullptr || source->Load_Prototypes(prot.ProtId.c_str()) != 0) return FailLoad(session, defer);
  }

  // The count becomes 1 only once nothing can fail any more; before this, FailLoad relies on it
  // being 0.
  prot.ProtUsers = 1;
  // Only a defer of 0 drops the resolver here; otherwise it stays in the record until the unload.
  if (defer == 0) {
    delete prot.Resolve;
    prot.Resolve = nullptr;
  } else {
    KEL_TRACE(Logfile::ENG, 1, "    --- AP prototypes will be loaded later\n\n");
  }
  return 0;
}

void UnloadProtData(Session& session, int defer) {
  ProtDataRecord& prot = session.getProtData();
  if (prot.ProtAcousticId.empty()) return;
  // The data outlive their last use: with a count of 1, the first unload leaves 0 and keeps them,
  // and the second reaches -1 and frees them.
  if (--prot.ProtUsers >= 0) return;
  if (defer == 0) {
    if (SigPro* source = LabelSourceOf(session)) source->Load_Prototypes(nullptr);
  }
  // The matches go first: they were made over the translator and the
  // rank tables.
  DC_Speaker_Close(session);
  delete prot.RankData;
  prot.RankData = nullptr;
  delete prot.Resolve;
  prot.Resolve = nullptr;
  // The language models never keep settings that are gone.
  if (LM.RecoParms() == prot.RecoParms) LM.SetRecoParms(nullptr);
  delete prot.RecoParms;
  prot.RecoParms = nullptr;
  prot.ProtAcousticId.clear();
  prot.ProtId.clear();
  // The cloud is detached only if it still refers to this translator, and before the translator is
  // deleted, so it keeps no dangling pointer.
  if (BsfCloud* cloud = session.getBaseformCloud(); cloud != nullptr && cloud->getBsfTrans() == prot.ProtBsfTrans)
    cloud->setBsfTrans(nullptr);
  delete prot.ProtBsfTrans;
  prot.ProtBsfTrans = nullptr;
  prot.ProtUsers = 0;
}

// Frees the data whatever the use count: setting it to 0 makes the single unload below reach -1.
// Passing 1 leaves the label source's prototypes alone.
void ReleaseProtData(Session& session) {
  ProtDataRecord& prot = session.getProtData();
  if (prot.ProtAcousticId.empty()) return;
  prot.ProtUsers = 0;
  UnloadProtData(session, 1);
}

// Deletes the matches that DC_Speaker_Initialize made. With a speaker count of 0 it does nothing,
// so a load that failed earlier can still pass through here.
int DC_Speaker_Close(Session& session) {
  if (session.getSpeakerCount() == 0) return 0;
  dc_free(nullptr);
  ProtDataRecord& prot = session.getProtData();
  delete prot.FM;
  prot.FM = nullptr;
  delete prot.DM;
  prot.DM = nullptr;
  session.countSpeakerClose();
  return 0;
}

// A sample rate of 16000 with 160 samples per frame gives 100. Without a SigPro source or a
// positive frame size the result is 0, so callers must not divide by it unchecked.
float FramesPerSecond(Session& session) {
  SigPro* source = LabelSourceOf(session);
  if (source == nullptr) return 0.0f;
  int rate = 0;
  int samples = 0;
  source->Query_sample_rate(&rate);
  source->Query_samples_per_frame(&samples);
  return samples > 0 ? static_cast<float>(rate) / static_cast<float>(samples) : 0.0f;
}

// The leading :: picks the free function; without it the member would call itself.
int DecoderSessionData::LoadProtData(Session& session, int deferred, const char* path) {
  return ::LoadProtData(session, deferred, path);
}

void DecoderSessionData::UnloadProtData(Session& session, int deferred) {
  ::UnloadProtData(session, deferred);
}

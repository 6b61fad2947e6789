/*
 * Sets up, resets and tears down a session's online speaker adaptation. saveFileNamesForMllr comes
 * first: it reads the settings and paths and picks the adaptation type, without which both
 * initialize methods fail. These then build a secondary model, one batch estimator that scores
 * with it and, if asked for, a stochastic one. A failed build switches adaptation off, so the
 * session goes on unadapted. Methods that change the mode or the pending words finish with
 * SyncHandOff, which publishes what the decoder must keep.
 */
#include "adapt/trainer.h"

#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "adapt/matrix_util.h"
#include "adapt/trainer_files.h"
#include "decoder/decoder_settings.h"
#include "foundation/logfile.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "foundation/sysvars.h"
#include "frontend/label_buffer.h"
#include "frontend/rlabel.h"
#include "server/session.h"
#include "userdata/enrollid.h"
#include "vocab/bsf_cloud.h"

namespace adapt {

namespace {

// One above the smallest 32-bit value, so the range is symmetric and either bound can be negated
// without overflow.
constexpr int kIntMin = -2147483647;
constexpr int kIntMax = 2147483647;

// Passing null to a %s format or to the std::string constructor is undefined, so optional C
// strings go through here first.
const char* Safe(const char* s) { return s != nullptr ? s : ""; }

// The empty test comes first because back() on an empty string is undefined; an empty path
// therefore counts as a file.
bool EndsInBracket(const std::string& path) { return !path.empty() && path.back() == ']'; }

// The path fields hold at most Resolve::kPathSize - 1 characters.
std::string Bounded(std::string s) {
  // A string of exactly kPathSize characters loses one, which leaves room for the terminating null
  // in a buffer of that size; one character less passes unchanged.
  if (s.size() >= static_cast<std::size_t>(Resolve::kPathSize))
    s.resize(static_cast<std::size_t>(Resolve::kPathSize) - 1);
  return s;
}

// A null dir gives a path directly under the root, such as "/mllr0"; name must not be null.
std::string Joined(const char* dir, const char* name) {
  return Bounded(std::string(Safe(dir)) + "/" + name);
}

// Selects a stanza for a few look-ups and puts the previous one back.
class StanzaScope {
 public:
  StanzaScope(Resolve* r, const char* stanza) : r_(r) {
    if (r_ == nullptr) return;
    // The name is copied before SetStanza runs, so the scope does not depend on a pointer that the
    // switch might change.
    if (const char* s = r_->GetStanza()) previous_ = s;
    r_->SetStanza(stanza);
  }
  // Restoring in the destructor covers the early returns taken inside a scope, as in
  // saveFileNamesForMllr and LoadEntry.
  ~StanzaScope() {
    if (r_ != nullptr) r_->SetStanza(previous_.c_str());
  }
  // A copy would put the previous stanza back a second time, possibly in the middle of another
  // scope.
  StanzaScope(const StanzaScope&) = delete;
  StanzaScope& operator=(const StanzaScope&) = delete;

 private:
  Resolve* r_;
  std::string previous_;
};

void EngLine(const char* routine, const char* text) {
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", routine, text);
}

DecoderSettings* SettingsOf(Session* s) {
  // The cast gives null when the session's parameters are of another type, and callers then fall
  // back to zero settings.
  return s != nullptr ? dynamic_cast<DecoderSettings*>(s->getRecoParms()) : nullptr;
}

}  // namespace

Trainer::Trainer() {
  Morvind::Sequence(Trace, 3, "Trainer Constructor");
  session = sessionState();
  init_pending = kReleased;
  SyncHandOff();
  KEL_TRACE(Logfile::TRN, 1, "    %-24s %s.\n", "Trainer::Trainer", "Entered constructor");
}

Trainer::~Trainer() {
  KEL_TRACE(Logfile::TRN, 1, "    %-24s %s.\n", "Trainer::~Trainer", "Entered destructor");
  Morvind::Sequence(Trace, 3, "Trainer Destructor");
  // The estimators score with the model.
  stochFmllr.reset();
  fmaplr.reset();
  fmllr.reset();
  secModel.reset();
}

// This and the next three accessors ask the session on each call instead of caching, and give null
// without a session, so callers must check the result.
Resolve* Trainer::resolver() const { return session != nullptr ? session->getResolve() : nullptr; }

labelBuffer* Trainer::labels() const {
  return session != nullptr ? static_cast<labelBuffer*>(session->getlabelBuf()) : nullptr;
}

detailedMatch* Trainer::match() const { return session != nullptr ? session->getDM() : nullptr; }

BsfCloud* Trainer::cloud() const {
  return session != nullptr ? session->getBaseformCloud() : nullptr;
}

// The decoder keeps the labels of the pending phrase's words.
void Trainer::SyncHandOff() {
  // Without adaptation or a pending phrase, oldest_frame is INT32_MAX and holds nothing back. With
  // a recorded first word it is that word's start. When startBsfIndex points past the last record,
  // the phrase has no word yet and begins right after the last one: lastEndTime 340 gives 341.
  active = mode != kOff ? 1 : 0;
  if (active == 0 || startBsfIndex < 0)
    oldest_frame = INT32_MAX;
  else if (startBsfIndex < baseforms.size())
    oldest_frame = baseforms[startBsfIndex].startTime;
  else
    oldest_frame = lastEndTime + 1;
}

// Must run before either initialize, since it is what moves adaptationType and mode away from off.
// Settings come from the "Parameters" stanza and paths from "Files", with defaults under data_dir
// for the four model paths.
void Trainer::saveFileNamesForMllr(const char* uid, const char* eid, int cluster_,
                                   const char* data_dir, const char* rlbq_name, const char* protid,
                                   const char* suffix) {
  KEL_TRACE(Logfile::TRN, 1,
            "uid %s, eid %s, cluster %d, data_dir %s, rlbq_name %s, protid %s, suffix %s\n",
            Safe(uid), Safe(eid), cluster_, Safe(data_dir), Safe(rlbq_name), Safe(protid),
            Safe(suffix));
  Resolve* r = resolver();
  {
    StanzaScope scope(r, "Parameters");
    const char* type = "off";
    // Without a resolver the type stays "off" and the numeric settings keep the values they had.
    if (r != nullptr) {
      r->Parameter("Trainer_Adaptation_Type", type, "off");
      r->Parameter("Trainer_Use_Stochastic_Gradient", useStochastic, 1, kIntMin, kIntMax);
      r->Parameter("Trainer_Stochastic_Switch_Frame_Threshold", switchThreshold, 0, kIntMin,
                   kIntMax);
      r->Parameter("Trainer_Stoch_Update_size", stochUpdateSize, 25, kIntMin, kIntMax);
      r->Parameter("Trainer_Stoch_Scale", stochScale, 4e-05, -DBL_MAX, DBL_MAX);
      r->Parameter("Trainer_Stoch_Res_Fac", stochResFac, 0.9, -DBL_MAX, DBL_MAX);
      r->Parameter("Trainer_FMLLR_Max_Iter", maxIter, 2, kIntMin, kIntMax);
      r->Parameter("Trainer_Online_Preconditioner", onlinePreconditioner, 1, kIntMin, kIntMax);
    }
    // Folding every other value to "off" also guarantees the fit below: "fmaplr" takes seven bytes
    // with its null, and adaptationType has eight.
    if (type == nullptr || (std::strcmp(type, "fmllr") != 0 && std::strcmp(type, "fmaplr") != 0))
      type = "off";
    std::snprintf(adaptationType, sizeof adaptationType, "%s", type);
    mode = std::strcmp(adaptationType, "off") != 0 ? kFeatureTransform : kOff;
  }

  // A second call must not inherit paths from the first; the two map paths in particular are
  // assigned only when something is found for them.
  cpmapPath.clear();
  reverseMapPath.clear();
  priorStatsPath.clear();
  priorDistributionPath.clear();
  secondaryModelPath.clear();
  preconditionerPath.clear();
  {
    StanzaScope scope(r, "Files");
    auto file = [&](const char* tag) -> const char* {
      return r != nullptr ? r->File(tag, true) : nullptr;
    };
    if (const char* p = file("CPMAP-File")) cpmapPath = Bounded(p);
    if (const char* p = file("Reverse-Map-File")) reverseMapPath = Bounded(p);
    // Each look-up that finds nothing falls back to a fixed name in data_dir: with data_dir "/d"
    // the prior statistics become "/d/mllr0". The result is stored before p is reused for the next
    // tag.
    const char* p = file("MLLR-Prior-Stats");
    priorStatsPath = p != nullptr ? Bounded(p) : Joined(data_dir, "mllr0");
    p = file("MLLR-Prior-Distribution");
    priorDistributionPath = p != nullptr ? Bounded(p) : Joined(data_dir, "mllr_prior");
    p = file("MLLR-Secondary-model");
    secondaryModelPath = p != nullptr ? Bounded(p) : Joined(data_dir, "mllr_secondary_model");
    p = file("MLLR-Stoch-Preconditioner");
    preconditionerPath = p != nullptr ? Bounded(p) : Joined(data_dir, "mllr_preconditioner");
    // With both maps configured nothing is left to derive. If either is absent, the code goes on
    // to the enrolment parameters and builds the reverse map path from the arguments.
    if (!cpmapPath.empty() && !reverseMapPath.empty()) {
      KEL_TRACE(Logfile::TRN, 1, "    %-24s %s: %s, %s.\n", "Trainer::saveFileNamesForMllr",
                "Saved file names for MLLR", cpmapPath.c_str(), reverseMapPath.c_str());
      SyncHandOff();
      return;
    }
    if (const char* enroll_parameters = file("Enroll-Parameters")) {
      Stanza params("training params file");
      if (params.open(enroll_parameters, kStanzaReadOnly) == 0) {
        const char* value = params.Get("Script", "Leaf To Prototype Map");
        // Expands a leading $SPCH_RO by hand and keeps everything from the first slash: with the
        // variable set to "/ro", "$SPCH_RO/maps/x" becomes "/ro/maps/x". A value with another
        // beginning leaves cpmapPath as it is.
        if (value != nullptr && std::strncmp(value, "$SPCH_RO", 8) == 0) {
          const char* slash = std::strchr(value, '/');
          cpmapPath =
              Bounded(std::string(Safe(sysvget(SPCH_RO))) + (slash != nullptr ? slash : ""));
        }
        params.close();
      }
    }
  }
  char text[Resolve::kPathSize];
  // A negative cluster leaves the number out. For "/d", "lab" and suffix "1", cluster -1 gives
  // "/d/lab.r1" and cluster 2 gives "/d/lab2.r1".
  if (cluster_ < 0)
    std::snprintf(text, sizeof text, "%s/%s.r%s", Safe(data_dir), Safe(rlbq_name), Safe(suffix));
  else
    std::snprintf(text, sizeof text, "%s/%s%d.r%s", Safe(data_dir), Safe(rlbq_name), cluster_,
                  Safe(suffix));
  reverseMapPath = text;
  KEL_TRACE(Logfile::TRN, 1, "    %-24s %s: %s, %s.\n", "Trainer::saveFileNamesForMllr",
            "Saved file names for MLLR", cpmapPath.c_str(), reverseMapPath.c_str());
  SyncHandOff();
}

// The long form also prepares the enrolment counts: their path and one slot per prototype. It does
// not size A and b, so resetMllr has no effect until the short form has run.
int Trainer::initialize(const char* uid, const char* eid, int cluster_, const char* /*data_dir*/,
                        const char* /*rlbq_name*/, const char* protid, const char* /*suffix*/,
                        int ranks, RLabel3* labeler_) {
  userId = Safe(uid);
  enrollId = Safe(eid);
  char version[64] = "1";
  Enrollid enrollments;
  // The default is written again on failure because the query was handed the buffer and may have
  // changed it.
  if (enrollments.Query_Version(userId.c_str(), enrollId.c_str(), version, sizeof version,
                                "Enroll") != 0)
    std::snprintf(version, sizeof version, "1");
  char path[Resolve::kPathSize];
  // User "u1", protid "p" and version "2" give "u1/p.k2" under the SPCH_TRN directory.
  std::snprintf(path, sizeof path, "%s/%s/%s.k%s", Safe(sysvget(SPCH_TRN)), userId.c_str(),
                Safe(protid), version);
  countsPath = path;
  cluster = cluster_;
  // Must be set before initOnlineAdapt, which takes the feature dimension from the labeler.
  labeler = labeler_;
  if (labeler == nullptr) {
    SyncHandOff();
    return -1;
  }
  nRanks = ranks;
  if (initOnlineAdapt() != 0) {
    std::snprintf(adaptationType, sizeof adaptationType, "off");
    mode = kOff;
    SyncHandOff();
    return -1;
  }
  common_initialize();
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s, %s %s, %s %d, %s %e.\n", "Trainer::initialize",
            "A Trainer is initialized with userId", userId.c_str(), "enrollId", enrollId.c_str(),
            "cluseter", cluster, "MINCOUNT", static_cast<double>(1e-6f));
  // The check keeps a negative noProts from turning into a huge size in the cast. The slots start
  // as empty vectors, so no memory goes to prototypes without counts.
  counts.assign(static_cast<std::size_t>(noProts > 0 ? noProts : 0), {});
  const DecoderSettings* settings = SettingsOf(session);
  minConf = settings != nullptr ? settings->trainer_min_conf : 0;
  SyncHandOff();
  return 0;
}

// Setting the string as well as mode matters: initialize and release test adaptationType, so they
// fail or return at once until saveFileNamesForMllr picks a type again.
int Trainer::Disable(const char* why) {
  std::snprintf(adaptationType, sizeof adaptationType, "off");
  mode = kOff;
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s.\n", "Trainer::initialize", why);
  SyncHandOff();
  return -1;
}

int Trainer::initialize(int ranks, RLabel3* labeler_) {
  if (labeler_ == nullptr || std::strcmp(adaptationType, "off") == 0) return -1;
  if (!blas_available()) {
    // Nothing can be estimated or applied: the session recognises
    // unadapted (the load said why, once).
    return Disable("Trainer disabled, no linear algebra library");
  }
  // The same labeler with a transform in place means the models are still loaded, so only what was
  // learned is reset; the ring and word records stay as they are. release clears both labeler and
  // A, which forces the full path afterwards.
  if (labeler_ == labeler && !A.empty()) {
    // A new session: no cluster heard yet, as in the front end.
    lastCluster = -1;
    resetMllr();
    SyncHandOff();
    return 0;
  }
  labeler = labeler_;
  if (initOnlineAdapt() != 0) {
    return Disable("ERROR: Trainer disabled, missing data files");
  }
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s.\n", "Trainer::initialize", "Trainer enabled");
  nRanks = ranks;
  common_initialize();
  const DecoderSettings* settings = SettingsOf(session);
  minConf = settings != nullptr ? settings->trainer_min_conf : 0;
  preCount = settings != nullptr ? settings->mllr_pre_count : 0.0f;
  // A labeler of another dimension needs a transform of its own.
  if (A.size() != static_cast<std::size_t>(dim) * static_cast<std::size_t>(dim) || A.empty()) {
    b.assign(static_cast<std::size_t>(dim), 0.0f);
    // Zeros only give A its size, 1600 values for a dim of 40; resetMllr below writes the
    // identity.
    A.assign(static_cast<std::size_t>(dim) * static_cast<std::size_t>(dim), 0.0f);
  }
  // Has to follow the sizing above: resetMllr returns at once on an empty A and takes the
  // dimension from b.
  resetMllr();
  KEL_TRACE(Logfile::TRN, 1, "    %-24s %s %d, %s %d, %s %f.\n", "Trainer::initialize",
            "Initialization is done for MLLR with dim", dim, "minConf", minConf, "preCount",
            static_cast<double>(preCount));
  SyncHandOff();
  return 0;
}

void Trainer::common_initialize() {
  baseforms.resize(200);
  alloarcs.resize(100);
  lastSavedSerial = -1;
  // -1 stands for no pending phrase, which SyncHandOff reports as INT32_MAX.
  startBsfIndex = -1;
  endBsfIndex = -1;
  // One before the first frame, so that lastEndTime + 1 is 0.
  lastEndTime = -1;
  contextCount = 0;
  keepBaseforms = 0;
  dataValid = 1;
  // Clearing first destroys old records; resize alone would keep them in their slots. Afterwards
  // all kRingSlots slots are null.
  frameTiming.clear();
  frameTiming.resize(kRingSlots);
  writingTime = 0;
  // Just below ring time 0, so no frame counts as released yet.
  releaseTime = -1;
  // A new ring carries nothing over.
  frameOffset = 0;
  utteranceStart = 0;
  lastCluster = -1;
  featureCount = 0;
  rankSum = 0;
  rankProbSum = 0;
  sRankProb = 0.0;
  alignedFrames = 0;
  mllrFrameNum = 0;
  protsTouched = 0;
  words = 0;
}

int Trainer::LoadEntry(const char* tag, std::vector<unsigned char>* image) {
  Resolve* r = resolver();
  // Emptied before anything can fail, so an error does not leave an earlier entry's bytes behind.
  image->clear();
  if (r == nullptr) return -1;
  StanzaScope scope(r, "Files");
  const void* buffer = nullptr;
  int count = 0;
  r->File(tag, 4, buffer, count, true);
  // A failed read can show as a negative count, a null buffer or the resolver's invalid marker. A
  // count of 0 with a valid buffer passes and gives an empty image.
  if (count < 0 || buffer == nullptr || buffer == Resolve::InvalidBuffer()) return -1;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  // count is in units of 4 bytes, the element size given to File: 250 elements make 1000 bytes.
  image->assign(bytes, bytes + static_cast<std::size_t>(count) * 4);
  return 0;
}

int Trainer::getInitStats() {
  // For a file nothing is loaded here; initOnlineAdapt opens it through SharedModelFile.
  if (!EndsInBracket(priorStatsPath)) return 1;
  if (LoadEntry("MLLR-Prior-Stats", &priorStatsImage) != 0) {
    EngLine("Trainer::resetMllr", "Unable to read MLLR prior stats file from pkg");
    return -1;
  }
  return 0;
}

int Trainer::getInitStatsForFMAPLR() {
  if (!EndsInBracket(priorDistributionPath)) return 1;
  if (LoadEntry("MLLR-Prior-Distribution", &priorDistributionImage) != 0) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s.\n", "Trainer::initialize",
              "Error reading mllr prior file.");
    return -1;
  }
  return 0;
}

int Trainer::getInitForStoch() {
  // For a file the path itself goes to the stochastic estimator, which is built from the name
  // instead of from loaded bytes.
  if (!EndsInBracket(preconditionerPath)) return 1;
  if (LoadEntry("MLLR-Stoch-Preconditioner", &preconditionerImage) != 0) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s.\n", "Trainer::initialize",
              "Error reading initial stochastic preconditioner.");
    return -1;
  }
  return 0;
}

// Builds in order of dependence: the secondary model, the batch estimator that takes a pointer to
// it, then the optional stochastic one. Any failure returns -1, and the calling initialize turns
// adaptation off.
int Trainer::initOnlineAdapt() {
  if (std::strcmp(adaptationType, "off") == 0) return -1;
  // A failed set-up leaves nothing half made.
  stochFmllr.reset();
  fmaplr.reset();
  fmllr.reset();
  // Goes after the estimators, which hold its raw pointer, and before the shared files it reads in
  // place are replaced below.
  secModel.reset();
  dim = labeler != nullptr ? labeler->get_dim() : 0;
  const int d = dim;

  // In both branches the || stops at a failed load, so the model is not constructed from bytes
  // that were not read.
  if (EndsInBracket(secondaryModelPath)) {
    if (LoadEntry("MLLR-Secondary-model", &secModelImage) != 0 ||
        adapt_construct(&secModel, secModelImage.data(), secModelImage.size(), d) != 0) {
      EngLine("Trainer::initOnlineAdapt",
              "Unable to read Secondary AM from pkg, turning off adaptation.");
      return -1;
    }
  } else if (SharedModelFile(secondaryModelPath.c_str(), &secModelFile) != 0 ||
             adapt_construct(&secModel, secModelFile->data(), secModelFile->size(), d) != 0) {
    EngLine("Trainer::initOnlineAdapt",
            "Unable to read Secondary AM from file, turning off adaptation.");
    return -1;
  }

  // Records where the prior statistics came from; the preconditioner must later come from the same
  // kind of source.
  fromPackage = 0;
  if (std::strcmp(adaptationType, "fmllr") == 0) {
    const int stats = getInitStats();
    if (stats < 0) return -1;
    int rc = 0;
    if (stats == 0) {
      fromPackage = 1;
      rc = adapt_construct(&fmllr, d, secModel.get(), priorStatsImage.data(),
                           priorStatsImage.size(), maxIter);
    } else {
      rc = SharedModelFile(priorStatsPath.c_str(), &priorStatsFile) != 0
               ? -1
               : adapt_construct(&fmllr, d, secModel.get(), priorStatsFile->data(),
                                 priorStatsFile->size(), maxIter);
    }
    if (rc != 0) {
      EngLine("Trainer::initOnlineAdapt", "Unable to initialize FMLLR, turning off adapt.");
      return -1;
    }
  } else if (std::strcmp(adaptationType, "fmaplr") == 0) {
    const int stats = getInitStats();
    if (stats < 0) return -1;
    const int prior = getInitStatsForFMAPLR();
    // Both inputs must come from the same kind of source, because the branches below take either
    // two package images or two files. Statistics from the package (0) with a distribution from a
    // file (1) fail here.
    if (prior < 0 || prior != stats) return -1;
    int rc = 0;
    if (stats == 0) {
      fromPackage = 1;
      rc = adapt_construct(&fmaplr, d, secModel.get(), priorDistributionImage.data(),
                           priorDistributionImage.size(), priorStatsImage.data(),
                           priorStatsImage.size(), maxIter);
    } else {
      rc = SharedModelFile(priorDistributionPath.c_str(), &priorDistributionFile) != 0 ||
                   SharedModelFile(priorStatsPath.c_str(), &priorStatsFile) != 0
               ? -1
               : adapt_construct(&fmaplr, d, secModel.get(), priorDistributionFile->data(),
                                 priorDistributionFile->size(), priorStatsFile->data(),
                                 priorStatsFile->size(), maxIter);
    }
    if (rc != 0) {
      EngLine("Trainer::initOnlineAdapt", "Unable to initialize FMAPLR, turning off adapt.");
      return -1;
    }
  } else {
    EngLine("Trainer::initOnlineAdapt", "Unsupported method of adaptation, turning off adapt.");
    return -1;
  }

  // Only the value 1 turns this on; with any other setting stochFmllr stays null, which resetMllr
  // allows for.
  if (useStochastic == 1) {
    const int source = getInitForStoch();
    if (source < 0) return -1;
    // Fails when the two sources differ: a preconditioner file (source 1) with package statistics
    // (fromPackage 1) compares false with true.
    if ((source == 0) != (fromPackage == 1)) return -1;
    int rc = 0;
    if (source == 0)
      rc = adapt_construct(&stochFmllr, secModel.get(), preconditionerImage.data(),
                           preconditionerImage.size(), d, stochUpdateSize, stochScale, stochResFac,
                           2);
    else
      rc = adapt_construct(&stochFmllr, secModel.get(), preconditionerPath.c_str(), d,
                           stochUpdateSize, stochScale, stochResFac, 2);
    if (rc != 0) {
      EngLine("Trainer::initOnlineAdapt",
              source == 0 ? "Unable to initialize Stochastic FMLLR from pkg, turning off adapt."
                          : "Unable to initialize Stochastic FMLLR from file, turning off adapt.");
      return -1;
    }
  }
  return 0;
}

// Forgets what was learned but keeps the loaded models, so a new session can start without reading
// them again.
void Trainer::resetMllr() {
  if (mode != kFeatureTransform || A.empty()) return;
  KEL_TRACE(Logfile::TRN, 1, "    %-24s %s.\n", "Trainer::resetMllr", "Resetting MLLR");
  // Each pointer is tested because a set-up creates just one of the two batch estimators, and the
  // stochastic one only on request.
  if (stochFmllr != nullptr) stochFmllr->reset();
  if (fmaplr != nullptr) fmaplr->reset();
  if (fmllr != nullptr) fmllr->reset();
  stochSwitched = 0;
  transformActive = 0;
  rankMargin = 0.0;
  utterances = 0;
  totalFrames = 0.0f;
  speechFrames = 0.0f;
  mllrFrameNum = 0;
  alignedFrames = 0;
  const std::size_t d = b.size();
  for (float& v : b) v = 0.0f;
  // With b zero and A the identity, x' = A^T x + b gives back x, so frames pass unchanged until an
  // update. For d = 2, A holds 1, 0, 0, 1.
  for (std::size_t i = 0; i < d; ++i)
    for (std::size_t j = 0; j < d; ++j) A[i * d + j] = i == j ? 1.0f : 0.0f;
}

// Frees the models, unlike release, which ends the whole trainer and calls this. Estimators go
// first, then the model, then the files and images they were built from.
void Trainer::Release() {
  stochFmllr.reset();
  fmaplr.reset();
  fmllr.reset();
  secModel.reset();
  secModelFile.reset();
  priorStatsFile.reset();
  priorDistributionFile.reset();
  secModelImage.clear();
  priorDistributionImage.clear();
  priorStatsImage.clear();
  preconditionerImage.clear();
  A.clear();
  // clear keeps the capacity, so this asks for the memory back. An empty A also makes the next
  // short initialize run in full.
  A.shrink_to_fit();
  b.clear();
  b.shrink_to_fit();
  counts.clear();
}

void Trainer::release() {
  // Makes a second call harmless, since the first one sets labeler to null.
  if (labeler == nullptr || std::strcmp(adaptationType, "off") == 0) return;
  labeler = nullptr;
  // Must come before Release, which clears counts.
  FlushCounts();
  Release();
  // The short initialize does not set mode again, so saveFileNamesForMllr has to run before
  // adaptation can resume.
  mode = kOff;
  // Printed while the word and arc records still exist; they are cleared below.
  if (LoggerP->Enabled(Logfile::TRN, 1)) logPrint();
  frameTiming.clear();
  frameTiming.shrink_to_fit();
  writingTime = 0;
  releaseTime = -1;
  baseforms.clear();
  alloarcs.clear();
  startBsfIndex = -1;
  endBsfIndex = -1;
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s.\n", "Trainer::release",
            "The memory of this Trainer is released");
  SyncHandOff();
}

void Trainer::newUtterance() {
  // Comes first because it reports the finished utterance, including the featureCount that is
  // zeroed below.
  logPrint();
  utterances += 1;
  firstPhrase = 1;
  cleanPending = 1;
  lastSavedSerial = -1;
  // Label times start again at 0 in each utterance, so the end time of the previous one must not
  // carry over.
  lastEndTime = -1;
  endBsfIndex = -1;
  keepBaseforms = 0;
  featureCount = 0;
  newPhrase();
  KEL_TRACE(Logfile::TRN, 1, "    %-24s %s %d.\n", "Trainer::newUtterance", "Utterance number",
            utterances);
  SyncHandOff();
}

void Trainer::logPrint() {
  if (!LoggerP->Enabled(Logfile::TRN, 1)) return;
  // Held for the whole dump so that other output does not split it; a return added before Unlock
  // would leave the log locked.
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::TRN);
  LoggerP->Log("\n");
  LoggerP->Log("Feature vector timing:\n");
  LoggerP->Log("\n");
  LoggerP->Log("The baseform, endTime, startTime, flags, firstAlloarcIndex, lastAlloarcIndex:\n");
  for (int i = 0; i < baseforms.size(); ++i) {
    const WordRecord& w = baseforms[i];
    LoggerP->Log("%4d  %10d  %5d  %5d  %3d, %8d, %8d\n", i, w.baseform, w.endTime, w.startTime,
                 w.flags, w.firstAlloarcIndex, w.lastAlloarcIndex);
  }
  LoggerP->Log("\n");
  LoggerP->Log("Alloarcs: \n");
  for (int i = 0; i < baseforms.size(); ++i) {
    const WordRecord& w = baseforms[i];
    // A word without arcs has last equal to first - 1 and prints 0; first 4 and last 6 print 3.
    LoggerP->Log("%4d  %10d alloarcs for baseform %10d:\n", i,
                 w.lastAlloarcIndex - w.firstAlloarcIndex + 1, w.baseform);
    for (int k = w.firstAlloarcIndex; k <= w.lastAlloarcIndex; ++k) {
      // Skips indexes outside the array, so a word record whose arcs are gone can still be
      // printed.
      if (k < 0 || k >= alloarcs.size()) continue;
      const AlloarcRecord& a = alloarcs[k];
      LoggerP->Log("                 %12d%10d%10d,\n", a.alloarcId, a.selfTrans, a.forwardTrans);
    }
  }
  // Avoids dividing by zero before anything is aligned; the phrase line below then shows 1 frame,
  // not 0.
  const int frames = alignedFrames != 0 ? alignedFrames : 1;
  LoggerP->Log("average rank is %f, rankSum=%d, featureCount=%d\n",
               static_cast<double>(rankSum) / frames, rankSum, featureCount);
  LoggerP->Log("\nProcessed %d phrases, %d frames.\n", phrases, frames);
  if (LoggerP->Enabled(Logfile::TRN, 2))
    LoggerP->Log("average rankProb %f, average sRankProb %e\n",
                 static_cast<double>(rankProbSum) / frames, sRankProb / frames);
  LoggerP->Log("\n");
  LoggerP->Log("%d prots are touched, mllrFrameNum %d.\n", protsTouched, mllrFrameNum);
  LoggerP->Unlock();
}

// The front end gets a pointer to the base class; the virtual destructor makes deleting through it
// run the full clean-up here.
std::unique_ptr<::Trainer> MakeAdaptTrainer() { return std::make_unique<Trainer>(); }

}  // namespace adapt

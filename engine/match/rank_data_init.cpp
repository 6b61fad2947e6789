/*
 * Brings a RankData object to its usable state and takes it down again. Init takes sizes from the
 * translator and the "Ranks" stanza, then runs the three readers in turn, each relying on sizes
 * set just before it. When one fails, the tables loaded so far are freed and the object stays
 * uninitialised, so Init can be called again. The Free methods are shared by these error paths and
 * the destructor.
 */
#include <bit>
#include <climits>
#include <string>

#include "foundation/log_report.h"
#include "foundation/resolve.h"
#include "match/phone_translator_view.h"
#include "match/rank_data.h"

static_assert(std::endian::native == std::endian::little,
              "package entries are used in place as little-endian floats");

namespace {

constexpr const char* kInit = "RankData::Init";
constexpr const char* kReadFailed = "Failed with return code %d reading %s file.";

// The previous stanza comes back whichever way Init leaves.
class StanzaRestore {
 public:
  // The name is copied because SetStanza is called before it is needed again; a null stanza is
  // kept as an empty string.
  explicit StanzaRestore(Resolve* r) : r_(r), saved_(r->GetStanza() ? r->GetStanza() : "") {}
  ~StanzaRestore() { r_->SetStanza(saved_.c_str()); }
  StanzaRestore(const StanzaRestore&) = delete;
  StanzaRestore& operator=(const StanzaRestore&) = delete;

 private:
  Resolve* r_;
  std::string saved_;
};

}  // namespace

RankData::~RankData() {
  // Also what a reader called on its own left behind.
  FreeTails();
  FreeRankProbs();
  FreeTrans();
  labels_per_frame = 0;
  num_phones = 0;
  num_alloarcs = 0;
}

void RankData::FreeTails() {
  // A table inside a package entry is borrowed memory and must not be deleted; the flag is cleared
  // only after this test.
  if (!tails_in_package_) delete[] tails_;
  tails_ = nullptr;
  tails_in_package_ = 0;
  delete[] tail_scores_;
  tail_scores_ = nullptr;
  rows_ = 0;
  columns_ = 0;
}

void RankData::FreeRankProbs() {
  if (!probs_in_package_) delete[] rank_probs_;
  rank_probs_ = nullptr;
  probs_in_package_ = 0;
  num_rank_probs_ = 0;
}

void RankData::FreeTrans() {
  if (!trans_in_package_) delete[] trans;
  trans = nullptr;
  trans_in_package_ = 0;
  num_arcs = 0;
}

int RankData::Init(PhoneTranslatorView* translator, Resolve* resolver) {
  if (initialised_) return 0;
  if (translator == nullptr || resolver == nullptr) return -1;
  translator_ = translator;
  StanzaRestore restore(resolver);
  resolver->SetStanza("Ranks");

  num_phones = translator->GetPhoneNum();
  resolver->Parameter("Arcs_Per_Frame", labels_per_frame, 50, INT_MIN, INT_MAX);
  num_alloarcs = translator->GetNumAlloarcs();
  // One row and column more than there are arcs, index 0 standing for no arc; 3 arcs give a 4 by 4
  // table of 16 cells.
  rows_ = columns_ = translator->GetNumArcs() + 1;
  tail_scores_ = new int16_t[static_cast<size_t>(rows_) * static_cast<size_t>(columns_)]();

  int rc = ReadTails(resolver);
  if (rc != 0) {
    LogMessage(KDZAE0191W, kInit, kReadFailed, rc, "mapped Rank Tail");
    FreeTails();
    return -1;
  }

  // The floor positions and the count are needed before ReadRankProbs, which checks them against
  // the stored data.
  resolver->Parameter("Min_Position_DM", min_position_dm_, 200, INT_MIN, INT_MAX);
  resolver->Parameter("Min_Position_FM", min_position_fm_, 200, INT_MIN, INT_MAX);
  resolver->Parameter("Num_Rank_Probs", num_rank_probs_, 50, INT_MIN, INT_MAX);
  rc = ReadRankProbs(resolver);
  if (rc != 0) {
    LogMessage(KDZAE0191W, kInit, kReadFailed, rc, "Rank Probability");
    FreeRankProbs();
    FreeTails();
    return -1;
  }

  // ReadTransProbs compares the stored size with this count, so it has to be set first.
  num_arcs = translator->GetNumArcs();
  rc = ReadTransProbs(resolver);
  if (rc != 0) {
    LogMessage(KDZAE0191W, kInit, kReadFailed, rc, "Rank Transition Probabilities");
    FreeTrans();
    FreeRankProbs();
    FreeTails();
    return -1;
  }

  // Set last, so the getters that test it never see a half-loaded object.
  initialised_ = 1;
  return 0;
}

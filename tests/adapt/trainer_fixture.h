#pragma once

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/model_set.h"
#include "acoustic_fixture/package_writer.h"
#include "acoustic_fixture/rng.h"
#include "acoustic_fixture/vector_model.h"
#include "adapt/trainer.h"
#include "decoder/decoder_settings.h"
#include "fixtures/pool_files.h"
#include "fixtures/static_vocab_files.h"
#include "fixtures/temp_dir.h"
#include "fixtures/toy_acoustic_data.h"
#include "foundation/stanza.h"
#include "frontend/label_buffer.h"
#include "frontend/rlabel.h"
#include "match/detailed_match.h"
#include "match/dm.h"
#include "server/search_records.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"

// A session as the trainer meets it in the engine, over the acoustic
// fixture's model set (d = 39, its adaptation files beside the
// prototypes): the resolver of the acoustic-id file, with a secondary file
// of the test's own lines in front; the phone translator, rank tables and
// detailed match; a baseform cloud over the toy pool; decoder settings; a
// label buffer; and the set's labeler. The session is current while the
// fixture lives.
namespace trainer_fixture {

namespace toy = fixtures::toy_text;

constexpr int kDim = 39;
constexpr int kRanks = 20;
constexpr char kUser[] = "speaker";
constexpr char kEnrollment[] = "speaker01";

// A trace line's routine column and text, as the trainer writes them.
inline std::string Line(const char* routine, const std::string& text) {
  char column[64];
  std::snprintf(column, sizeof column, "%-24s ", routine);
  return column + text;
}

// Toy pool entries (pool 1 of the cloud).
enum ToyWord : int { kSilence = 0, kA = 1, kBad = 2, kCab = 3, kDab = 4 };
inline int BaseformId(ToyWord w) { return BsfCloud::MakeId(1, w); }

// Hand-made search elements: a root at the start frame, then words, each
// extending the one before. Addresses stay put.
class Chain {
 public:
  explicit Chain(int start = 0) {
    sel& root = sels_.emplace_back();
    root.id = next_id_++;
    root.time = start;
    root.bsf = -1;
    root.score = 99;
    root.iter = 0;
  }
  // A word ending at end; iter 0 marks an element made outside a search.
  sel* Add(int bsf, int end, uint32_t flags = 0, int iter = 1) {
    sel* previous = &sels_.back();
    sel& s = sels_.emplace_back();
    s.from = previous;
    s.id = next_id_++;
    s.time = end;
    s.bsf = bsf;
    s.flags = flags;
    s.score = 90 + static_cast<int>(sels_.size());
    s.iter = iter;
    s.word = 3;
    return &s;
  }
  sel* last() { return &sels_.back(); }

 private:
  std::deque<sel> sels_;
  int next_id_ = 10;
};

class TrainerSession {
 public:
  // extra: lines of the secondary parameter file, stanza by stanza.
  // band_prots: prototypes per band of the labeler's set.
  explicit TrainerSession(const std::vector<acoustic_fixture::StanzaLine>& extra = {},
                          const std::vector<acoustic_fixture::PackageItem>& package = {},
                          int band_prots = 8)
      : options_(WithBandProts(band_prots)) {
    previous_ = setSessionState(&session_);
    ok_ = Build(extra, package);
  }
  ~TrainerSession() {
    trainer_.reset();
    if (dm_ != nullptr) dm_->resetMatch();
    detailedMatch::dmState = 0;
    detailedMatch::labels = nullptr;
    detailedMatch::fen_vec_len = 0;
    session_.setDM(nullptr);
    dm_.reset();
    session_.setBaseformCloud(nullptr);
    cloud_.reset();
    session_.setlabelBuf(nullptr);
    session_.getProtData().RecoParms = nullptr;
    labeler_.reset();
    setSessionState(previous_);
  }
  TrainerSession(const TrainerSession&) = delete;
  TrainerSession& operator=(const TrainerSession&) = delete;

  bool ok() const { return ok_; }

  // A new trainer configured as the front end does at a prototype load.
  adapt::Trainer& MakeTrainer() {
    trainer_ = std::make_unique<adapt::Trainer>();
    trainer_->saveFileNamesForMllr(kUser, kEnrollment, -1, layout_.location.c_str(),
                                   layout_.combined_name.c_str(), options_.id.c_str(),
                                   layout_.version.c_str());
    return *trainer_;
  }
  // Configured and set up in online adaptation: 0 or the initialisation's
  // result.
  int MakeOnlineTrainer() {
    MakeTrainer();
    trainer_->init_pending = ::Trainer::kInitDone;
    return trainer_->initialize(kRanks, labeler_.get());
  }
  adapt::Trainer& trainer() { return *trainer_; }

  Session& session() { return session_; }
  labelBuffer& buffer() { return buffer_; }
  BsfCloud& cloud() { return *cloud_; }
  detailedMatch& dm() { return *dm_; }
  RLabel3& labeler() { return *labeler_; }
  PhoneTranslatorView& translator() { return data_.trans(); }
  DecoderSettings& settings() { return settings_; }
  const acoustic_fixture::ModelSetLayout& layout() const { return layout_; }
  const acoustic_fixture::ModelSetOptions& options() const { return options_; }
  const std::string& dir() const { return dir_.path(); }
  const acoustic_fixture::PrototypeSet& set() const { return set_; }

  // Label rows (kRanks per frame) at the buffer's next frames; false when
  // they do not all fit.
  bool WriteRows(const std::vector<int16_t>& rows) {
    const int n = static_cast<int>(rows.size()) / kRanks;
    std::vector<uint32_t> energies(static_cast<std::size_t>(n), 100);
    return buffer_.writeLabels(rows.data(), n, 0, energies.data()) == n;
  }
  // n frames ranking label first, the others after it in a fixed order.
  bool WriteFrames(int16_t label, int n) {
    std::vector<int16_t> rows;
    for (int f = 0; f < n; ++f) {
      rows.push_back(label);
      for (int16_t k = 0; static_cast<int>(rows.size()) % kRanks != 0; ++k)
        if (k != label) rows.push_back(k);
    }
    return WriteRows(rows);
  }

 private:
  bool Build(const std::vector<acoustic_fixture::StanzaLine>& extra,
             const std::vector<acoustic_fixture::PackageItem>& package) {
    if (!acoustic_fixture::WriteModelSet(dir_.path(), options_)) return false;
    layout_ = acoustic_fixture::ModelSetPaths(dir_.path(), options_);
    if (data_.Load(session_, layout_.aid) != 0) return false;
    if (!package.empty() && !acoustic_fixture::WriteFileAtomic(
                                dir_.file("mllr.pkg"), acoustic_fixture::PackageBytes(package)))
      return false;
    if (!acoustic_fixture::WriteFileAtomic(dir_.file("trainer.ini"),
                                           acoustic_fixture::StanzaText(extra)) ||
        data_.resolver().open(dir_.file("trainer.ini").c_str(), kStanzaReadOnly) != 0)
      return false;
    data_.resolver().SetStanza("Parameters");

    session_.getProtData().RecoParms = &settings_;
    settings_.trainer_min_conf = 160;
    settings_.mllr_pre_count = 1000.0f;
    if (buffer_.initBuffer(10, 100, kRanks) != 0) return false;
    buffer_.startUtterance();
    session_.setlabelBuf(&buffer_);
    dm_.reset(createDM(&data_.resolver(), &data_.trans()));
    if (dm_ == nullptr) return false;
    session_.setDM(dm_.get());
    cloud_ = std::make_unique<BsfCloud>(&session_, nullptr);
    cloud_->setBsfTrans(&data_.trans());
    if (cloud_->Add_Pool("", 1) != 0) return false;
    const std::string pool = fixtures::WriteStaticPool(dir_.path(), "toy", toy::Pool());
    if (cloud_->Add_Pool(pool.c_str(), 0) != 1) return false;
    session_.setBaseformCloud(cloud_.get());
    labeler_ = std::make_unique<RLabel3>();
    labeler_->setSession(&session_);
    if (labeler_->init(layout_.location.c_str(), layout_.combined_name.c_str(), -1,
                       layout_.version.c_str(), kRanks, &data_.resolver(), 1) != 0)
      return false;
    labeler_->twistKnob(1);
    data_.resolver().SetStanza("Parameters");
    return labeler_->get_dim() == kDim;
  }

  static acoustic_fixture::ModelSetOptions WithBandProts(int band_prots) {
    acoustic_fixture::ModelSetOptions o;
    o.set.band_prots = band_prots;
    return o;
  }

  fixtures::TempDir dir_;
  acoustic_fixture::ModelSetOptions options_;
  acoustic_fixture::PrototypeSet set_ = acoustic_fixture::GenerateVectorSet(options_.set);
  acoustic_fixture::ModelSetLayout layout_;
  Session session_;
  Session* previous_ = nullptr;
  fixtures::ToyAcousticData data_;
  DecoderSettings settings_;
  labelBuffer buffer_;
  std::unique_ptr<detailedMatch> dm_;
  std::unique_ptr<BsfCloud> cloud_;
  std::unique_ptr<RLabel3> labeler_;
  std::unique_ptr<adapt::Trainer> trainer_;
  bool ok_ = false;
};

// Shape of a phrase of random arcs.
struct PhraseShape {
  int words = 6;
  int arcs_per_word = 4;
  int frames_per_arc = 6;
};

// One utterance, one phrase of words of random arcs (below groups) in the
// trainer's alloarc and word lists; frame(arc) makes each frame of an arc
// and answers false to stop. Then the words go to the alignment and
// update. False when a frame stopped it.
template <typename Frame>
bool RandomArcPhrase(TrainerSession& s, acoustic_fixture::Rng& rng, int groups,
                     const PhraseShape& shape, Frame frame) {
  adapt::Trainer& t = s.trainer();
  t.newUtterance();
  s.buffer().startUtterance();
  int at = 0;
  for (int w = 0; w < shape.words; ++w) {
    adapt::WordRecord word{};
    word.baseform = 100 + w;
    word.startTime = at;
    word.firstAlloarcIndex = t.alloarcs.size();
    for (int a = 0; a < shape.arcs_per_word; ++a) {
      const int16_t arc = static_cast<int16_t>(rng.Below(groups));
      const int16_t model = s.translator().ArcofAlloarc(arc);
      t.alloarcs.append({arc, s.dm().getSelfTrans(model), s.dm().getForwardTrans(model),
                         t.baseforms.size()});
      for (int k = 0; k < shape.frames_per_arc; ++k, ++at)
        if (!frame(arc)) return false;
    }
    word.endTime = at - 1;
    word.lastAlloarcIndex = t.alloarcs.size() - 1;
    t.baseforms.append(word);
  }
  return true;
}

// The phrase's words to the alignment and update.
inline void AlignPhrase(adapt::Trainer& t, int words) {
  t.startBsfIndex = 0;
  t.endBsfIndex = t.baseforms.size() - 1;
  t.nonSilence = 1;
  t.phraseWords = words;
  t.viterbi();
}

}  // namespace trainer_fixture

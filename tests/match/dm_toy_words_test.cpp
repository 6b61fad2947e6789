#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/model_set.h"
#include "fixtures/planted_labels.h"
#include "fixtures/static_vocab_files.h"
#include "fixtures/temp_dir.h"
#include "fixtures/toy_acoustic_data.h"
#include "frontend/label_buffer.h"
#include "match/detailed_match.h"
#include "match/dm.h"
#include "server/search_hooks.h"
#include "server/search_records.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"

// The detailed match over the toy "text" vocabulary: baseforms rendered by
// the real cloud from the toy pool, scored on planted labels of the toy
// phone model.
namespace dm_toy_words_test {

namespace toy = fixtures::toy_text;

constexpr int kLeadSilence = 6;
constexpr int kCabFrames = 18;  // three phones, three arcs, two frames an arc
constexpr int kPlantedEnd = kLeadSilence + kCabFrames;  // first frame of the trailing silence
constexpr int kTrailSilence = 40;
constexpr int kVocabulary = 3;

// The decoder as the detailed match sees it: not watching for silence.
class QuietDecoder : public SearchDecoder {
 public:
  void dc_timechrg(int, int) override {}
  void dc_delete(sel* s) override { deleted.push_back(s); }
  std::vector<sel*> deleted;
};

// What one queued baseform came back with.
struct WordResult {
  int status = -1;
  int score = 0;
  int bestEnd = 0;
  int wordEnd = 0;
  int firstEnd = 0;
  std::vector<int16_t> profile;
  bool operator==(const WordResult&) const = default;
};

class ToyWords : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(acoustic_fixture::WriteModelSet(dir_.path(), options_));
    ASSERT_EQ(data_.Load(session_, acoustic_fixture::ModelSetPaths(dir_.path(), options_).aid), 0);
    ASSERT_EQ(buffer_.initBuffer(8, 100, options_.ranks_per_frame), 0);
    buffer_.startUtterance();
    session_.setlabelBuf(&buffer_);
    previous_session_ = setSessionState(&session_);
    previous_decoder_ = InstallSearchDecoder(&decoder_);

    cloud_ = std::make_unique<BsfCloud>(&session_, nullptr);
    cloud_->setBsfTrans(&data_.trans());
    ASSERT_EQ(cloud_->Add_Pool("", 1), 0);
    const std::string pool = fixtures::WriteStaticPool(dir_.path(), "toy", toy::Pool());
    ASSERT_EQ(cloud_->Add_Pool(pool.c_str(), 0), 1);

    engine_.reset(createDM(&data_.resolver(), &data_.trans()));
    ASSERT_NE(engine_, nullptr);
  }
  void TearDown() override {
    if (engine_ != nullptr) engine_->resetMatch();
    detailedMatch::dmState = 0;
    detailedMatch::labels = nullptr;
    detailedMatch::fen_vec_len = 0;
    engine_.reset();
    cloud_.reset();
    InstallSearchDecoder(previous_decoder_);
    setSessionState(previous_session_);
    session_.setlabelBuf(nullptr);
  }

  int16_t Phone(const char* name) { return static_cast<int16_t>(data_.trans().Phone(name)); }
  // "d" and "b" rank right below the planted phone, as confusable
  // consonants do: a word that misses a whole phone keeps a score instead of
  // falling to the floor.
  fixtures::PlantedLabels Planter() {
    return fixtures::PlantedLabels(
        data_.trans(), options_.ranks_per_frame,
        {Phone("d"), Phone("b"), Phone("e"), Phone("i"), Phone("o"), Phone("u"), Phone("#")});
  }
  // Silence, "cab", silence, as label rows.
  std::vector<int16_t> CabRows() {
    fixtures::PlantedLabels p = Planter();
    p.Silence(kLeadSilence);
    p.Phones({Phone("c"), Phone("a"), Phone("b")});
    p.Silence(kTrailSilence);
    EXPECT_EQ(p.frames(), kPlantedEnd + kTrailSilence);
    return p.rows();
  }
  // Frames from .. to - 1 of rows into the buffer.
  void Write(const std::vector<int16_t>& rows, int from, int to) {
    const int ranks = options_.ranks_per_frame;
    std::vector<uint32_t> energies(static_cast<std::size_t>(to - from), 100);
    ASSERT_EQ(buffer_.writeLabels(rows.data() + static_cast<std::ptrdiff_t>(from) * ranks,
                                  to - from, 0, energies.data()),
              to - from);
  }
  // Queues every word of the toy vocabulary that has a baseform, from
  // selections of one path.
  void QueueWords() {
    const std::vector<std::string> spellings = toy::Vocabulary().spellings;
    for (int word = 2; word < static_cast<int>(spellings.size()); ++word) {
      BsfCloudIterator it;
      const int id =
          cloud_->Find_Baseform(it, spellings[static_cast<std::size_t>(word)].c_str(), 0, 0, 0, 0);
      ASSERT_GE(id, 0) << spellings[static_cast<std::size_t>(word)];
      sel s{};
      s.word = word;
      s.voc = kVocabulary;
      s.bsf = id;
      s.mark = 1;
      s.fm = static_cast<int16_t>(-10 * word);
      selections_.push_back(s);
    }
    for (sel& s : selections_) ASSERT_EQ(engine_->submitBaseform(&s, 0, cloud_.get()), 0);
  }
  static bndy Start() {
    bndy b{};
    b.count = 1;
    b.lb = kLeadSilence;
    b.mlb = kLeadSilence;
    return b;
  }
  // Results by spelling of a batch of n entries.
  void Collect(const dmResultsStem* out, int n) {
    const std::vector<std::string> spellings = toy::Vocabulary().spellings;
    for (int i = 0; i < n; ++i) {
      ASSERT_NE(out[i].selection, nullptr);
      const dmResStruct& r = *out[i].res;
      WordResult w;
      w.status = r.status;
      w.score = r.score;
      w.bestEnd = r.bestEnd;
      w.wordEnd = r.wordEnd;
      w.firstEnd = r.firstEnd;
      w.profile.assign(r.profile, r.profile + r.profileLen);
      results_[spellings[static_cast<std::size_t>(out[i].selection->word)]] = w;
    }
  }

  // A new utterance with an empty queue.
  void Restart() {
    engine_->resetMatch();
    buffer_.startUtterance();
    selections_.clear();
    results_.clear();
  }
  // The whole utterance written first, then one batch.
  void RunAllAtOnce(int dictation) {
    Restart();
    const std::vector<int16_t> rows = CabRows();
    Write(rows, 0, static_cast<int>(rows.size()) / options_.ranks_per_frame);
    buffer_.stopUtterance();
    QueueWords();
    bndy b = Start();
    dmResultsStem* out = nullptr;
    const int n = engine_->getResults(&b, out, dictation);
    ASSERT_EQ(n, static_cast<int>(selections_.size()));
    Collect(out, n);
    EXPECT_EQ(engine_->getResults(&b, out, dictation), 0);
  }

  fixtures::TempDir dir_;
  acoustic_fixture::ModelSetOptions options_;
  Session session_;
  Session* previous_session_ = nullptr;
  fixtures::ToyAcousticData data_;
  labelBuffer buffer_;
  QuietDecoder decoder_;
  SearchDecoder* previous_decoder_ = nullptr;
  std::unique_ptr<BsfCloud> cloud_;
  std::unique_ptr<detailedMatch> engine_;
  std::vector<sel> selections_;
  std::map<std::string, WordResult> results_;
};

TEST_F(ToyWords, PlantedCabScoresAboveDabAboveBad) {
  // The rendered baseforms end in the implicit silence phone, three
  // alloarcs of a frame at least: the best end lies past the speech, the
  // word end at it.
  constexpr int silence = 3;
  for (int dictation : {1, 0}) {
    SCOPED_TRACE(dictation);
    RunAllAtOnce(dictation);
    ASSERT_EQ(results_.size(), 4u);
    const WordResult& cab = results_["cab"];
    EXPECT_NE(cab.status, dmResStruct::FAILED);
    EXPECT_NE(results_["dab"].status, dmResStruct::FAILED);
    EXPECT_NE(results_["bad"].status, dmResStruct::FAILED);
    EXPECT_GT(cab.score, results_["dab"].score);
    EXPECT_GT(results_["dab"].score, results_["bad"].score);
    EXPECT_LE(std::abs(cab.bestEnd - (kPlantedEnd + silence)), 2) << cab.bestEnd;
    EXPECT_LE(std::abs(cab.wordEnd - kPlantedEnd), 2) << cab.wordEnd;
    EXPECT_LE(cab.wordEnd, kPlantedEnd);
    EXPECT_LE(cab.wordEnd, cab.bestEnd);
    EXPECT_LE(cab.firstEnd, cab.bestEnd);
    ASSERT_GT(cab.profile.size(), static_cast<std::size_t>(cab.bestEnd - cab.firstEnd));
    EXPECT_EQ(cab.profile[static_cast<std::size_t>(cab.bestEnd - cab.firstEnd)], 0);
  }
  EXPECT_TRUE(decoder_.deleted.empty());
}

TEST_F(ToyWords, BatchGoesOnAsTheLabelBufferFills) {
  for (int dictation : {1, 0}) {
    SCOPED_TRACE(dictation);
    RunAllAtOnce(dictation);
    const std::map<std::string, WordResult> whole = results_;
    ASSERT_EQ(whole.size(), 4u);

    Restart();
    const std::vector<int16_t> rows = CabRows();
    const int total = static_cast<int>(rows.size()) / options_.ranks_per_frame;
    constexpr int kStep = 5;
    int written = kLeadSilence + kStep;
    Write(rows, 0, written);
    QueueWords();
    bndy b = Start();
    dmResultsStem* out = nullptr;
    int needs = 0;
    int needs_midway = 0;  // shortages while the batch waits to go on
    int incompletes = 0;
    int n = 0;
    for (int round = 0; round < 100; ++round) {
      n = engine_->getResults(&b, out, dictation);
      if (n == detailedMatch::kNEED) {
        ++needs;
        if (incompletes > 0) ++needs_midway;
      } else if (n == detailedMatch::kINCOMP) {
        ++incompletes;
        EXPECT_EQ(detailedMatch::dmState, 3);
        EXPECT_EQ(buffer_.queryAlarm(), kLeadSilence + detailedMatch::fen_vec_len + 10);
      } else {
        break;
      }
      ASSERT_LT(written, total) << "still waiting after the utterance ended";
      const int next = std::min(written + kStep, total);
      Write(rows, written, next);
      written = next;
      if (written == total) buffer_.stopUtterance();
    }
    ASSERT_EQ(n, static_cast<int>(selections_.size()));
    EXPECT_GT(needs, needs_midway);
    EXPECT_GT(needs_midway, 0);
    EXPECT_GT(incompletes, 1);
    Collect(out, n);
    EXPECT_EQ(engine_->getResults(&b, out, dictation), 0);
    for (const auto& [word, w] : whole) {
      const WordResult& stepped = results_[word];
      EXPECT_EQ(stepped.status, w.status) << word;
      EXPECT_EQ(stepped.score, w.score) << word;
      EXPECT_EQ(stepped.bestEnd, w.bestEnd) << word;
      EXPECT_EQ(stepped.wordEnd, w.wordEnd) << word;
      EXPECT_EQ(stepped.firstEnd, w.firstEnd) << word;
      EXPECT_EQ(stepped.profile, w.profile) << word;
    }
  }
}

}  // namespace dm_toy_words_test

/*
 * Drives the recording side of AWP_Class over cepstra files written on the spot: loading labels,
 * finding where the word lies, and turning it into phones. Makebdy loads the labels, matches
 * silence and then a stretch of sound, may look for a second stretch, and leaves no labels behind.
 * Several tests script the outcome of those matches through ScriptedMatch, so frame numbers are
 * exact; one uses the real match on planted ranks. The builder uses the session and translator of
 * the base fixture, which is why SetUp runs the base first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "addword/acadwo.h"
#include "addword/awpclass.h"
#include "addword_acoustic.h"
#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"

namespace addword_recording_test {

using addword_acoustic::ScriptedMatch;
using addword_acoustic::ToyModel;
using addword_acoustic::WriteCeps;
using Record = ScriptedMatch::Record;

class Recording : public ToyModel {
 protected:
  void SetUp() override {
    ToyModel::SetUp();
    builder_.session = &session_;
    builder_.translator = &data_.trans();
    builder_.speech_noise_ratio = 1.5f;
    front_.planted = Word("b", 0, 0);  // any row: the scripted matches ignore them
    front_.planted = std::vector<int16_t>(front_.planted.begin(), front_.planted.begin() + options_.ranks_per_frame);
  }
  void TearDown() override {
    // The session does not own the acoustic object, so its pointer is cleared before the base is
    // torn down.
    session_.setAcadwo(nullptr);
    ToyModel::TearDown();
  }
  std::string Path(const char* name) const { return dir_.path() + "/" + name; }

  AWP_Class builder_;
};

// At least 31 frames are needed, counted from the first one wanted: a file of 70 read from 40
// leaves 30 and fails. Where enough frames follow, 100 wanted from 40 load 103; a file of 120 has
// just 80 left to give.
TEST_F(Recording, LoadFenemesFrameLimits) {
  struct Case {
    int frames;
    int first;
    int count;
    int rc;
    int loaded;
  } cases[] = {
      {30, 0, 32767, AWP_Class::kTooFewFrames, 0},
      {31, 0, 32767, 0, 31},
      {200, 0, 100, 0, 100},          // the count exactly
      {200, 40, 100, 0, 100 + 4 - 1},  // plus the labeller's context
      {120, 40, 100, 0, 80},          // the rest of the file
      {70, 40, 100, AWP_Class::kTooFewFrames, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " " << c.first << " " << c.count);
    ASSERT_TRUE(WriteCeps(Path("u.cep"), c.frames));
    builder_.FreeLabels();
    EXPECT_EQ(builder_.LoadFenemes(Path("u.cep").c_str(), c.first, static_cast<short>(c.count)), c.rc);
    EXPECT_EQ(builder_.label_count, c.loaded);
    if (c.rc == 0) {
      EXPECT_NE(builder_.labels, nullptr);
    }
  }
}

TEST_F(Recording, LoadFenemesKeepsEnergiesAndReportsUnreadableFiles) {
  std::vector<float> energy(40);
  for (int i = 0; i < 40; ++i) energy[static_cast<std::size_t>(i)] = static_cast<float>(i * 3);
  ASSERT_TRUE(WriteCeps(Path("e.cep"), 40, energy));
  ASSERT_EQ(builder_.LoadFenemes(Path("e.cep").c_str(), 5, 32), 0);
  EXPECT_EQ(builder_.label_count, 35);
  // Frame i carries energy 3i, so starting at frame 5 gives 15 first and 3 * 39 = 117 last.
  EXPECT_EQ(builder_.energies[0], 15.0f);
  EXPECT_EQ(builder_.energies[34], 117.0f);

  fixtures::LogCapture log;
  EXPECT_EQ(builder_.LoadFenemes(Path("missing.cep").c_str(), 0, 100), AWP_Class::kUnreadable);
  EXPECT_EQ(fixtures::Count(log, KDZAE0204W), 1);
  front_.fail = true;
  EXPECT_EQ(builder_.LoadFenemes(Path("e.cep").c_str(), 0, 100), AWP_Class::kUnreadable);
}

// Energies 0 and height by turns over [from, to).
void Stretch(std::vector<float>& energy, int from, int to, float height) {
  // Parity counts from the start of the stretch, so it opens with 0: over 12 to 50 that makes 19
  // frames of each value.
  for (int i = from; i < to; ++i) energy[static_cast<std::size_t>(i)] = (i - from) % 2 == 0 ? 0.0f : height;
}

struct BoundaryCase {
  const char* name;
  std::vector<Record> silences;
  std::vector<Record> mumbles;
  float second_height;  // energy of frames 70..107, or 152..189 after a long pause
  short search_more;
  int rc;
  short start;
  short length;
};

TEST_F(Recording, MakebdyFindsTheWord) {
  constexpr int32_t kDone = dmResStruct::DONE;
  constexpr int32_t kSilent = dmResStruct::SILENCE;
  // Word 1: silence ends 10..12, mumble to 50 (energy 0/100 from 12).
  const Record silence1{kDone, 10, 12, 5};
  const Record mumble1{kDone, 40, 50, 11};
  // After 300 ms of silence a second stretch 70..108 of the same shape.
  const Record silence2{kDone, 60, 70, 11};
  const Record mumble2{kDone, 98, 108, 11};
  // A frame is 10 ms, and the first word runs from the second value of its silence record to the
  // third of its mumble: 10 to 39 is 29 frames and too short, 10 to 40 passes. A second stretch
  // starts at the third value of its silence, 70, so replacing gives 108 - 70 = 38 and extending
  // gives 108 - 10 = 98.
  const BoundaryCase cases[] = {
      {"silence to the end", {{kSilent, 0, 190, 5}}, {}, 0, 0, AWP_Class::kNoWord, 0, 0},
      {"word of 290 ms", {silence1}, {{kDone, 30, 39, 11}}, 0, 0, AWP_Class::kNoWord, 10, 29},
      {"word of 300 ms", {silence1}, {{kDone, 30, 40, 11}}, 0, 0, 0, 10, 30},
      {"no second search", {silence1, silence2}, {mumble1, mumble2}, 1000, 0, 0, 10, 40},
      {"a loud second stretch replaces", {silence1, silence2}, {mumble1, mumble2}, 1000, 1, 0, 70, 38},
      {"a comparable one extends", {silence1, silence2}, {mumble1, mumble2}, 100, 1, 0, 10, 98},
      {"a quiet one is noise", {silence1, silence2}, {mumble1, mumble2}, 10, 1, 0, 10, 40},
      // 1.1 s of silence: that stretch is not looked at; the next one is.
      {"after a long pause",
       {silence1, {kDone, 140, 150, 11}, {kDone, 150, 152, 11}},
       {mumble1, {kDone, 180, 190, 11}},
       1000,
       1,
       0,
       152,
       38},
  };
  for (const BoundaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedMatch& dm = UseScriptedMatch();
    dm.silences = c.silences;
    dm.mumbles = c.mumbles;
    std::vector<float> energy(200, 0.0f);
    Stretch(energy, 12, 50, 100.0f);
    Stretch(energy, 70, 108, c.second_height);
    Stretch(energy, 152, 190, c.second_height);
    ASSERT_TRUE(WriteCeps(Path("w.cep"), 200, energy));
    short remaining = -1, start = -1, length = -1;
    EXPECT_EQ(builder_.Makebdy(Path("w.cep").c_str(), remaining, start, length, c.search_more), c.rc);
    // The 290 ms word is refused yet still reports its start and length, so the check goes by the
    // expected values and not by rc.
    if (c.start != 0 || c.length != 0) {
      EXPECT_EQ(start, c.start);
      EXPECT_EQ(length, c.length);
      // Counted from frame 10, the start of the first word, even where the result starts at 70 or
      // 152.
      EXPECT_EQ(remaining, 200 - 10);
    }
    EXPECT_EQ(builder_.labels, nullptr);
    EXPECT_EQ(detailedMatch::QueueLength(), 0);
  }
}

TEST_F(Recording, MakebdyPassesLoadFailuresOn) {
  UseScriptedMatch();
  ASSERT_TRUE(WriteCeps(Path("short.cep"), 20));
  short remaining = 0, start = 0, length = 0;
  EXPECT_EQ(builder_.Makebdy(Path("short.cep").c_str(), remaining, start, length, 0),
            AWP_Class::kTooFewFrames);
  EXPECT_EQ(builder_.Makebdy(Path("none.cep").c_str(), remaining, start, length, 0),
            AWP_Class::kUnreadable);
}

TEST_F(Recording, MatchFailuresEndWithNoWord) {
  ScriptedMatch& dm = UseScriptedMatch();
  ASSERT_TRUE(WriteCeps(Path("w.cep"), 100));
  short remaining = 0, start = 0, length = 0;
  dm.silences = {{dmResStruct::FAILED, 0, 0, 1}};
  EXPECT_EQ(builder_.Makebdy(Path("w.cep").c_str(), remaining, start, length, 0), AWP_Class::kNoWord);
  dm.silences = {{dmResStruct::DONE, 10, 12, 5}};
  dm.mumbles = {};
  EXPECT_EQ(builder_.Makebdy(Path("w.cep").c_str(), remaining, start, length, 0), AWP_Class::kNoWord);

  bndy b{};
  b.count = 1;
  dmResStruct* result = nullptr;
  builder_.label_count = 0;
  dm.silences = {{dmResStruct::FAILED, 0, 0, 1}};
  // Called directly, the failed match keeps its own code; Makebdy turned it into kNoWord above.
  EXPECT_EQ(builder_.Silence_Match(&b, result), AWP_Class::kMatchFailed);
}

TEST_F(Recording, MakeWordWithoutTheAcousticBuilderAnswers49AfterTheBoundary) {
  ScriptedMatch& dm = UseScriptedMatch();
  dm.silences = {{dmResStruct::DONE, 10, 12, 5}};
  dm.mumbles = {{dmResStruct::DONE, 40, 50, 11}};
  ASSERT_TRUE(WriteCeps(Path("w.cep"), 100));
  unsigned char phones[AWP_Class::kMaxWordPhones] = {};
  int count = -1;
  // Preset to values that differ from the results, which shows that MakeWord stores 10, 50 and a
  // count of 0 although it refuses.
  unsigned end = 99, start = 99;
  EXPECT_EQ(builder_.MakeWord(Path("w.cep").c_str(), phones, count, end, start), AWP_Class::kNotAllowed);
  EXPECT_EQ(start, 10u);
  EXPECT_EQ(end, 50u);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(builder_.labels, nullptr);
}

TEST_F(Recording, MakeWordFindsThePlantedPhones) {
  UseRealMatch();
  session_.setmsecs_per_frame(20.0);
  front_.planted = Word("b i d", 20, 30);
  const int frames = static_cast<int>(front_.planted.size()) / options_.ranks_per_frame;
  ASSERT_TRUE(WriteCeps(Path("bid.cep"), frames));
  const std::vector<int32_t> transitions = Transitions();
  auto* acoustic = new Acadwo();
  session_.setAcadwo(acoustic);
  acoustic->setSession(&session_);
  // Init gets a raw pointer into transitions, so the vector stays in a local that outlives the
  // acoustic object.
  acoustic->Init(&data_.trans(), transitions.data(), 10.0f, 0.3f, 1);
  // Without this flag MakeWord stops after the boundary with kNotAllowed, as in the test before.
  builder_.acoustic_available = 1;
  unsigned char phones[AWP_Class::kMaxWordPhones] = {};
  int count = 0;
  unsigned end = 0, start = 0;
  const int rc = builder_.MakeWord(Path("bid.cep").c_str(), phones, count, end, start);
  // Detached before the delete, so the session never holds a pointer to a freed object.
  session_.setAcadwo(nullptr);
  delete acoustic;
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Names(phones, count), "b i d");
  EXPECT_LE(start, 20u);
  EXPECT_GE(end, 38u);
}

TEST_F(Recording, SetBoundaryKeepsWhatItsRecordHolds) {
  std::vector<short> scores(250);
  for (std::size_t i = 0; i < scores.size(); ++i) scores[i] = static_cast<short>(i);
  builder_.boundary->silence = 1;
  builder_.Set_Boundary(12, 15, 250, scores.data());
  EXPECT_EQ(builder_.boundary->lb, 12);
  EXPECT_EQ(builder_.boundary->mlb, 15);
  // The 250 scores offered are cut to what the record can hold; the later call with 2 lowers the
  // count again. The silence flag set beforehand is not touched.
  EXPECT_EQ(builder_.boundary->count, bndy::kMaxScores);
  EXPECT_EQ(builder_.boundary->score[99], 99);
  EXPECT_EQ(builder_.boundary->silence, 1);
  builder_.Set_Boundary(3, 4, 2, scores.data());
  EXPECT_EQ(builder_.boundary->count, 2);
}

}  // namespace addword_recording_test

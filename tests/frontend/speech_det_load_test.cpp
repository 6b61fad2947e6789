/*
 * Loads a speech detector from generated model and map files and checks what it accepts, which
 * settings it adjusts and which warnings a refusal leaves. The fixture builds a small prototype
 * set, a labeler over it and matching file contents. A test turns these into a Resolve, with files
 * on disk through Plain or package entries through Packaged, and hands it to init_speechDetection
 * with the labeler's facts. The class of a prototype comes from a single map or from a phone map
 * joined with a phone-to-class map. Tests that count warnings over several loads clear the log
 * before each.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "acoustic_fixture/le_bytes.h"
#include "foundation/message_ids.h"
#include "frontend/speech_det.h"
#include "speech_det_test_util.h"

namespace {

using acoustic_fixture::PackageItem;
using acoustic_fixture::SpeechDetFiles;
using acoustic_fixture::StanzaLine;
using speech_det_test::Labeler;
using speech_det_test::SmallSet;

class SpeechDetLoad : public speech_det_test::SpeechDetTest {
 protected:
  SpeechDetLoad() : set_(SmallSet()), labeler_(set_), files_(acoustic_fixture::DefaultSpeechDet(set_)) {}
  // Loads the fixture's own detector; tests with several cases use a new SpeechDet for each
  // instead.
  int Load(Resolve* r) { return det_.init_speechDetection(r, labeler_.facts); }

  // Members are built in the order of their declaration, and labeler_ and files_ are made from
  // set_, so set_ has to stay ahead of them.
  acoustic_fixture::PrototypeSet set_;
  Labeler labeler_;
  SpeechDetFiles files_;
  SpeechDet det_;
};

TEST_F(SpeechDetLoad, GeneratorFilesWithTheSingleMap) {
  auto r = Plain(SingleMapLines(files_));
  ASSERT_EQ(Load(r.get()), 0) << Dump();
  EXPECT_EQ(det_.numModels(), 2);
  EXPECT_EQ(det_.numClasses(), 2);
  EXPECT_EQ(det_.pcaRows(), 15);
  // The PCA input is 9 + 3 G wide, which is 15 for the G = 2 of these files.
  EXPECT_EQ(det_.pcaCols(), 15);
  EXPECT_FALSE(det_.mapBorrowed());
  // Prototypes that l3map sends to 0 form class 0; the others share class 1, whatever their entry
  // is.
  for (int q = 0; q < set_.level[2].count; ++q)
    EXPECT_EQ(det_.prot2class()[q], set_.l3map[q] == 0 ? 0 : 1) << q;
  // bias = ln prior - R/2 ln 2 pi - 1/2 sum ln var, with unit variances.
  const auto& m = det_.model(1);
  EXPECT_EQ(m.numMix, 2);
  EXPECT_EQ(m.dim, 15);
  // With 15 values per row, index 15 is the first mean of the second Gaussian.
  EXPECT_FLOAT_EQ(m.means[15], 2.5f);
  // With R = 15 and ln var = 0 this is -0.693 - 13.784 = -14.477. A float cannot hold a value of
  // this size to within 1e-12, so the bias has to be worked out and kept in double.
  EXPECT_NEAR(m.bias[0], std::log(0.5) - 7.5 * std::log(2 * std::numbers::pi), 1e-12);
  EXPECT_TRUE(Traced("FINISHED LOADING prot->class mappings"));
  EXPECT_EQ(Count(KDZAE0009W), 0);
}

TEST_F(SpeechDetLoad, GeneratorFilesWithThePhoneMapPair) {
  auto r = Plain(PairLines(files_));
  ASSERT_EQ(Load(r.get()), 0) << Dump();
  EXPECT_EQ(det_.numClasses(), 2);
  // The way through the phones must end in the same classes as the single map does.
  for (int q = 0; q < set_.level[2].count; ++q)
    EXPECT_EQ(det_.prot2class()[q], set_.l3map[q] == 0 ? 0 : 1) << q;
  EXPECT_TRUE(Traced("FINISHED LOADING prot->phone and phone->class mappings"));
  EXPECT_TRUE(Traced("PRIOR ACCUMULATION: Total exp:"));
}

TEST_F(SpeechDetLoad, PackageEntriesAreParsedWhereTheyLieEvenUnaligned) {
  const std::string mod = acoustic_fixture::SpeechDetModelBytes(files_);
  const std::string map = acoustic_fixture::SpeechDetClassMapBytes(files_);
  // The entries x and abc are 1 and 5 bytes long, so what follows them need not start on a
  // four-byte boundary, and the loader may not rely on alignment.
  auto r = Packaged({{"Files", SpeechDet::kModelsTag, "[mod]"},
                     {"Files", SpeechDet::kClassMapTag, "[map]"}},
                    {{"x", "1"}, {"mod", mod}, {"map", map}});
  ASSERT_EQ(Load(r.get()), 0) << Dump();
  // The single map is used in place inside the package, so r has to stay alive as long as the map
  // is read.
  EXPECT_TRUE(det_.mapBorrowed());
  EXPECT_EQ(det_.model(0).means[0], 0.0f);
  EXPECT_EQ(det_.pcaRows(), 15);

  SpeechDet pair;
  auto p = Packaged({{"Files", SpeechDet::kModelsTag, "[mod]"},
                     {"Files", SpeechDet::kPhoneMapTag, "[p2p]"},
                     {"Files", SpeechDet::kPhoneClassTag, "[p2c]"}},
                    {{"mod", mod},
                     {"abc", "12345"},
                     {"p2p", acoustic_fixture::SpeechDetPhoneMapBytes(files_)},
                     {"p2c", acoustic_fixture::SpeechDetPhoneClassBytes(files_)}});
  ASSERT_EQ(pair.init_speechDetection(p.get(), labeler_.facts), 0) << Dump();
  // Joining the two maps gives a table that is in neither entry, so the detector has to hold this
  // one itself.
  EXPECT_FALSE(pair.mapBorrowed());
  EXPECT_EQ(pair.numClasses(), 2);
}

TEST_F(SpeechDetLoad, SettingsDefaultsAndAdjustments) {
  auto lines = SingleMapLines(files_);
  auto r = Plain(lines);
  ASSERT_EQ(Load(r.get()), 0);
  EXPECT_EQ(det_.settings().windowLength, 10);
  EXPECT_EQ(det_.settings().minDecisionTime, 5);
  EXPECT_EQ(det_.settings().maxDecisionTime, 10);
  EXPECT_EQ(det_.smoothFrames(), 10);
  EXPECT_EQ(det_.settings().fsmOutput, 0);

  // A maximum below the minimum sets both to 0; a negative threshold is 0,
  // and so is the play threshold that defaults to it.
  lines.push_back({"Parameters", "SigPro_SpchDet_MinDecision_Time", "8"});
  lines.push_back({"Parameters", "SigPro_SpchDet_MaxDecision_Time", "6"});
  lines.push_back({"Parameters", "SigPro_SpchDet_MinDecision_Threshold", "-2.5"});
  // Output asked for without a vocabulary stays off.
  lines.push_back({"Parameters", "SigPro_SpchDet_FSM_Output", "1"});
  lines.push_back({"Parameters", "SigPro_SpchDet_FSM_Path", "fsm"});
  SpeechDet other;
  auto s = Plain(lines);
  ASSERT_EQ(other.init_speechDetection(s.get(), labeler_.facts), 0);
  EXPECT_EQ(other.settings().minDecisionTime, 0);
  EXPECT_EQ(other.settings().maxDecisionTime, 0);
  // smoothFrames depends on other settings: it falls from 10 to 5 although no added line names it.
  EXPECT_EQ(other.smoothFrames(), 5);
  EXPECT_EQ(other.settings().minDecisionThreshold, 0.0f);
  EXPECT_EQ(other.settings().playDecisionThreshold, 0.0f);
  EXPECT_EQ(other.activeThreshold(), 0.0f);
  EXPECT_EQ(other.settings().fsmOutput, 0);
}

// One damaged file per row; each must be refused with its warnings.
struct Damage {
  const char* name;
  // Edits a copy of the good files, so the refusal can come only from this one change.
  std::function<void(SpeechDetFiles*)> change;
  // True loads through the phone map pair, false through the single map.
  bool pair;
  // Each of these must appear exactly once; further warnings are not looked for.
  std::vector<MessageId> warnings;
  // Text expected in the trace, or null when the row checks none.
  const char* trace;
};

TEST_F(SpeechDetLoad, DamagedFilesAreRefusedWithTheirWarnings) {
  // A bad record can bring its own warning and one for the step around it, for example KDZAE0221W
  // for the means within KDZAE0218W.
  const std::vector<Damage> table = {
      {"mean row of another dimension", [](SpeechDetFiles* f) { f->models[1].means[1].pop_back(); },
       false, {KDZAE0221W, KDZAE0218W}, "Reading mean vectors, actual dimension=15, read in dimension=14"},
      {"variance count", [](SpeechDetFiles* f) { f->models[0].vars.pop_back(); }, false,
       {KDZAE0225W, KDZAE0218W}, "Reading variances, actual count=2, read in count=1"},
      {"variance row of another dimension",
       [](SpeechDetFiles* f) { f->models[0].vars[1].push_back(1); }, false,
       {KDZAE0225W, KDZAE0218W}, "read in dimension=16 for index 1"},
      {"prior count", [](SpeechDetFiles* f) { f->models[1].priors.push_back(0.5f); }, false,
       {KDZAE0223W, KDZAE0218W}, "Reading priors, actual count=2, read in count=3"},
      {"PCA row of another length", [](SpeechDetFiles* f) { f->pca[3].pop_back(); }, false,
       {KDZAE0220W, KDZAE0226W}, nullptr},
      {"class map of another size", [](SpeechDetFiles* f) { f->classes.pop_back(); }, false,
       {KDZAE0224W, KDZAE0219W}, "Prototype to class map has 7 prototypes, but the configuration expects 8."},
      {"phone map of another size", [](SpeechDetFiles* f) { f->phones.push_back(0); }, true,
       {KDZAE0224W, KDZAE0219W}, "Prototype to phone map has 9 prototypes"},
      {"unequal class flag counts", [](SpeechDetFiles* f) { f->phone_flags[1].push_back(0); }, true,
       {KDZAE0222W, KDZAE0219W}, "Phone to class map has 6 prototypes, but the configuration expects 5."},
      {"prototype in two classes", [](SpeechDetFiles* f) { f->phone_flags[0][2] = 1; }, true,
       {KDZAE0219W}, "Cannot map (prot->class) to multiple classes: count_class_overlap = 2"},
      // Sizes that do not fit together.
      {"three classes for two models", [](SpeechDetFiles* f) { f->classes[0] = 2; }, false,
       {KDZAE0009W}, "3 classes, but 2 models"},
      {"PCA input not 9 + 3 G wide",
       [](SpeechDetFiles* f) {
         // All rows grow alike, so they still agree in length and only the comparison with 9 + 3 *
         // 2 = 15 can fail.
         for (auto& row : f->pca) row.push_back(0);
       },
       false, {KDZAE0009W}, "PCA input dimension, expected: 16, 15"},
      {"model narrower than the PCA output",
       [](SpeechDetFiles* f) {
         // Means and variances both shrink to 14 values, so each model still agrees with itself
         // and only the comparison with the PCA output of 15 fails.
         for (auto& m : f->models)
           for (auto* rows : {&m.means, &m.vars})
             for (auto& row : *rows) row.pop_back();
       },
       false, {KDZAE0009W}, "Model dimension, PCA output dimension: 14, 15"},
  };
  for (const Damage& d : table) {
    SCOPED_TRACE(d.name);
    // A new copy for each row keeps the damages from adding up.
    SpeechDetFiles f = files_;
    d.change(&f);
    auto r = Plain(d.pair ? PairLines(f) : SingleMapLines(f));
    cap_.clear();
    SpeechDet det;
    EXPECT_EQ(det.init_speechDetection(r.get(), labeler_.facts), -1);
    for (const MessageId& id : d.warnings) EXPECT_EQ(Count(id), 1) << id.id << "\n" << Dump();
    if (d.trace != nullptr) {
      EXPECT_TRUE(Traced(d.trace)) << Dump();
    }
  }
}

TEST_F(SpeechDetLoad, CountsBeyondTheBytesLeftAreRefusedBeforeReading) {
  // Each count is raised so that its data would run past the end.
  const std::string good = acoustic_fixture::SpeechDetModelBytes(files_);
  const std::size_t first_row = 8;  // after G and M
  for (std::size_t offset : {std::size_t{0}, std::size_t{4}, first_row}) {
    SCOPED_TRACE(offset);
    std::string bytes = good;
    // 0x7ffffff0 is still positive as a signed 32-bit count, but four bytes for each no longer fit
    // in 32 bits, so a size check that wraps around would let it through.
    acoustic_fixture::PutLe32(&bytes, offset, 0x7ffffff0u);
    Write("big.mod", bytes);
    auto r = Plain({{"Files", SpeechDet::kModelsTag, "big.mod"},
                    {"Files", SpeechDet::kClassMapTag, "spdet.map"}});
    // Supplies a good spdet.map, which leaves big.mod as the only cause of the refusal.
    acoustic_fixture::WriteSpeechDetFiles(dir_.path(), files_);
    cap_.clear();
    SpeechDet det;
    EXPECT_EQ(det.init_speechDetection(r.get(), labeler_.facts), -1);
    // The count at offset 0 is refused as a size that does not fit, while those at 4 and 8 are
    // refused with the warning for means.
    EXPECT_EQ(offset == 0 ? Count(KDZAE0009W) : Count(KDZAE0221W), 1) << Dump();
  }
  // A file cut short inside the PCA record.
  Write("short.mod", good.substr(0, good.size() - 10));
  // spdet.map is still on disk from the loop above, so only the shortened model file can fail.
  auto r = Plain({{"Files", SpeechDet::kModelsTag, "short.mod"},
                  {"Files", SpeechDet::kClassMapTag, "spdet.map"}});
  cap_.clear();
  SpeechDet det;
  EXPECT_EQ(det.init_speechDetection(r.get(), labeler_.facts), -1);
  EXPECT_EQ(Count(KDZAE0226W), 1) << Dump();
}

TEST_F(SpeechDetLoad, MissingTagsAndFiles) {
  // Good files are all in place, so a case fails only through a tag it leaves out or a name that
  // does not exist.
  acoustic_fixture::WriteSpeechDetFiles(dir_.path(), files_);
  struct Case {
    const char* name;
    std::vector<StanzaLine> lines;
    MessageId warning;
    const char* text;
  };
  // Without a single map the loader turns to the pair, so the first tag it misses is the phone
  // map's; once that one is given, it is the phone-to-class map's.
  const std::vector<Case> cases = {
      {"no model tag", {{"Files", SpeechDet::kClassMapTag, "spdet.map"}}, KDZAE0193W,
       "SpeechDet_Models"},
      {"no model file",
       {{"Files", SpeechDet::kModelsTag, "none.mod"}, {"Files", SpeechDet::kClassMapTag, "spdet.map"}},
       KDZAE0004W, "none.mod"},
      {"no map at all", {{"Files", SpeechDet::kModelsTag, "spdet.mod"}}, KDZAE0193W,
       "SpeechDet_prot2phone_map"},
      {"half a pair",
       {{"Files", SpeechDet::kModelsTag, "spdet.mod"}, {"Files", SpeechDet::kPhoneMapTag, "spdet.p2p"}},
       KDZAE0193W, "SpeechDet_phone2class_map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Plain(c.lines);
    cap_.clear();
    SpeechDet det;
    EXPECT_EQ(det.init_speechDetection(r.get(), labeler_.facts), -1);
    ASSERT_EQ(Count(c.warning), 1) << Dump();
    EXPECT_TRUE(cap_.Contains(c.text)) << Dump();
  }
  // One map of the pair in the package, the other on disk.
  auto r = Packaged({{"Files", SpeechDet::kModelsTag, "[mod]"},
                     {"Files", SpeechDet::kPhoneMapTag, "[p2p]"},
                     {"Files", SpeechDet::kPhoneClassTag, "spdet.p2c"}},
                    {{"mod", acoustic_fixture::SpeechDetModelBytes(files_)},
                     {"p2p", acoustic_fixture::SpeechDetPhoneMapBytes(files_)}});
  cap_.clear();
  SpeechDet det;
  EXPECT_EQ(det.init_speechDetection(r.get(), labeler_.facts), -1);
  // spdet.p2c is on disk and good, so it is the mix of places that is refused. The warning is the
  // same as for a missing tag, and only its text tells the two apart.
  EXPECT_EQ(Count(KDZAE0193W), 1);
  EXPECT_TRUE(cap_.Contains("Both phone2class_map and phone2phone_map must be in/out of pkg"));
}

TEST_F(SpeechDetLoad, BadMeanRowInAPackageNamesTheImageReader) {
  SpeechDetFiles f = files_;
  // Leaves the second row with 14 values where 15 are expected, as in the table of damaged files,
  // but this time inside a package.
  f.models[0].means[1].pop_back();
  auto r = Packaged({{"Files", SpeechDet::kModelsTag, "[mod]"},
                     {"Files", SpeechDet::kClassMapTag, "[map]"}},
                    {{"mod", acoustic_fixture::SpeechDetModelBytes(f)},
                     {"map", acoustic_fixture::SpeechDetClassMapBytes(f)}});
  cap_.clear();
  EXPECT_EQ(Load(r.get()), -1);
  ASSERT_EQ(Count(KDZAE0221W), 1);
  // The warning has to name the function that reads package data and the model by its zero-based
  // index, here the 0 of models[0].
  EXPECT_TRUE(cap_.Contains("SpeechDet::set_initial_params")) << Dump();
  EXPECT_TRUE(cap_.Contains("Failed to initialize 'gmm[0]'.")) << Dump();
}

}  // namespace

/*
 * Checks what the labeler accepts when it loads a prototype set, and what it logs when it refuses
 * one. The tests write a set as separate, combined, clustered or packaged files, often damage one
 * item, and then call init through the fixture's helper. Success is judged by the return value and
 * by the absence of identified messages in the log capture, failure by the message id, the
 * reporting routine and the file it names. Because the capture gathers messages across calls,
 * tests that loop over failing cases clear it before each load. The last test needs no files and
 * checks the table that assigns dimensions to bands.
 */
#include <unistd.h>

#include "acoustic_fixture/le_bytes.h"
#include "fixtures/temp_dir.h"
#include "foundation/message_ids.h"
#include "frontend/rlabel.h"
#include "rlabel_test_fixture.h"

namespace rlabel_test {
namespace {

using acoustic_fixture::PackageBytes;
using acoustic_fixture::WriteFileAtomic;

class RLabelLoadTest : public RLabelTest {
 protected:
  // Defaults give a load without a cluster number, in version "0", with the file tags looked up in
  // the model's resolver. Passing 0 for use_for_files makes the labeler open its own description
  // next to the set, such as set.a0.
  int Init(RLabel3& labeler, Resolve* model, const std::string& name, int cluster = -1,
           const char* version = "0", int use_for_files = 1) {
    return labeler.init(dir_.path().c_str(), name.c_str(), cluster, version, 20, model,
                        use_for_files);
  }
  // Two bands' worth of mistakes are easy to make here, so keep the sizes in mind: 3 bands, 2
  // prototypes per band, 2, 4 and 8 prototypes on the three levels, and label ids 0 to 3.
  PrototypeSet set_ = SmallSet();
};

// ------------------------------------------------------------ configuration

TEST_F(RLabelLoadTest, ConfigurationSizeGivesTheFileType) {
  ASSERT_TRUE(acoustic_fixture::WriteSeparateFiles(At("untyped"), set_, true));
  ASSERT_TRUE(acoustic_fixture::WriteCombinedFiles(At("combined"), set_));
  ASSERT_TRUE(acoustic_fixture::WriteClusteredFiles(
      At("clustered"), {set_, SmallSet(8), SmallSet(9)}, set_.label_words));
  // The plain record is 104 bytes, and the form without a file type is one 4-byte word shorter. A
  // clustered file holds one record per cluster plus two closing words, here 3 * 104 + 8 = 320
  // bytes, so the size alone tells the forms apart.
  ASSERT_EQ(fixtures::ReadFile(Path("untyped.l00")).size(), 100u);
  const std::string clustered = fixtures::ReadFile(Path("clustered.l00"));
  ASSERT_EQ(clustered.size(), 3 * 104u + 8);
  EXPECT_EQ(acoustic_fixture::GetLe32(clustered, 3 * 104), 3u);
  EXPECT_EQ(acoustic_fixture::GetLe32(clustered, 3 * 104 + 4), 4u);

  // The enrollment count has to equal the set's third-level count, or init refuses the set before
  // the file type can be checked.
  auto model = Model({}, set_.level[2].count);
  const struct {
    const char* name;
    rlabel::FileType type;
    int clusters;
  } cases[] = {{"untyped", rlabel::kSeparateFiles, 1},
               {"combined", rlabel::kCombinedFiles, 1},
               {"clustered", rlabel::kClustered, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RLabel3 labeler;
    ASSERT_EQ(Init(labeler, model.get(), c.name), 0) << Dump();
    EXPECT_EQ(labeler.file_type(), c.type);
    EXPECT_EQ(labeler.numAMClusters(), c.clusters);
    EXPECT_EQ(labeler.get_numL3Prots(), 8);
    EXPECT_EQ(labeler.get_bands(), 3);
    EXPECT_EQ(labeler.get_protsPerBand(), 2);
  }
  EXPECT_TRUE(Traced("    CLUSTER: RUNNING clustered system: num_clusters = 3")) << Dump();
  EXPECT_EQ(Identified(), 0) << Dump();
}

TEST_F(RLabelLoadTest, BadConfigurationsAreRefused) {
  ASSERT_TRUE(acoustic_fixture::WriteCombinedFiles(At("set"), set_));
  const std::string record = acoustic_fixture::ConfigRecord(set_, rlabel::kCombinedFiles);
  // The size still says three records, since (320 - 8) / 104 = 3, while the count word now says 2.
  // The loader has to compare the two.
  std::string two_of_three = acoustic_fixture::ClusteredConfig({set_, set_, set_}, 4);
  acoustic_fixture::PutLe32(&two_of_three, 3 * 104, 2);
  std::string no_bands = record;
  acoustic_fixture::PutLe32(&no_bands, 4 * rlabel::kWordBands, 0);
  std::string short_map = record;
  // The set has two first-level prototypes, so a first-level map with one entry leaves the second
  // without a count.
  acoustic_fixture::PutLe32(&short_map, 4 * rlabel::kWordMap1, 1);
  std::string wide_bands = record;
  // Band prototypes are picked by one index byte, which reaches 0 to 255, so 256 is the largest
  // usable number.
  acoustic_fixture::PutLe32(&wide_bands, 4 * rlabel::kWordBandProts, 257);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"103 bytes", record.substr(0, 103)},
      {"two records unclustered", record + record},
      {"cluster count disagrees", two_of_three},
      {"no bands", no_bands},
      {"L1 map shorter than N1", short_map},
      {"257 band prototypes", wide_bands},
  };
  auto model = Model({}, 8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cap_.clear();
    // Just the configuration is replaced; the data files written above stay valid, so the refusal
    // has to come from read_cnfg.
    ASSERT_TRUE(WriteFileAtomic(Path("set.l00"), c.bytes));
    RLabel3 labeler;
    EXPECT_EQ(Init(labeler, model.get(), "set"), -1);
    EXPECT_EQ(Count(KDZAE0009W), 1) << Dump();
    EXPECT_TRUE(cap_.Contains("RLabel3::read_cnfg: Bad data in file '" + Path("set.l00") + "'."))
        << Dump();
    EXPECT_FALSE(labeler.loaded());
    // The bytes serve to recognise this case, the one where the loader also traces the two counts
    // that disagree.
    if (c.bytes == two_of_three) {
      EXPECT_TRUE(Traced("Clustered information is inconsistent.  num_clusters is 2, but "
                         "check_num_clusters is 3."))
          << Dump();
    }
  }
}

TEST_F(RLabelLoadTest, EmptyConfigurationHasNoStatistics) {
  ASSERT_TRUE(WriteFileAtomic(Path("set.l00"), ""));
  auto model = Model({}, 8);
  RLabel3 labeler;
  EXPECT_EQ(Init(labeler, model.get(), "set"), -1);
  // Statistics that can't be read have a message id of their own, apart from the KDZAE0009W that a
  // malformed record gets.
  EXPECT_EQ(Count(KDZAE0204W), 1);
  EXPECT_TRUE(
      cap_.Contains("RLabel3::read_cnfg: Failed to read statistics for file '" + Path("set.l00")));
}

// ------------------------------------------------------------------ versions

TEST_F(RLabelLoadTest, VersionBelowTenFallsBackToTheZeroName) {
  // Written as version "03": set.l03, set.i10 ... set.m30.
  ASSERT_TRUE(acoustic_fixture::WriteSeparateFiles(At("set", "03"), set_));
  ASSERT_EQ(access(Path("set.i10").c_str(), F_OK), 0);
  auto model = Model({}, 8);
  RLabel3 labeler;
  // Version "3" first stands for set.l33, which doesn't exist here. The loader then tries set.l03
  // and reads data files ending in 0, and the failed first attempt must not log an identified
  // message.
  ASSERT_EQ(Init(labeler, model.get(), "set", -1, "3"), 0) << Dump();
  EXPECT_EQ(Identified(), 0) << Dump();

  // Without the fallback either, the fallback is the name reported.
  ASSERT_EQ(unlink(Path("set.l03").c_str()), 0);
  EXPECT_EQ(Init(labeler, model.get(), "set", -1, "3"), -1);
  EXPECT_TRUE(cap_.Contains("RLabel3::read_cnfg: Failed to open file '" + Path("set.l03") + "'."))
      << Dump();
}

// A one-digit version is doubled in the configuration's name, so "3" gives l33 and "0" gives l00,
// while "12" is used as it is. Data files take the version once, after the level digit in the
// separate form or straight after the letter in the combined form.
TEST_F(RLabelLoadTest, VersionNamesAndLimits) {
  ASSERT_TRUE(acoustic_fixture::WriteSeparateFiles(At("one", "3"), set_));  // one.l33, one.i13
  ASSERT_EQ(access(Path("one.l33").c_str(), F_OK), 0);
  ASSERT_EQ(access(Path("one.i13").c_str(), F_OK), 0);
  ASSERT_TRUE(acoustic_fixture::WriteCombinedFiles(At("two", "12"), set_));  // two.l12, two.j12
  ASSERT_EQ(access(Path("two.l12").c_str(), F_OK), 0);
  ASSERT_TRUE(acoustic_fixture::WriteCombinedFiles(At("zero", "0"), set_));  // zero.l00, zero.j0
  auto model = Model({}, 8);
  const struct {
    const char* name;
    const char* version;
  } loads[] = {{"one", "3"}, {"two", "12"}, {"zero", "0"}};
  for (const auto& l : loads) {
    SCOPED_TRACE(l.name);
    RLabel3 labeler;
    EXPECT_EQ(Init(labeler, model.get(), l.name, -1, l.version), 0) << Dump();
  }
  EXPECT_EQ(Identified(), 0) << Dump();

  for (const char* refused : {"100", "abc", ""}) {
    SCOPED_TRACE(refused);
    cap_.clear();
    RLabel3 labeler;
    // The files of "two" exist and load under version "12", so the refusal is due to the version
    // argument.
    EXPECT_EQ(Init(labeler, model.get(), "two", -1, refused), -1);
    EXPECT_EQ(Count(KDZAE0206W), 1);
  }
  // The capture was cleared at the start of each round, so this looks at the message of the last
  // round alone.
  EXPECT_TRUE(cap_.Contains("RLabel3::read_cnfg: Version number, , exceeds maximum of 99"));
}

TEST_F(RLabelLoadTest, ClusterNumberGoesIntoTheNames) {
  ASSERT_TRUE(acoustic_fixture::WriteCombinedFiles(At("set", "0", "2"), set_));
  auto model = Model({}, 8);
  RLabel3 labeler;
  ASSERT_EQ(Init(labeler, model.get(), "set", 2), 0) << Dump();
  // The cluster number becomes part of the file names, as in set2.l00, but the stored name stays
  // without it.
  EXPECT_EQ(labeler.QueryCluster(), 2);
  EXPECT_STREQ(labeler.QueryName(), "set");
  EXPECT_TRUE(Traced("    Prots                    " + dir_.path() + "/set2.?0")) << Dump();

  ASSERT_TRUE(acoustic_fixture::WriteCombinedFiles(At("plain"), set_));
  // The same labeler is loaded again, so the cluster number 2 from the first load has to give way.
  // Without a cluster, -1 is reported back as 0.
  ASSERT_EQ(Init(labeler, model.get(), "plain", -1), 0) << Dump();
  EXPECT_EQ(labeler.QueryCluster(), 0);
  EXPECT_EQ(Init(labeler, model.get(), "plain", 10000), -1);
  EXPECT_EQ(Count(KDZAE0201W), 1);
}

// ------------------------------------------------------------------ packages

// The description the labeler's own resolver opens, naming entries of
// set.k0 for the given tags.
void WriteDescription(const std::string& path, const std::vector<StanzaLine>& files) {
  std::vector<StanzaLine> lines = {{"Prototypes", "Name", "set"}};
  lines.insert(lines.end(), files.begin(), files.end());
  // ASSERT_TRUE needs a function returning void. A failure here leaves this helper but not the
  // calling test, which then goes on and fails at its load.
  ASSERT_TRUE(WriteFileAtomic(path, acoustic_fixture::StanzaText(lines)));
}

TEST_F(RLabelLoadTest, PackageEntriesInPlaceThenDiskFromTheFirstMissingTag) {
  ASSERT_TRUE(acoustic_fixture::WriteSeparateFiles(At("set"), set_));
  // The L1 index on disk is damaged: only the package's copy loads.
  ASSERT_TRUE(WriteFileAtomic(Path("set.i10"), std::string(6, '\x07')));
  ASSERT_TRUE(acoustic_fixture::WritePackage(
      Path("set.k0"), {{"cfg", acoustic_fixture::ConfigRecord(set_, rlabel::kSeparateFiles)},
                       {"i1", acoustic_fixture::IndexBytes(set_, 0)}}));
  // The description names the configuration and the first-level index and no more, so the loader
  // has to go to disk for what follows.
  WriteDescription(Path("set.a0"), {{"Files", rlabel::kTagConfig, "set.k0[cfg]"},
                                    {"Files", rlabel::kTagIndexLevel[0], "set.k0[i1]"}});
  auto model = Model({}, 8);
  RLabel3 labeler;
  ASSERT_EQ(Init(labeler, model.get(), "set", -1, "0", 0), 0) << Dump();
  EXPECT_EQ(Identified(), 0) << Dump();

  // L2 comes from disk.
  ASSERT_EQ(unlink(Path("set.i20").c_str()), 0);
  // The description is unchanged, so the failure naming set.i20 shows where the package stopped
  // being used.
  EXPECT_EQ(Init(labeler, model.get(), "set", -1, "0", 0), -1);
  EXPECT_TRUE(cap_.Contains("RLabel3::read_buf: Failed to open file '" + Path("set.i20") + "'."))
      << Dump();
}

TEST_F(RLabelLoadTest, PlainFileTagSwitchesToTheDiskNames) {
  ASSERT_TRUE(acoustic_fixture::WriteCombinedFiles(At("set"), set_));
  // The third-level index alone needs 8 * 3 = 24 bytes, more than this file holds. The load can
  // succeed only if the index comes from set.j0.
  ASSERT_TRUE(WriteFileAtomic(Path("other.j"), "not read"));
  WriteDescription(Path("set.a0"), {{"Files", rlabel::kTagIndex, "other.j"}});
  auto model = Model({}, 8);
  RLabel3 labeler;
  ASSERT_EQ(Init(labeler, model.get(), "set", -1, "0", 0), 0) << Dump();
  EXPECT_EQ(Identified(), 0) << Dump();
}

TEST_F(RLabelLoadTest, PackageEntryOfTheWrongSizeIsBadData) {
  // Every item of the separate form as an entry; one entry is damaged.
  std::vector<acoustic_fixture::PackageItem> items = {
      {"cfg", acoustic_fixture::ConfigRecord(set_, rlabel::kSeparateFiles)}};
  std::vector<StanzaLine> files = {{"Files", rlabel::kTagConfig, "set.k0[cfg]"}};
  // Levels count from 0 in the entry names, so i0 is the first-level index that the disk form
  // calls set.i10.
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    items.push_back({"i" + n, acoustic_fixture::IndexBytes(set_, i)});
    items.push_back({"p" + n, acoustic_fixture::PriorBytes(set_, i)});
    items.push_back({"b" + n, acoustic_fixture::BandBytes(set_, i)});
    items.push_back({"m" + n, acoustic_fixture::MapBytes(set_, i)});
    files.push_back({"Files", rlabel::kTagIndexLevel[i], "set.k0[i" + n + "]"});
    files.push_back({"Files", rlabel::kTagPriorsLevel[i], "set.k0[p" + n + "]"});
    files.push_back({"Files", rlabel::kTagBandPart[i], "set.k0[b" + n + "]"});
    files.push_back({"Files", rlabel::kTagMapLevel[i], "set.k0[m" + n + "]"});
  }
  WriteDescription(Path("set.a0"), files);
  auto model = Model({}, 8);
  {
    ASSERT_TRUE(acoustic_fixture::WritePackage(Path("set.k0"), items));
    RLabel3 labeler;
    ASSERT_EQ(Init(labeler, model.get(), "no-disk-files", -1, "0", 0), -1);  // no set.a0
    // No separate data files were written for this set, so a successful load proves that the
    // entries supplied everything.
    ASSERT_EQ(Init(labeler, model.get(), "set", -1, "0", 0), 0) << Dump();
    EXPECT_EQ(Identified(), 1) << Dump();  // the missing no-disk-files.l00
  }
  // A negative change cuts bytes off the end and a positive one adds filler. With -1, the 6 bytes
  // of i0 become 5.
  auto resized = [](std::string bytes, int change) {
    if (change < 0) return bytes.substr(0, bytes.size() + change);
    return bytes + std::string(static_cast<std::size_t>(change), 'x');
  };
  const struct {
    const char* entry;
    int change;
    const char* routine;
  } cases[] = {
      {"i0", -1, "RLabel3::read_index_data"},  // N1 x B - 1 bytes
      {"p1", 1, "RLabel3::read_priors_data"},
      {"b1", -4, "RLabel3::read_band_data"},
      {"m2", 4, "RLabel3::load_map_array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    cap_.clear();
    // Each round starts from the intact items, so exactly one entry has the wrong size. An entry
    // must match its size exactly: one extra byte in p1 is refused, although a longer file on disk
    // is accepted.
    std::vector<acoustic_fixture::PackageItem> damaged = items;
    for (auto& item : damaged)
      if (item.name == c.entry) item.bytes = resized(item.bytes, c.change);
    ASSERT_TRUE(acoustic_fixture::WritePackage(Path("set.k0"), damaged));
    RLabel3 labeler;
    EXPECT_EQ(Init(labeler, model.get(), "set", -1, "0", 0), -1);
    EXPECT_EQ(Count(KDZAE0009W), 1) << Dump();
    // The message names the package followed by the entry in brackets, for example set.k0[i0], so
    // that the damaged item can be found.
    EXPECT_TRUE(cap_.Contains(std::string(c.routine) + ": Bad data in file '" + Path("set.k0") +
                              "[" + c.entry + "]'."))
        << Dump();
  }
}

TEST_F(RLabelLoadTest, CombinedPackageOfTheGeneratorLoadsThroughEitherResolver) {
  ASSERT_TRUE(acoustic_fixture::WritePackageForm(At("set"), set_));
  // Through the labeler's own resolver (the description set.a0) ...
  auto model = Model({}, 8);
  // With use_for_files 0 the model supplies the enrollment count, while the file tags come from
  // the set's own description.
  RLabel3 own;
  ASSERT_EQ(Init(own, model.get(), "set", -1, "0", 0), 0) << Dump();
  // ... and through the model's resolver, whose "Files" names the entries.
  auto files = Model({{"Files", rlabel::kTagConfig, "set.k0[l0]"},
                      {"Files", rlabel::kTagIndex, "set.k0[j0]"},
                      {"Files", rlabel::kTagPriors, "set.k0[q0]"},
                      {"Files", rlabel::kTagBand, "set.k0[b0]"},
                      {"Files", rlabel::kTagMap, "set.k0[n0]"}},
                     8);
  RLabel3 shared;
  // No files exist under this name, so falling back to disk would fail. The load depends on the
  // entries named in the model's "Files" stanza.
  ASSERT_EQ(Init(shared, files.get(), "nothing-on-disk", -1, "0", 1), 0) << Dump();
  EXPECT_EQ(Identified(), 0) << Dump();
  // The caller's stanza is kept.
  EXPECT_STREQ(files->GetStanza(), "Parameters");
}

TEST_F(RLabelLoadTest, ResolverWithoutKeptBuffersReadsTheDiskFiles) {
  ASSERT_TRUE(acoustic_fixture::WritePackageForm(At("set"), set_));
  ASSERT_TRUE(acoustic_fixture::WriteCombinedFiles(At("set"), set_));
  // Called for the model.aid and enroll.enp it writes; the resolver it returns is dropped at once.
  Model({{"Files", rlabel::kTagConfig, "set.k0[l0]"}, {"Files", rlabel::kTagIndex, "set.k0[j0]"}},
        8);
  // The last argument is 0 here where Model passes 30. With no kept buffers the package entries
  // can't be used in place, so the combined files written beside the package are needed.
  Resolve keeps_nothing("model", 14, 0);
  ASSERT_EQ(keeps_nothing.open(Path("model.aid").c_str(), kStanzaReadOnly), 0);
  RLabel3 labeler;
  ASSERT_EQ(Init(labeler, &keeps_nothing, "set"), 0) << Dump();
  EXPECT_EQ(Identified(), 0) << Dump();
}

// ---------------------------------------------------------------- enrollment

TEST_F(RLabelLoadTest, EnrollmentPrototypeCountMustMatch) {
  ASSERT_TRUE(acoustic_fixture::WriteCombinedFiles(At("set"), set_));
  {
    // The set has 8 third-level prototypes and the enrollment claims 9.
    auto model = Model({}, 9);
    RLabel3 labeler;
    EXPECT_EQ(Init(labeler, model.get(), "set"), -1);
    EXPECT_EQ(Count(KDZAE0205W), 1);
    EXPECT_TRUE(cap_.Contains("Rlabel3::init: Mismatched prototypes '" + Path("set.l") + "0'."))
        << Dump();
    // The load also logs a warning numbered 194, which is looked up by its kind and number in the
    // captured lines.
    const auto& lines = cap_.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const auto& l) { return l.kind == 'W' && l.number == 194; }));
  }
  cap_.clear();
  {
    // A negative count makes Model leave the tag out of enroll.enp.
    auto model = Model({}, -1);
    RLabel3 labeler;
    EXPECT_EQ(Init(labeler, model.get(), "set"), -1);
    EXPECT_EQ(Count(KDZAE0099W), 1);
    EXPECT_TRUE(cap_.Contains("RLabel3::init: Required tag 'Cluster Prototypes Level 3' is missing "
                              "in file '" +
                              Path("enroll.enp") + "'."))
        << Dump();
    // A missing count ends in the mismatch report as well, after the message about the tag itself.
    EXPECT_EQ(Count(KDZAE0205W), 1);
  }
}

// -------------------------------------------------------------- damaged data

TEST_F(RLabelLoadTest, DamagedLevelDataIsRefused) {
  // Works on a copy, so set_ stays intact and no case inherits the damage of another.
  auto damaged = [&](auto change) {
    PrototypeSet s = set_;
    change(s);
    return s;
  };
  const struct {
    const char* what;
    PrototypeSet set;
    const char* file;
    const char* routine;
  } cases[] = {
      {"index byte not below P", damaged([](PrototypeSet& s) { s.level[1].index[2] = 2; }),
       "set.j0", "RLabel3::read_index_data"},
      {"L1 counts not summing to N2", damaged([](PrototypeSet& s) { s.counts1[0] += 1; }),
       "set.n0", "RLabel3::load_map_array"},
      {"negative L2 count",
       damaged([](PrototypeSet& s) {
         // The order matters, because the second count needs the old value of the first. Counts of
         // 2 and 2 would become -1 and 5, which still add up to 4, so the loader can't rely on the
         // sum and has to test the sign.
         s.counts2[1] += s.counts2[0] + 1;  // the sum stays N3
         s.counts2[0] = -1;
       }),
       "set.n0", "RLabel3::load_map_array"},
      {"label id not below word 13", damaged([](PrototypeSet& s) { s.l3map[5] = 4; }), "set.n0",
       "RLabel3::load_map_array"},
      {"negative label id", damaged([](PrototypeSet& s) { s.l3map[0] = -1; }), "set.n0",
       "RLabel3::load_map_array"},
  };
  auto model = Model({}, 8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cap_.clear();
    // All the combined files are written anew, which also repairs what the case before had
    // damaged.
    ASSERT_TRUE(acoustic_fixture::WriteCombinedFiles(At("set"), c.set));
    RLabel3 labeler;
    EXPECT_EQ(Init(labeler, model.get(), "set"), -1);
    EXPECT_EQ(Count(KDZAE0009W), 1) << Dump();
    EXPECT_TRUE(cap_.Contains(std::string(c.routine) + ": Bad data in file '" + Path(c.file)))
        << Dump();
  }
}

TEST_F(RLabelLoadTest, ShortOrMissingFilesAreReported) {
  ASSERT_TRUE(acoustic_fixture::WriteSeparateFiles(At("set"), set_));
  auto model = Model({}, 8);
  // A longer file is fine.
  ASSERT_TRUE(WriteFileAtomic(Path("set.p20"), acoustic_fixture::PriorBytes(set_, 1) + "tail"));
  RLabel3 labeler;
  ASSERT_EQ(Init(labeler, model.get(), "set"), 0) << Dump();

  // One byte is missing, which is reported as a failed read; an absent file below is reported as a
  // failed open.
  ASSERT_TRUE(WriteFileAtomic(Path("set.m20"), acoustic_fixture::MapBytes(set_, 1).substr(1)));
  EXPECT_EQ(Init(labeler, model.get(), "set"), -1);
  EXPECT_TRUE(
      cap_.Contains("RLabel3::load_map_array: Failed to read file '" + Path("set.m20") + "'."))
      << Dump();
  ASSERT_EQ(unlink(Path("set.m20").c_str()), 0);
  EXPECT_EQ(Init(labeler, model.get(), "set"), -1);
  EXPECT_TRUE(
      cap_.Contains("RLabel3::load_map_array: Failed to open file '" + Path("set.m20") + "'."))
      << Dump();
  // Neither a link nor a directory is read.
  ASSERT_EQ(symlink(Path("set.m10").c_str(), Path("set.m20").c_str()), 0);
  EXPECT_EQ(Init(labeler, model.get(), "set"), -1);
  // The capture isn't cleared in this test, so the count covers all the failed loads above and not
  // just the last.
  EXPECT_EQ(Count(KDZAE0004W), 2) << Dump();
}

// ------------------------------------------------------------------ settings

TEST_F(RLabelLoadTest, WorkListSizeFollowsTheLargestCutoffAndFanOut) {
  const struct {
    int fan_out;
    int rank_size;
  } cases[] = {{300, 1801}, {2000, 3001}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fan_out);
    PrototypeSet s = set_;
    s.fan_out = c.fan_out;
    ASSERT_TRUE(acoustic_fixture::WriteCombinedFiles(At("set"), s));
    // The largest cutoff, 1000, is in the accuracy record, which has not been chosen when the size
    // is read. The list must already be large enough for a later turn of the knob. Fan-out 2000
    // gives 1000 + 2000 + 1 = 3001, while fan-out 300 still gives 1801, so the size doesn't shrink
    // in step with small fan-outs.
    auto model = Model({{"Parameters", "RLabel_Level1_Cutoff", "400"},
                        {"AccuracyParameters", "RLabel_Level2_Cutoff", "1000"},
                        {"SpeedParameters", "RLabel_Level2_Cutoff", "600"}},
                       8);
    RLabel3 labeler;
    ASSERT_EQ(Init(labeler, model.get(), "set"), 0) << Dump();
    EXPECT_EQ(labeler.get_RankSize(), c.rank_size);
  }
}

TEST_F(RLabelLoadTest, CutoffBelowItsRangeIsRaisedAndInherited) {
  ASSERT_TRUE(acoustic_fixture::WriteCombinedFiles(At("set"), set_));
  auto model = Model({{"Parameters", "RLabel_Level1_Cutoff", "50"}}, 8);
  RLabel3 labeler;
  ASSERT_EQ(Init(labeler, model.get(), "set"), 0) << Dump();
  // One warning is expected although three records are filled, since the other two take over the
  // raised value of 100 and not the 50 from the description.
  EXPECT_EQ(Count(KDZAE0136W), 1) << Dump();
  labeler.twistKnob(1);
  EXPECT_EQ(labeler.level1_cutoff(), 100);
  labeler.twistKnob(2);
  EXPECT_EQ(labeler.level1_cutoff(), 100);
  EXPECT_TRUE(Traced("    ---- Optimization:       AccuracyParameters")) << Dump();
}

// -------------------------------------------------------------- band table

TEST(RLabelBands, BandToDimensionTable) {
  // With 40 dimensions band b starts at 2b, and 60 gives the same result because a band takes at
  // most two. With 39, band 0 has one dimension and band b after it starts at 2b - 1, so band 19
  // covers 37 and 38.
  const struct {
    int dim;
    int band;
    int first;
    int count;
  } cases[] = {
      {20, 0, 0, 1},  {20, 19, 19, 1},                  // D = B
      {40, 0, 0, 2},  {40, 19, 38, 2},                  // D = 40
      {60, 0, 0, 2},  {60, 19, 38, 2},                  // D = 60
      {39, 0, 0, 1},  {39, 1, 1, 2},   {39, 19, 37, 2}  // D = 2B - 1
  };
  for (const auto& c : cases) {
    // Neither -1 is a valid result, so an output that was not written shows up as a mismatch.
    int first = -1;
    int count = -1;
    rlabel::BandDimensions(c.band, 20, c.dim, &first, &count);
    EXPECT_EQ(first, c.first) << c.dim << " " << c.band;
    EXPECT_EQ(count, c.count) << c.dim << " " << c.band;
  }
}

}  // namespace
}  // namespace rlabel_test

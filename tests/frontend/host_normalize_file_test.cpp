// The mean file, Set_Mnr_Value / Query_Mnr_Value / Write_Mnr and the
// pitch state exchange of the live front end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "foundation/message_ids.h"
#include "host_normalize_fixture.h"
#include "frontend/log_pitch.h"

namespace host_norm_test {
namespace {

using fixtures::Count;
using fixtures::LogCapture;

// A vector no front end gives: a cepstral mean of ten million.
std::vector<float> WildMeans() {
  // The vector has the right size and finite values, so neither a length check nor a test for NaN
  // or infinity would reject it. A check of the range is needed.
  std::vector<float> v = MeanVector(3.0f, 2000.0f);
  v[1] = 1.0e7f;
  return v;
}

// Copies the kDim floats, so the result stays usable after the host changes. These are the means
// as loaded, kept apart from the current ones that MeansOf returns and Set_Mnr_Value replaces.
std::vector<float> SavedOf(const SigPro_Host& h) {
  return std::vector<float>(h.norm.SavedMeans(), h.norm.SavedMeans() + kDim);
}

// Initialisation tries the file under the new name, then the one under the older name, then the
// initial means. The table pairs good, damaged and absent files to show which source wins and
// which files survive.
TEST_F(HostNormalizeTest, MeanFileLoadingOrder) {
  const std::vector<float> fresh = MeanVector(10.0f, 2100.0f);
  const std::vector<float> older = MeanVector(20.0f, 2200.0f);
  const std::vector<float> initial = MeanVector(1.0f, 2000.0f);
  // One float too many, while shorter lacks a single byte. The length must therefore match
  // exactly; a file that merely holds enough data is not accepted.
  std::vector<float> longer = fresh;
  longer.push_back(99.0f);
  const std::string shorter = MeanBytes(fresh).substr(0, kDim * 4 - 1);
  const struct Case {
    const char* name;
    const char* new_file;    // null: absent
    const char* older_file;  // null: absent
    std::vector<float> expected;
    // Whether a file exists under the new name afterwards. It is false when the older file was
    // read, so loading alone does not write the means back under the new name.
    bool new_kept;
  } cases[] = {
      {"new name read", "fresh", nullptr, fresh, true},
      {"longer new file deleted, initial used", "longer", nullptr, initial, false},
      {"new file of values no speech gives deleted, initial used", "wild", nullptr, initial, false},
      {"wild new file deleted, older read", "wild", "older", older, false},
      {"wild older file stays, initial used", nullptr, "wild", initial, false},
      {"new name wins over the older", "fresh", "older", fresh, true},
      {"older name read and deleted", nullptr, "older", older, false},
      {"short new file deleted, initial used", "short", nullptr, initial, false},
      {"short new file deleted, older read", "short", "older", older, false},
      {"short older file stays, initial used", nullptr, "short", initial, false},
      {"nothing stored: initial", nullptr, nullptr, initial, false},
  };
  // Turns a name in the table into file contents; "short" is the case that falls through to the
  // last return.
  auto bytes_of = [&](const std::string& which) {
    if (which == "fresh") return MeanBytes(fresh);
    if (which == "longer") return MeanBytes(longer);
    if (which == "older") return MeanBytes(older);
    if (which == "wild") return MeanBytes(WildMeans());
    return shorter;
  };
  ConfigureWithInitial();
  for (const Case& c : cases) {
    ::unlink(NewName().c_str());
    ::unlink(OlderName().c_str());
    if (c.new_file) {
      ASSERT_TRUE(fixtures::WriteFile(NewName(), bytes_of(c.new_file)));
    }
    if (c.older_file) {
      ASSERT_TRUE(fixtures::WriteFile(OlderName(), bytes_of(c.older_file)));
    }
    SigPro_Host& h = MakeHost();
    ASSERT_EQ(InitNorm(h), 0) << c.name;
    EXPECT_EQ(h.norm.MeanFilePath(), NewName()) << c.name;
    EXPECT_EQ(SavedOf(h), c.expected) << c.name;
    EXPECT_EQ(MeansOf(h), c.expected) << c.name;
    // The last value of a mean vector is the energy reference, and loading also starts the maximum
    // energy from it.
    EXPECT_EQ(h.norm.EnergyReference(), c.expected.back()) << c.name;
    EXPECT_EQ(h.norm.MaxEnergy(), c.expected.back()) << c.name;
    EXPECT_EQ(Exists(NewName()), c.new_kept) << c.name;
    // The older file goes once read; a damaged one stays.
    const bool new_read = c.new_file && std::string(c.new_file) == "fresh";
    // With a good file under the new name the older one is not consulted and stays. With a wild or
    // short new file the older one is read and then removed.
    const bool older_read = c.older_file && std::string(c.older_file) == "older" && !new_read;
    const bool older_kept = c.older_file && !older_read;
    EXPECT_EQ(Exists(OlderName()), older_kept) << c.name;
  }
}

// Fifty random bytes as the user's mean file used to start a session with
// means no speech gives: no word recognised and no warning. A mean file of
// the wrong size or with such values is set aside with a warning naming
// it, and the session starts from the initial means.
TEST_F(HostNormalizeTest, DamagedMeanFileIsSetAsideWithAWarningNamingIt) {
  // The cases split by what is wrong: a wrong size gives KDZAE0183W, while the right size with
  // unusable values gives KDZAE0009W. Both must end with the initial means and a return of 0, so
  // damage to a user's file does not stop the session.
  const std::vector<float> initial = MeanVector(1.0f, 2000.0f);
  std::vector<float> nan = MeanVector(3.0f, 2000.0f);
  nan[2] = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> infinite = MeanVector(3.0f, 2000.0f);
  // The last element is the energy reference, so this shows that the check covers it as well as
  // the cepstral means.
  infinite.back() = std::numeric_limits<float>::infinity();
  std::string random(50, '\0');
  // A fixed formula in place of a random source gives the same 50 bytes on each run.
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>(i * 151 + 7);
  const struct {
    const char* name;
    std::string bytes;
    MessageId id;
  } cases[] = {
      {"fifty random bytes", random, KDZAE0183W},
      {"one value more", MeanBytes(MeanVector(3.0f, 2000.0f)) + std::string(4, '\1'), KDZAE0183W},
      {"empty", "", KDZAE0183W},
      {"not a number", MeanBytes(nan), KDZAE0009W},
      {"infinite reference", MeanBytes(infinite), KDZAE0009W},
      {"values far outside the front end's", MeanBytes(WildMeans()), KDZAE0009W},
  };
  ConfigureWithInitial();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(OlderName().c_str());
    ASSERT_TRUE(fixtures::WriteFile(NewName(), c.bytes));
    SigPro_Host& h = MakeHost();
    // Capture starts just before initialisation, so the counts below cover this case alone.
    LogCapture cap;
    ASSERT_EQ(InitNorm(h), 0);
    EXPECT_EQ(Count(cap, c.id), 1);
    EXPECT_EQ(fixtures::Messages(cap, c.id).size(), 1u);
    EXPECT_NE(fixtures::Messages(cap, c.id)[0].find(NewName()), std::string::npos);
    EXPECT_EQ(SavedOf(h), initial);
    EXPECT_FALSE(Exists(NewName()));
    // Kept for a look under a hidden name, whole.
    const std::string aside = UserDir() + "/." + NewName().substr(UserDir().size() + 1) + ".damaged";
    // The name is the original one with a dot in front and ".damaged" behind, in the same
    // directory. The cases share that name, so the byte comparison also shows that a file set
    // aside earlier is replaced.
    EXPECT_TRUE(Exists(aside));
    EXPECT_EQ(fixtures::ReadFile(aside), c.bytes);
  }
}

TEST_F(HostNormalizeTest, MeanFileNameCarriesTheEnrollmentVersion) {
  ConfigureWithInitial();
  // The version is padded to two digits; 9 and 10 are the values on either side of the change in
  // width.
  const struct {
    const char* version;
    const char* suffix;
  } cases[] = {{"1", ".e01"}, {"9", ".e09"}, {"10", ".e10"}, {"42", ".e42"}};
  for (const auto& c : cases) {
    SigPro_Host& h = MakeHost(c.version);
    ASSERT_EQ(InitNorm(h), 0) << c.version;
    EXPECT_EQ(h.norm.MeanFilePath(), UserDir() + "/proto11" + c.suffix) << c.version;
  }
}

TEST_F(HostNormalizeTest, NoInitialMeanFileTagFailsWithKDZAE0209W) {
  // A configuration without the tag for the initial file is an error even though a user file might
  // exist. Init_Normalize is called directly to see its own return value.
  Configure("");
  SigPro_Host& h = MakeHost();
  LogCapture cap;
  EXPECT_EQ(h.norm.Init_Normalize(), -1);
  EXPECT_EQ(Count(cap, KDZAE0209W), 1);
}

TEST_F(HostNormalizeTest, UnreadableInitialMeanFileFails) {
  // Here the tag is present but its file cannot supply the means: it is absent or has 8 bytes,
  // just two floats. The call fails as before, but without KDZAE0209W, which is kept for the
  // absent tag.
  const struct {
    const char* name;
    bool write;
    std::string bytes;
  } cases[] = {
      {"missing file", false, ""},
      {"short file", true, MeanBytes(MeanVector(1.0f, 2000.0f)).substr(0, 8)},
  };
  Configure("\tSigPro_MeanNorm_File = initial.mnr\n");
  for (const auto& c : cases) {
    ::unlink(InitialFile().c_str());
    if (c.write) {
      ASSERT_TRUE(fixtures::WriteFile(InitialFile(), c.bytes));
    }
    SigPro_Host& h = MakeHost();
    LogCapture cap;
    EXPECT_EQ(h.norm.Init_Normalize(), -1) << c.name;
    EXPECT_EQ(Count(cap, KDZAE0209W), 0) << c.name;
  }
}

TEST_F(HostNormalizeTest, SetMnrValueOfTheWrongLengthIsRefusedWithKDZAE0216W) {
  SigPro_Host& h = Ready();
  const std::vector<float> before = MeansOf(h);
  const std::string bytes = MeanBytes(MeanVector(5.0f, 2500.0f));
  // Nothing at all, one float too few, one too many, and a negative length. A refusal must leave
  // both the means and the new-call flag as they were, so the same host can serve for the whole
  // loop.
  for (int16_t length : {int16_t{0}, int16_t{kDim * 4 - 4}, int16_t{kDim * 4 + 4}, int16_t{-52}}) {
    LogCapture cap;
    EXPECT_EQ(h.Set_Mnr_Value(length, const_cast<char*>(bytes.data())), 111) << length;
    EXPECT_EQ(Count(cap, KDZAE0216W), 1) << length;
    EXPECT_EQ(MeansOf(h), before) << length;
    EXPECT_EQ(session_.getNewCall(), 1) << length;
  }
}

TEST_F(HostNormalizeTest, SetMnrValueTakesAnUnalignedClientBlock) {
  SigPro_Host& h = Ready();
  const std::vector<float> values = MeanVector(5.0f, 2500.0f);
  // The values start at the second byte of the string, so reading them through a float pointer
  // would not be valid. They have to be copied out bytewise.
  std::string block = "x" + MeanBytes(values);  // one byte off any alignment
  fixtures::TraceLevels levels;
  levels.Set(Logfile::WSI, 1);
  LogCapture cap;
  EXPECT_EQ(h.Set_Mnr_Value(kDim * 4, block.data() + 1), 0);
  EXPECT_EQ(MeansOf(h), values);
  EXPECT_EQ(h.norm.EnergyReference(), 2500.0f);
  EXPECT_EQ(h.norm.MaxEnergy(), 2500.0f);
  // Accepting a client's means clears the new-call flag, which a refused block leaves at 1.
  EXPECT_EQ(session_.getNewCall(), 0);
  EXPECT_TRUE(fixtures::Traced(cap, "   5.00   6.00   7.00")) << fixtures::Dump(cap);
  // The saved means stay as loaded.
  EXPECT_EQ(SavedOf(h), MeanVector(1.0f, 2000.0f));

  int16_t length = 0;
  void* data = nullptr;
  EXPECT_EQ(h.Query_Mnr_Value(&length, &data), 0);
  ASSERT_EQ(length, kDim * 4);
  // The length is in bytes and the data comes back through a pointer, so it is copied into a
  // string before the floats are compared.
  EXPECT_EQ(Floats(std::string(static_cast<char*>(data), length)), values);
}

TEST_F(HostNormalizeTest, SetMnrValueRefusesValuesThatAreNoNumbers) {
  SigPro_Host& h = Ready();
  const std::vector<float> before = MeansOf(h);
  std::vector<float> values = MeanVector(5.0f, 2500.0f);
  // The length is right, so this reaches the check of the values. One NaN is enough to refuse the
  // whole block, with the same code 111 as a wrong length.
  values[3] = std::numeric_limits<float>::quiet_NaN();
  std::string bytes = MeanBytes(values);
  EXPECT_EQ(h.Set_Mnr_Value(kDim * 4, bytes.data()), 111);
  EXPECT_EQ(MeansOf(h), before);
}

TEST_F(HostNormalizeTest, SetMnrValueRestartsEarlyNormalisationInModeThree) {
  SigPro_Host& h = Ready();
  // The mode is set before the means arrive, because Set_Mnr_Value is the call that restarts the
  // early reference from the block's last value.
  h.energy_mode = 3;
  std::string bytes = MeanBytes(MeanVector(5.0f, 2500.0f));
  ASSERT_EQ(h.Set_Mnr_Value(kDim * 4, bytes.data()), 0);
  EXPECT_DOUBLE_EQ(h.norm.EarlyReference(), 2500.0);
}

TEST_F(HostNormalizeTest, QueryMnrValuePutsTheEnergyReferenceLast) {
  SigPro_Host& h = Ready();
  // Changes the reference apart from the means, so the last float shows where the query takes it
  // from: 2345, not the 2000 that was loaded. The first float is still the loaded 1.0.
  h.norm.SetEnergyReference(2345.0f);
  int16_t length = 0;
  void* data = nullptr;
  EXPECT_EQ(h.Query_Mnr_Value(&length, &data), 0);
  EXPECT_EQ(length, kDim * 4);
  EXPECT_EQ(static_cast<float*>(data)[kDim - 1], 2345.0f);
  EXPECT_EQ(static_cast<float*>(data)[0], 1.0f);
}

TEST_F(HostNormalizeTest, WriteMnrRoundTrip) {
  SigPro_Host& h = Ready();
  std::string bytes = MeanBytes(MeanVector(7.5f, 1234.0f));
  ASSERT_EQ(h.Set_Mnr_Value(kDim * 4, bytes.data()), 0);
  // The block brought 1234 as its reference. Writing must use the current 2222, while the other
  // means stay as the client sent them.
  h.norm.SetEnergyReference(2222.0f);
  LogCapture cap;
  h.Write_Mnr();
  EXPECT_EQ(fixtures::Identified(cap), 0u) << fixtures::Dump(cap);
  const std::vector<float> expected = MeanVector(7.5f, 2222.0f);
  EXPECT_EQ(Floats(fixtures::ReadFile(NewName())), expected);

  // The next initialisation starts from what was written.
  SigPro_Host& again = MakeHost();
  ASSERT_EQ(InitNorm(again), 0);
  EXPECT_EQ(SavedOf(again), expected);
  EXPECT_EQ(again.norm.EnergyReference(), 2222.0f);
}

TEST_F(HostNormalizeTest, WriteMnrWithDefaultMeansWritesNothing) {
  // With default means in use there is nothing of the user's to store, so no file may appear under
  // the new name.
  SigPro_Host& h = Ready("\tSigPro_MeanNorm_Use_Default = 1\n");
  h.Write_Mnr();
  EXPECT_FALSE(Exists(NewName()));
}

// Two failures at different steps: replacing the target, and creating the temporary file. Each
// gives its own warning. Removing the user directory between them succeeds only if it is empty,
// which also shows that the first failure left nothing beside the target.
TEST_F(HostNormalizeTest, WriteMnrFailuresAreReportedAndLeaveNoTemporaryFile) {
  SigPro_Host& h = Ready();
  {
    // The target's place is taken by a directory: the rename fails.
    ASSERT_EQ(::mkdir(NewName().c_str(), 0755), 0);
    LogCapture cap;
    h.Write_Mnr();
    EXPECT_EQ(Count(cap, KDZAE0019W), 1) << fixtures::Dump(cap);
    ASSERT_EQ(::rmdir(NewName().c_str()), 0);  // empty: no temporary file left behind
  }
  {
    // The user directory is gone: nothing can be created beside the target.
    ASSERT_EQ(::rmdir(UserDir().c_str()), 0);
    LogCapture cap;
    h.Write_Mnr();
    EXPECT_EQ(Count(cap, KDZAE0004W), 1) << fixtures::Dump(cap);
  }
}

TEST_F(HostNormalizeTest, PitchStateNeedsThePitchTracker) {
  SigPro_Host& h = Ready();
  // -1 and a null pointer are the starting values, so the checks show that a refused save writes
  // to neither output.
  int16_t length = -1;
  void* data = nullptr;
  unsigned char block[28] = {};
  EXPECT_EQ(h.savePitchState(&length, &data), 1);
  EXPECT_EQ(length, -1);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(h.restorePitchState(28, block), 1);
}

TEST_F(HostNormalizeTest, PitchStateRoundTripAndWrongLengths) {
  SigPro_Host& h = Ready();
  // The tracker must be switched on and initialised first; otherwise saving returns 1, as in the
  // test above.
  h.settings.compute_pitch = 1;
  ASSERT_EQ(h.log_pitch.init(11025.0f, 0), 0);
  h.log_pitch.mean_log_f0 = 2.1f;
  h.log_pitch.deviation = 0.05f;
  int16_t length = 0;
  void* data = nullptr;
  ASSERT_EQ(h.savePitchState(&length, &data), 0);
  ASSERT_EQ(length, LogPitch::kStateSize);
  // The state is copied before the fields are cleared, so the copy does not depend on where the
  // returned pointer leads. The extra first byte puts the block at an odd offset for the restore.
  std::string saved = "x" + std::string(static_cast<char*>(data), length);

  h.log_pitch.mean_log_f0 = 0;
  h.log_pitch.deviation = 0;
  // One byte either side of 28, zero, and the right size with the wrong sign. After a refusal the
  // mean is still 0, so no part of the block was taken.
  for (int16_t bad : {int16_t{27}, int16_t{29}, int16_t{0}, int16_t{-28}}) {
    EXPECT_EQ(h.restorePitchState(bad, saved.data() + 1), 1) << bad;
    EXPECT_EQ(h.log_pitch.mean_log_f0, 0.0f) << bad;
  }
  EXPECT_EQ(h.restorePitchState(28, saved.data() + 1), 0);
  EXPECT_EQ(h.log_pitch.mean_log_f0, 2.1f);
  EXPECT_EQ(h.log_pitch.deviation, 0.05f);
}

}  // namespace
}  // namespace host_norm_test

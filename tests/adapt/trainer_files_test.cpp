/*
 * Checks how model files are shared in memory: SharedModelFile hands out a reference-counted
 * image, and SharedModelFilesHeld counts the images still held. The first tests work on small
 * temporary files, covering reuse, release, changed files and refused paths. The last sets up two
 * trainers over one model set and follows the same count through their release. Counts are
 * compared with a value taken at the start of the test, so images held elsewhere do not matter.
 */
#include "adapt/trainer_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "adapt/trainer.h"
#include "fixtures/temp_dir.h"
#include "trainer_fixture.h"

namespace trainer_files_test {
namespace {

using adapt::SharedModelFile;
using adapt::SharedModelFilesHeld;
using adapt::SharedModelImage;

std::string Text(const SharedModelImage& image) {
  // A null image gives an empty string, so a failed load shows up as a text mismatch instead of a
  // crash.
  return image != nullptr ? std::string(image->begin(), image->end()) : std::string();
}

TEST(SharedModelFile, OneCopyWhileHeldFreedWithTheLastHolder) {
  fixtures::TempDir dir;
  const std::string path = dir.path() + "/model";
  ASSERT_TRUE(fixtures::WriteFile(path, "prior bytes"));
  const std::size_t before = SharedModelFilesHeld();
  SharedModelImage a, b;
  ASSERT_EQ(SharedModelFile(path.c_str(), &a), 0);
  ASSERT_EQ(SharedModelFile(path.c_str(), &b), 0);
  // Equal addresses, not just equal bytes, prove that the second call made no copy.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(Text(a), "prior bytes");
  // Two holders of one file add one to the count, not two.
  EXPECT_EQ(SharedModelFilesHeld(), before + 1);
  a.reset();
  EXPECT_EQ(SharedModelFilesHeld(), before + 1);
  b.reset();
  EXPECT_EQ(SharedModelFilesHeld(), before);
  // Read again from the file once nobody holds it.
  ASSERT_EQ(SharedModelFile(path.c_str(), &a), 0);
  EXPECT_EQ(Text(a), "prior bytes");
}

TEST(SharedModelFile, AReplacedOrRewrittenFileIsReadAnew) {
  fixtures::TempDir dir;
  const std::string path = dir.path() + "/model";
  ASSERT_TRUE(fixtures::WriteFile(path, "first"));
  SharedModelImage first;
  ASSERT_EQ(SharedModelFile(path.c_str(), &first), 0);
  // Replaced under the same name: another file.
  ASSERT_TRUE(fixtures::WriteFile(path + ".new", "second"));
  ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
  SharedModelImage second;
  // The first image is still held here, so a lookup by path alone would wrongly return it.
  ASSERT_EQ(SharedModelFile(path.c_str(), &second), 0);
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(Text(first), "first");
  EXPECT_EQ(Text(second), "second");
  // Rewritten in place to another length: its size and times differ.
  ASSERT_TRUE(fixtures::WriteFile(path, "third one"));
  SharedModelImage third;
  ASSERT_EQ(SharedModelFile(path.c_str(), &third), 0);
  EXPECT_EQ(Text(third), "third one");
  // A holder keeps the bytes it loaded, even after the file under that name is rewritten.
  EXPECT_EQ(Text(second), "second");
}

TEST(SharedModelFile, OnlyRegularFilesWithoutBlocking) {
  fixtures::TempDir dir;
  const std::string fifo = dir.path() + "/pipe";
  // Opening a pipe for reading normally waits for a writer, and there is none here, so a blocking
  // open would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    int rc;
  };
  const Case cases[] = {{dir.path() + "/missing", -1}, {dir.path(), -1}, {fifo, -1}};
  for (const Case& c : cases) {
    // Starts non-null so that the null check below proves a failed call clears the caller's image.
    SharedModelImage image = std::make_shared<const std::vector<unsigned char>>(1, 'x');
    EXPECT_EQ(SharedModelFile(c.path.c_str(), &image), c.rc) << c.path;
    EXPECT_EQ(image, nullptr) << c.path;
  }
  SharedModelImage image;
  EXPECT_EQ(SharedModelFile(nullptr, &image), -1);
}

// Two sessions of one model set: the model's files once, statistics and
// transforms each their own.
TEST(SharedModelFile, TrainersOfTheSameFilesShareThem) {
  trainer_fixture::TrainerSession s({{"Parameters", "Trainer_Adaptation_Type", "fmaplr"}});
  ASSERT_TRUE(s.ok());
  const std::size_t before = SharedModelFilesHeld();
  adapt::Trainer first;
  adapt::Trainer second;
  for (adapt::Trainer* t : {&first, &second}) {
    t->saveFileNamesForMllr("u", "e", -1, s.layout().location.c_str(), "n", "id", "0");
    t->init_pending = ::Trainer::kInitDone;
    ASSERT_EQ(t->initialize(trainer_fixture::kRanks, &s.labeler()), 0);
    ASSERT_NE(t->fmaplr, nullptr);
  }
  EXPECT_NE(first.secModelFile, nullptr);
  EXPECT_EQ(first.secModelFile, second.secModelFile);
  EXPECT_EQ(first.priorStatsFile, second.priorStatsFile);
  EXPECT_EQ(first.priorDistributionFile, second.priorDistributionFile);
  // One image each for the secondary model, prior statistics and prior distribution; separate
  // copies would give before + 6.
  EXPECT_EQ(SharedModelFilesHeld(), before + 3);
  EXPECT_NE(first.fmaplr->G.data(), second.fmaplr->G.data());
  EXPECT_NE(first.A.data(), second.A.data());
  // One session's statistics move, the other's stay; the prior under
  // both is untouched.
  const std::vector<float> at_prior = second.fmaplr->G;
  first.fmaplr->G[0] += 1.0f;
  EXPECT_EQ(second.fmaplr->G, at_prior);
  // Going back to the prior must undo the change to G[0], which also shows that the shared prior
  // was not written through.
  first.fmaplr->reset();
  EXPECT_EQ(first.fmaplr->G, at_prior);
  first.release();
  // The second trainer still holds all three images, so releasing the first frees none.
  EXPECT_EQ(SharedModelFilesHeld(), before + 3);
  EXPECT_NE(second.fmaplr, nullptr);
  second.release();
  EXPECT_EQ(SharedModelFilesHeld(), before);
}

}  // namespace
}  // namespace trainer_files_test

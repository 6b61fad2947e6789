/*
 * Runs archive saves, restores and size queries against real files and checks the bytes, return
 * codes, logged messages and session state they leave. SessionWorld sets up the directories and
 * session for a test. Save tests write utterance files, list the utterances in the session, save,
 * and then take the archive apart with Blocks. Most restore tests instead build the archive by
 * hand with Archive, so they can hold damage or odd blocks. The session comes from sessionState()
 * and is not passed to the calls under test, so it is shared state that SessionWorld clears before
 * and after use.
 */
#include "handlers/wsc_sdata_archive.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "foundation/crc.h"
#include "foundation/message_ids.h"
#include "handler_test_util.h"
#include "handlers/wsc_sdata_format.h"
#include "protocol/return_codes.h"
#include "sdata_test_util.h"
#include "server/server_records.h"
#include "server/session.h"

// The speech-data archive's writer, reader and size query on session
// directories written by the tests.
namespace wsc_sdata_archive_test {

using sdata_test::Archive;
using sdata_test::Block;
using sdata_test::Blocks;
using sdata_test::Files;
using sdata_test::Pattern;
using sdata_test::ReadFile;
using sdata_test::U32At;
using sdata_test::WriteFile;

// The version that the Save and Restore helpers pass by default; a restore that asks for another
// one is refused unless kFlagAnyVersion is set.
constexpr uint32_t kVersion = 0x10203;

// A recognition session of alice with a data directory and no utterance.
struct SessionWorld {
  // The session object outlives this fixture, so the utterance list and turn are cleared here as
  // well as in the destructor. Paths and ids are set anew because each world has its own tree.
  SessionWorld() {
    dir = w.tree.base() + "/session";
    ::mkdir(dir.c_str(), 0755);
    ::mkdir(archives().c_str(), 0755);
    session = sessionState();
    session->setSessionPath(dir.c_str());
    session->setUserId("alice");
    session->setEnrollId("alice01");
    session->ResetUtterances();
    session->turn() = {};
    wsi_status.tag_setter_closed = 1;
  }
  // Runs before the member w is destroyed, so the session is cleared while the test tree still
  // exists.
  ~SessionWorld() {
    session->ResetUtterances();
    session->turn() = {};
  }
  std::string archives() const { return w.tree.base() + "/archives"; }
  std::string archive() const { return archives() + "/s.arc"; }
  // Builds the name by which a session file is found, for example utterance 3 and "pcm" give
  // "3.pcm" in the session directory.
  std::string file(int u, const char* kind) const {
    return dir + "/" + std::to_string(u) + "." + kind;
  }
  // The six files of utterance u, kept in the session's list.
  Files Six(int u, unsigned seed) {
    // Callers pass different seeds when they need to tell the contents of two utterances apart.
    Files f = sdata_test::SixFiles(dir, u, seed);
    sdata_test::WriteUtterance(dir, u, f);
    // Files on disk are not enough: a save walks the session's list, in the order in which
    // utterances were defined.
    session->Define_Utterance(u);
    return f;
  }
  int Save(uint32_t flags, const std::vector<uint32_t>& tags, uint32_t* size = nullptr) {
    // Starts at 0 for each call, so a size left over from an earlier save in the same test cannot
    // pass for this one's.
    uint32_t s = 0;
    int rc = Save_Archive(archive(), kVersion, flags, tags, &s);
    if (size) *size = s;
    return rc;
  }
  // Without kFlagAppend the archive's utterances replace those of the session; with it they are
  // added after the current turn. The two outputs are optional, and are copied out on failure too.
  int Restore(uint32_t flags, uint32_t version = kVersion, uint32_t* archive_version = nullptr,
              uint32_t* offset = nullptr) {
    uint32_t v = 0;
    uint32_t o = 0;
    int rc = Restore_Archive(archive(), dir, 11, flags, version, &v, &o);
    if (archive_version) *archive_version = v;
    if (offset) *offset = o;
    return rc;
  }
  std::vector<int> List() const { return sdata_test::Utterances(*session); }

  handler_test::World w;
  std::string dir;
  Session* session = nullptr;
};

// The checksum computed bit by bit: the degree-31 polynomial from the
// seed, aligned to the register's top, fed most significant bit first.
uint32_t BitwiseCrc(const std::string& bytes) {
  // The polynomial is made from the first 8 of the 9 seed bytes. Seed and new_poly come from the
  // program's own headers, so only the bit loop below is independent of them.
  std::array<uint8_t, 9> seed{};
  std::memcpy(seed.data(), sdata::kCrcSeed, seed.size());
  // The shift moves the degree-31 polynomial up one place, so its lowest bit is 0. The result
  // therefore has a lowest bit of 0 as well and carries the 31-bit remainder above it.
  const uint32_t gen = new_poly(std::span<uint8_t, 8>(seed.data(), 8)) << 1;
  uint32_t crc = 0;
  auto feed = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      crc ^= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 24;
      // When the top bit is set it is shifted out and the polynomial subtracted by XOR; otherwise
      // the register just moves up. Eight rounds use up one byte.
      for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ gen : crc << 1;
    }
  };
  // The sum is taken in two stretches that leave out the checksum field itself, since its value is
  // not known until the rest has been summed. The header before it is covered, so a changed
  // version or count shows up too.
  feed(0, sdata::kCrcAt);
  feed(sdata::kHeaderSize, bytes.size());
  return crc;
}

TEST(SdataLayout, EmptySessionIsAHeaderAlone) {
  SessionWorld world;
  uint32_t size = 0;
  ASSERT_EQ(world.Save(sdata::kFlagAllTags, {}, &size), 0);
  const std::string bytes = ReadFile(world.archive());
  // The fixed header: the version at 8, two id fields of 129 bytes at 12 and 141, then five 32-bit
  // words from 270 to 289. 12 + 129 = 141 and 141 + 129 = 270.
  ASSERT_EQ(bytes.size(), 290u);
  EXPECT_EQ(size, 290u);
  EXPECT_EQ(bytes.substr(0, 4), "W9QS");
  EXPECT_EQ(bytes[4], 1);
  EXPECT_EQ(bytes[6], 3);
  EXPECT_EQ(U32At(bytes, 8), kVersion);
  // The explicit length 6 keeps the terminating zero in the comparison; a plain literal would stop
  // before it.
  EXPECT_EQ(bytes.substr(12, 6), std::string("alice\0", 6));
  EXPECT_EQ(bytes.substr(141, 8), std::string("alice01\0", 8));
  // The rest of the 129-byte field after "alice01" and its zero must be zero bytes: 129 - 8 = 121.
  EXPECT_EQ(bytes.substr(141 + 8, 121), std::string(121, '\0'));
  EXPECT_EQ(U32At(bytes, 270), 0x1234u);
  EXPECT_EQ(U32At(bytes, 274), 0u);
  // The number of blocks, 0 here and 12 for two full utterances in the next test.
  EXPECT_EQ(U32At(bytes, 278), 0u);
  // The end offset, equal to the file size. A restore refuses an archive whose end offset lies
  // beyond the file.
  EXPECT_EQ(U32At(bytes, 282), 290u);
  EXPECT_EQ(U32At(bytes, 286), BitwiseCrc(bytes));

  // Restored into an empty session it leaves the session empty; over a
  // recording it would only erase it, and is refused, as is an append of it.
  EXPECT_EQ(world.Restore(0), 0);
  EXPECT_TRUE(world.List().empty());
  // An utterance in the list is enough to count as a recording here; it has no files.
  world.session->Define_Utterance(4);
  EXPECT_EQ(world.Restore(0), TQ_RC_BAD_VALUE);
  EXPECT_EQ(world.Restore(sdata::kFlagAppend), TQ_RC_BAD_VALUE);
  EXPECT_EQ(world.List(), (std::vector<int>{4}));
}

TEST(SdataLayout, BlocksFollowTheUtteranceListInFileOrder) {
  SessionWorld world;
  // Utterance 2 is defined before 1 on purpose, so that list order and numeric order differ.
  const Files second = world.Six(2, 5);
  const Files first = world.Six(1, 9);
  uint32_t size = 0;
  ASSERT_EQ(world.Save(sdata::kFlagAllTags, {}, &size), 0);
  const std::string bytes = ReadFile(world.archive());
  EXPECT_EQ(size, bytes.size());
  EXPECT_EQ(U32At(bytes, 278), 12u);
  EXPECT_EQ(U32At(bytes, 282), bytes.size());
  EXPECT_EQ(U32At(bytes, 286), BitwiseCrc(bytes));
  const std::vector<Block> blocks = Blocks(bytes);
  ASSERT_EQ(blocks.size(), 12u);
  // The block type and file kind at each place within one utterance. The types do not ascend, so
  // sorting blocks by type would break this order.
  const std::vector<std::pair<uint16_t, const char*>> order = {{1, "pcm"}, {5, "cep"}, {2, "fes"},
                                                               {4, "tag"}, {3, "alt"}, {6, "bsf"}};
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    // The first six blocks belong to utterance 2 and the rest to 1; i % 6 picks the kind. Block 7,
    // for example, is the "cep" file of utterance 1, type 5.
    const Files& files = i < 6 ? second : first;
    EXPECT_EQ(blocks[i].utterance, i < 6 ? 2u : 1u);
    EXPECT_EQ(blocks[i].type, order[i % 6].first);
    EXPECT_EQ(blocks[i].data, files.at(order[i % 6].second));
  }
}

TEST(SdataSize, HeaderPlusEveryFileAndSixteenBytesEach) {
  SessionWorld world;
  world.Six(1, 3);
  world.Six(2, 4);
  world.session->Define_Utterance(3);  // no files at all
  std::uint64_t six = 0;
  for (const char* kind : {"pcm", "cep", "fes", "tag", "alt", "bsf"})
    six += ReadFile(world.file(1, kind)).size() + 16;
  // A tag holds the utterance in its upper 16 bits and the word in the lower 16, so this is word 2
  // of utterance 1. One such tag makes all six files of the utterance count at full size, while
  // utterance 2 adds nothing.
  const std::uint32_t tags[] = {0x10002};
  uint32_t size = 0;
  EXPECT_EQ(QuerySessionSize(0, 1, tags, &size), 0);
  // The fixed part of the query is 292, two more than the 290-byte header that a save writes, so
  // the two numbers are not interchangeable.
  EXPECT_EQ(size, 292 + six);

  // Utterance 3 counts with flag 0x02; it has no files, so it adds
  // nothing, as a save gives it no block.
  std::uint64_t both = six;
  for (const char* kind : {"pcm", "cep", "fes", "tag", "alt", "bsf"})
    both += ReadFile(world.file(2, kind)).size() + 16;
  ASSERT_EQ(QuerySessionSize(sdata::kFlagAllTags, 0, nullptr, &size), 0);
  EXPECT_EQ(size, 292 + both);
  // Files that are simply absent are not worth a warning.
  EXPECT_EQ(fixtures::Count(world.w.log, KDZAE0316W), 0);

  // A file it has whose size cannot be had (a link to itself) ends the
  // query.
  ASSERT_EQ(::symlink("3.pcm", world.file(3, "pcm").c_str()), 0);
  EXPECT_EQ(QuerySessionSize(sdata::kFlagAllTags, 0, nullptr, &size), TQ_RC_SERVER_FILE_READ_ERROR);
  // No partial sum is reported: the sizes of utterances 1 and 2 do not show through.
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(fixtures::Count(world.w.log, KDZAE0316W) > 0);
  // Once utterance 3 is out of the list its broken link no longer matters, and the total is as
  // before.
  world.session->DiscardThisUtterance(3);
  ASSERT_EQ(QuerySessionSize(sdata::kFlagAllTags, 0, nullptr, &size), 0);
  EXPECT_EQ(size, 292 + both);
}

TEST(SdataSave, UtterancesNoTagNamesGiveNoBlocks) {
  SessionWorld world;
  world.Six(1, 1);
  world.Six(2, 2);
  // All three tags carry utterance 2 in their upper half, so utterance 1 stays out although it is
  // in the list and has its files.
  ASSERT_EQ(world.Save(0, {0x20001, 0x20002, 0x20003}), 0);
  const std::vector<Block> blocks = Blocks(ReadFile(world.archive()));
  ASSERT_EQ(blocks.size(), 6u);
  for (const Block& b : blocks) EXPECT_EQ(b.utterance, 2u);
}

// The audio block of utterance 1 after a save with these tags.
struct CutCase {
  const char* label;
  uint32_t flags;
  std::vector<uint32_t> tags;
  std::vector<sdata_test::Word> words;  // the tag map
  // True when the audio block must equal the source file byte for byte; data and cues are then
  // left empty and not compared.
  bool whole;
  std::string data;  // kept audio when cut
  // The cue list expected in the cut audio. The first number is a position in the cut data; the
  // second keeps the value it had in the source.
  std::vector<std::pair<int32_t, int32_t>> cues;
};

TEST(SdataSave, AudioIsCutToTheSegmentsOfTheKeptWords) {
  const std::string audio = Pattern(768, 40);
  const std::vector<sdata_test::Word> all = sdata_test::ThreeWords();
  std::vector<sdata_test::Word> second_discarded = all;
  // An empty spelling marks a word as discarded.
  second_discarded[1].spell = "";
  const std::string first_and_third = audio.substr(0, 256) + audio.substr(512, 256);
  // Each kept segment brings a start and an end cue. The third segment began at 512 in the source
  // and moves down to 256 once the middle is gone, while its second numbers, 40000 and 41010,
  // stay.
  const std::vector<std::pair<int32_t, int32_t>> gap_cues = {
      {0, 0}, {256, 1010}, {256, 40000}, {512, 41010}};
  // Leaving out a word's tag and discarding the word give the same cut, hence the shared
  // expectations. A tag such as 0x10009, beyond the three words of the map, keeps the audio whole
  // instead of cutting it to word 1.
  const CutCase cases[] = {
      {"every tag", 0, {0x10001, 0x10002, 0x10003}, all, true, "", {}},
      {"flag 0x02", sdata::kFlagAllTags, {}, all, true, "", {}},
      {"third left out",
       0,
       {0x10001, 0x10002},
       all,
       false,
       audio.substr(0, 512),
       {{0, 0}, {256, 1010}, {256, 20000}, {512, 21010}}},
      {"second left out", 0, {0x10001, 0x10003}, all, false, first_and_third, gap_cues},
      {"second discarded",
       sdata::kFlagAllTags,
       {},
       second_discarded,
       false,
       first_and_third,
       gap_cues},
      {"middle alone",
       0,
       {0x10002},
       all,
       false,
       audio.substr(256, 256),
       {{0, 20000}, {256, 21010}}},
      {"tag beyond the map", 0, {0x10001, 0x10009}, all, true, "", {}},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A new world for each case, so no file or utterance carries over from the previous one.
    SessionWorld world;
    const std::string pcm =
        sdata_test::CodedAudio(PAP_Wave::kFormatAdpcm, audio, sdata_test::ThreeSegments());
    ASSERT_FALSE(pcm.empty());
    ASSERT_TRUE(sdata_test::WriteUtterance(
        world.dir, 1, {{"pcm", pcm}, {"cep", "c"}, {"fes", "f"}, {"alt", "a"}, {"bsf", "b"}}));
    // The tag map is written apart from the other five files because it varies by case and decides
    // which segments survive.
    ASSERT_TRUE(sdata_test::WriteTagMap(world.file(1, "tag"), c.words));
    world.session->Define_Utterance(1);
    ASSERT_EQ(world.Save(c.flags, c.tags), 0);
    const std::vector<Block> blocks = Blocks(ReadFile(world.archive()));
    // Only the audio is cut; the other files still give a block each, so the count is six in all
    // cases.
    ASSERT_EQ(blocks.size(), 6u);
    ASSERT_EQ(blocks[0].type, sdata::kTypePcm);
    if (c.whole) {
      EXPECT_EQ(blocks[0].data, pcm);
      continue;
    }
    EXPECT_LT(blocks[0].data.size(), pcm.size());
    // ViewAudio reads from a path, so the block goes back to disk first. The save is already done
    // and cannot pick this file up.
    const std::string cut = world.dir + "/cut.wav";
    ASSERT_TRUE(WriteFile(cut, blocks[0].data));
    const sdata_test::AudioView view = sdata_test::ViewAudio(cut);
    EXPECT_EQ(view.kind, PAP_Wave::kAdpcm);
    EXPECT_EQ(view.data, c.data);
    EXPECT_EQ(view.cues, c.cues);
  }
}

TEST(SdataSave, MuLawIsCutAndLinearPcmIsKeptWhole) {
  const std::string audio = Pattern(768, 11);
  struct Case {
    const char* label;
    std::string pcm;
    bool whole;
  };
  // Each case asks for word 3 only, so a cut is wanted throughout. Linear audio, and coded audio
  // without cues to locate the segments, are nevertheless archived whole.
  const Case cases[] = {
      {"mu-law", sdata_test::CodedAudio(PAP_Wave::kFormatMuLaw, audio, sdata_test::ThreeSegments()),
       false},
      {"linear", sdata_test::LinearAudio(audio), true},
      {"no cue list", sdata_test::CodedAudio(PAP_Wave::kFormatAdpcm, audio, {}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SessionWorld world;
    ASSERT_FALSE(c.pcm.empty());
    ASSERT_TRUE(sdata_test::WriteUtterance(world.dir, 1, {{"pcm", c.pcm}}));
    ASSERT_TRUE(sdata_test::WriteTagMap(world.file(1, "tag"), sdata_test::ThreeWords()));
    world.session->Define_Utterance(1);
    // The other four files are not there: no blocks, and no failure.
    EXPECT_EQ(world.Save(0, {0x10003}), 0);
    const std::vector<Block> blocks = Blocks(ReadFile(world.archive()));
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1].type, sdata::kTypeTags);
    if (c.whole) {
      EXPECT_EQ(blocks[0].data, c.pcm);
    } else {
      const std::string cut = world.dir + "/cut.wav";
      ASSERT_TRUE(WriteFile(cut, blocks[0].data));
      const sdata_test::AudioView view = sdata_test::ViewAudio(cut);
      EXPECT_EQ(view.kind, PAP_Wave::kMuLaw);
      // The third of the three 256-byte segments, bytes 512 to 767.
      EXPECT_EQ(view.data, audio.substr(512, 256));
    }
  }
}

TEST(SdataSave, AllRequestedTagsDiscardedDropsTheAudioAlone) {
  SessionWorld world;
  world.Six(1, 2);
  std::vector<sdata_test::Word> words = sdata_test::ThreeWords();
  words[1].spell = "";
  ASSERT_TRUE(sdata_test::WriteTagMap(world.file(1, "tag"), words));
  uint32_t size = 0;
  // The only requested word is discarded, so no segment is left. That drops the audio block and
  // logs a warning, but the save still returns 0.
  EXPECT_EQ(world.Save(0, {0x10002}, &size), 0);
  const std::string bytes = ReadFile(world.archive());
  EXPECT_EQ(size, bytes.size());
  const std::vector<Block> blocks = Blocks(bytes);
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(U32At(bytes, 278), 5u);
  // With no audio block the cepstra come first, and the header's count is 5 to match.
  EXPECT_EQ(blocks[0].type, sdata::kTypeCepstra);
  EXPECT_TRUE(fixtures::Count(world.w.log, KDZAE0312W) > 0);
}

// A save used to answer 64 for each file an utterance does not have (the
// demo's labels and baseform sequences) and leave the archive all the
// same, and it restored with 0. A file that is not there now gets no block
// and no failure; one that is there but cannot be archived fails the save,
// a dropped audio block of discarded words does not hide that, and no
// archive is left.
TEST(SdataSave, AFileNotThereIsNoFailureAndOneThatCannotBeArchivedLeavesNoArchive) {
  SessionWorld world;
  world.Six(1, 2);
  world.Six(2, 3);
  std::vector<sdata_test::Word> words = sdata_test::ThreeWords();
  // Word 1 is also the only word requested of utterance 2, so that utterance loses its audio
  // block.
  words[0].spell = "";
  ASSERT_TRUE(sdata_test::WriteTagMap(world.file(2, "tag"), words));
  ASSERT_EQ(::unlink(world.file(1, "alt").c_str()), 0);
  ASSERT_EQ(::unlink(world.file(2, "bsf").c_str()), 0);
  uint32_t size = 0;
  EXPECT_EQ(world.Save(0, {0x10001, 0x20001}, &size), 0);
  const std::string bytes = ReadFile(world.archive());
  EXPECT_EQ(size, bytes.size());
  // Utterance 1 lacks its alternates and gives 5 blocks; utterance 2 lacks audio and baseforms and
  // gives 4.
  EXPECT_EQ(Blocks(bytes).size(), 9u);
  EXPECT_EQ(world.Restore(0), 0);

  // A directory where utterance 1's alternates belong cannot be archived.
  ASSERT_EQ(::unlink(world.archive().c_str()), 0);
  ASSERT_EQ(::mkdir(world.file(1, "alt").c_str(), 0755), 0);
  // The dropped audio in the first save can log this message as well, so only the increase counts.
  const int before = fixtures::Count(world.w.log, KDZAE0312W);
  EXPECT_EQ(world.Save(0, {0x10001, 0x20001}, &size), TQ_RC_SERVER_FILE_READ_ERROR);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(fixtures::Count(world.w.log, KDZAE0312W), before + 1);
  EXPECT_FALSE(std::filesystem::exists(world.archive()));
  EXPECT_EQ(fixtures::TreeContents(world.archives()).size(), 0u) << "a temporary was left";
}

TEST(SdataRestore, EveryFileComesBackByteForByte) {
  SessionWorld world;
  const Files one = world.Six(1, 7);
  const Files three = world.Six(3, 8);
  ASSERT_EQ(world.Save(sdata::kFlagAllTags, {}), 0);
  for (const char* kind : {"pcm", "cep", "fes", "tag", "alt", "bsf"}) {
    ::unlink(world.file(1, kind).c_str());
    ::unlink(world.file(3, kind).c_str());
  }
  // Utterance 5 stands for an older recording that the restore must replace, in the list and on
  // disk.
  world.session->ResetUtterances();
  world.session->Define_Utterance(5);
  ASSERT_TRUE(WriteFile(world.file(5, "pcm"), "old"));
  // Below the highest archived utterance, so the move of the current turn to 3 can be seen.
  world.session->turn().utterance = 2;

  ASSERT_EQ(world.Restore(0), 0);
  EXPECT_EQ(world.List(), (std::vector<int>{1, 3}));
  EXPECT_FALSE(std::filesystem::exists(world.file(5, "pcm")));
  EXPECT_EQ(world.session->turn().utterance, 3);
  for (const auto& [u, files] : {std::pair{1, one}, std::pair{3, three}}) {
    for (const auto& [kind, bytes] : files) {
      SCOPED_TRACE(std::to_string(u) + "." + kind);
      // Labels come back under the restore name.
      EXPECT_EQ(ReadFile(world.file(u, kind == "fes" ? "lbl" : kind.c_str())), bytes);
    }
  }
  // A second save takes the restored labels along.
  ASSERT_EQ(world.Save(sdata::kFlagAllTags, {}), 0);
  // The "fes" files were deleted and labels came back as "lbl", so a full 12 blocks shows that a
  // save accepts either name.
  EXPECT_EQ(Blocks(ReadFile(world.archive())).size(), 12u);
}

TEST(SdataRestore, RefusedArchivesLeaveTheSessionAlone) {
  const std::string good = Archive(kVersion, {{1, sdata::kTypeCepstra, "new cepstra"}});
  std::string bad_magic = good;
  bad_magic[0] = 'X';
  std::string flipped = good;
  // The third byte from the end lies in the cepstra data. Lengths and offsets still agree, so the
  // checksum has to reveal the change.
  flipped[flipped.size() - 3] ^= 0x10;
  std::string short_end = good;
  // One byte fewer leaves the header's end offset one past the end of the file.
  short_end.pop_back();
  struct Case {
    const char* label;
    std::string bytes;
    uint32_t version;
  };
  const Case cases[] = {
      {"magic", bad_magic, kVersion},      {"version", good, kVersion + 1},
      {"flipped byte", flipped, kVersion}, {"end offset beyond the file", short_end, kVersion},
      {"three bytes", "W9Q", kVersion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SessionWorld world;
    world.Six(2, 1);
    // A snapshot of the directory. A plain restore deletes the old recording, so these refusals
    // have to come before any deletion.
    const auto before = fixtures::TreeContents(world.dir);
    ASSERT_TRUE(WriteFile(world.archive(), c.bytes));
    EXPECT_EQ(world.Restore(0, c.version), TQ_RC_SERVER_FILE_READ_ERROR);
    EXPECT_EQ(fixtures::TreeContents(world.dir), before);
    EXPECT_EQ(world.List(), std::vector<int>{2});
  }
}

// The archive's name comes from a client: a link in the archive directory
// is not followed, and a FIFO is refused as no regular file (a writer keeps
// opening it so that a reader blocked in its open is let go, and then
// fails reading, 64, instead of hanging the test).
TEST(SdataRestore, OnlyARegularArchiveFileIsOpened) {
  SessionWorld world;
  world.Six(2, 1);
  const std::string elsewhere = world.w.tree.outside_dir() + "/real.arc";
  std::filesystem::create_directories(world.w.tree.outside_dir());
  // The link's target is a valid archive of the right version, so following the link would restore
  // it and return 0; the error shows that it was not followed.
  ASSERT_TRUE(WriteFile(elsewhere, Archive(kVersion, {{1, sdata::kTypeCepstra, "c"}})));
  const auto before = fixtures::TreeContents(world.dir);
  // Read by the writer thread while the main thread sets it, hence atomic.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done) {
      // O_NONBLOCK makes this open fail at once while the FIFO has no reader, so the loop can see
      // done. Without O_CREAT or O_TRUNC it neither creates the archive between cases nor changes
      // the link's target.
      const int fd = ::open(world.archive().c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (const char* kind : {"link", "fifo"}) {
    SCOPED_TRACE(kind);
    ::unlink(world.archive().c_str());
    if (std::string(kind) == "link")
      ASSERT_EQ(::symlink(elsewhere.c_str(), world.archive().c_str()), 0);
    else
      ASSERT_EQ(::mkfifo(world.archive().c_str(), 0600), 0);
    EXPECT_EQ(world.Restore(0), TQ_RC_SERVER_FILE_OPEN_ERROR);
    EXPECT_EQ(fixtures::TreeContents(world.dir), before);
    EXPECT_EQ(world.List(), std::vector<int>{2});
  }
  // Must precede the join, as the writer loops until it sees this flag.
  done = true;
  writer.join();
}

TEST(SdataRestore, ASessionWithoutDataDirectoryRestoresNothing) {
  SessionWorld world;
  world.Six(2, 1);
  ASSERT_TRUE(WriteFile(world.archive(), Archive(kVersion, {{1, sdata::kTypeCepstra, "c"}})));
  uint32_t version = 0;
  uint32_t offset = 0;
  // Called directly because the helper always passes the world's own directory. The archive itself
  // is good, so the empty directory is what stops the restore, and it does so before the old
  // utterance is touched.
  EXPECT_EQ(Restore_Archive(world.archive(), "", 11, 0, kVersion, &version, &offset),
            TQ_RC_SERVER_FILE_OPEN_ERROR);
  EXPECT_EQ(world.List(), std::vector<int>{2});
  EXPECT_TRUE(std::filesystem::exists(world.file(2, "pcm")));
}

TEST(SdataRestore, AnyVersionIsAcceptedWithFlag0x20AndReported) {
  SessionWorld world;
  ASSERT_TRUE(WriteFile(world.archive(), Archive(77, {{1, sdata::kTypeCepstra, "c"}})));
  uint32_t version = 0;
  // kVersion is still passed as the expected version, but the flag lets the archive's 77 through
  // and the caller gets 77 back.
  EXPECT_EQ(world.Restore(sdata::kFlagAnyVersion, kVersion, &version), 0);
  EXPECT_EQ(version, 77u);
  EXPECT_EQ(ReadFile(world.file(1, "cep")), "c");
}

// These archives pass the checks on the whole file, so trouble is met block by block, after the
// restore has begun. Blocks written before or around a bad one stay, and the return code tells of
// the failure.
TEST(SdataRestore, BlocksGoToTheirNamesAndFailuresAreCounted) {
  struct Case {
    const char* label;
    std::vector<Block> blocks;
    int rc;
    // The session's list afterwards: an utterance enters it only when one of its blocks was
    // written.
    std::vector<int> list;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // Type 9 ends the restore, so utterance 3 is never reached, while an unwritable target or
  // utterance 0 costs only its own block. An empty block gives neither a file nor a list entry and
  // is no error. In the last case the fourth value overrides the length: 4 is claimed for 3 bytes
  // of data.
  const Case cases[] = {
      {"label block", {{5, sdata::kTypeLabels, "labels"}}, 0, {5}, {"5.lbl"}, {"5.fes"}},
      {"zero length", {{4, sdata::kTypeAlternates, ""}}, 0, {}, {}, {"4.alt"}},
      {"unknown type stops",
       {{1, sdata::kTypeCepstra, "a"}, {2, 9, "b"}, {3, sdata::kTypeCepstra, "c"}},
       TQ_RC_SERVER_FILE_READ_ERROR,
       {1},
       {"1.cep"},
       {"3.cep"}},
      {"unwritable target goes on",
       {{6, sdata::kTypeCepstra, "a"}, {3, sdata::kTypeBaseforms, "b"}},
       TQ_RC_SERVER_FILE_OPEN_ERROR,
       {3},
       {"3.bsf"},
       {}},
      {"utterance 0 is skipped",
       {{0, sdata::kTypeCepstra, "a"}, {3, sdata::kTypeBaseforms, "b"}},
       TQ_RC_SERVER_FILE_READ_ERROR,
       {3},
       {"3.bsf"},
       {"0.cep"}},
      {"length beyond the end",
       {{1, sdata::kTypeCepstra, "abc", 4}},
       TQ_RC_SERVER_FILE_READ_ERROR,
       {},
       {},
       {"1.cep"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SessionWorld world;
    // A directory where the file of utterance 6 would go.
    ASSERT_EQ(::mkdir(world.file(6, "cep").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(world.archive(), Archive(kVersion, c.blocks)));
    EXPECT_EQ(world.Restore(0), c.rc);
    EXPECT_EQ(world.List(), c.list);
    for (const std::string& name : c.present)
      EXPECT_TRUE(std::filesystem::exists(world.dir + "/" + name)) << name;
    for (const std::string& name : c.absent)
      EXPECT_FALSE(std::filesystem::exists(world.dir + "/" + name)) << name;
  }
}

TEST(SdataRestore, AfterTheCurrentTurnUtterancesAreRenumbered) {
  SessionWorld world;
  world.Six(1, 4);
  // The current turn, not the highest listed utterance, is the base for the new numbers: archived
  // utterance 2 becomes 7 + 2 = 9.
  world.session->turn().utterance = 7;
  ASSERT_TRUE(WriteFile(world.archive(), Archive(kVersion, {{2, sdata::kTypeCepstra, "two"}})));
  uint32_t offset = 0;
  ASSERT_EQ(world.Restore(sdata::kFlagAppend, kVersion, nullptr, &offset), 0);
  // The shift in the form of a tag: 7 << 16 is 0x70000, and added to an archived tag such as
  // 0x20001 it gives 0x90001, the same word under its new utterance.
  EXPECT_EQ(offset, 7u << 16);
  EXPECT_EQ(ReadFile(world.file(9, "cep")), "two");
  EXPECT_EQ(world.List(), (std::vector<int>{1, 9}));
  EXPECT_EQ(world.session->turn().utterance, 9);
  // An append deletes nothing, so the earlier recording keeps its files.
  EXPECT_TRUE(std::filesystem::exists(world.file(1, "pcm")));
}

}  // namespace wsc_sdata_archive_test

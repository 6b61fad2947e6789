/*
 * Checks how PAP_Out::Play_Words turns a list of word tags into frame ranges, audio file names and
 * timed replies, or refuses them. Each test prepares tag maps and audio files in the temporary
 * session directory, makes the request and reads the plan back from the object's public fields.
 * Refusals are followed through the return code, the logged message and the reply on the mailbox.
 * No audio device is involved; the wave options write to a sink file named in wsi_current.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "audio/pap_out.h"
#include "foundation/message_ids.h"
#include "pap_play_fixture.h"

namespace pap_play_words_test {

using pap_play_fixture::Reply;

struct Range {
  int start, end;
};
// Equality and PrintTo sit in Range's own namespace so that googletest finds them; a failed
// comparison then prints ranges as 99..161.
bool operator==(const Range& a, const Range& b) { return a.start == b.start && a.end == b.end; }
void PrintTo(const Range& r, std::ostream* os) { *os << r.start << ".." << r.end; }

class PapPlayWords : public pap_play_fixture::PlayWorld {
 protected:
  // The plan is held in parallel arrays, where index i gives one range's start, end and file.
  std::vector<Range> Ranges() const {
    std::vector<Range> out;
    for (int i = 0; i < out_.range_count; ++i)
      out.push_back({out_.range_starts[i], out_.range_ends[i]});
    return out;
  }
  // Taking the vector by value allows brace lists at the call and gives Play_Words a writable
  // array.
  int Play(std::vector<int> tags, int options = 0) {
    return out_.Play_Words("req", static_cast<int>(tags.size()), tags.data(), options);
  }
  PAP_Out out_;
};

// Word rows: number, first, last frame, pre-silence end; starts are
// first - 2 (s1) and first - 1 (s2).
struct WordRow {
  int n, first, last, presilence;
};
struct RangeCase {
  const char* name;
  std::vector<WordRow> words;
  std::vector<int> played;  // word numbers asked for
  int options;
  std::vector<std::pair<int, int>> ranges;
};

// Distance runs from one word's last frame to the next word's first: 130 - 120 = 10 joins, 131 -
// 120 = 11 splits unless kJoinPauses is given. A range normally starts at s2, so first frame 100
// gives 99, and ends at the last word's pre-silence end. The ten-frame word 100..109 starts at s1
// instead, 98.
TEST_F(PapPlayWords, WordsJoinIntoRangesByGapAndAudioBetween) {
  const std::vector<RangeCase> cases = {
      {"silent word between joins",
       {{5, 100, 120, 121}, {6, 125, 140, 141}, {7, 0, 0, 0}, {8, 145, 160, 161}},
       {5, 6, 8}, 0, {{99, 161}}},
      {"word with audio between splits",
       {{5, 100, 120, 121}, {6, 125, 140, 141}, {7, 142, 143, 144}, {8, 145, 160, 161}},
       {5, 6, 8}, 0, {{99, 141}, {144, 161}}},
      {"ten frames apart joins", {{1, 100, 120, 121}, {2, 130, 150, 151}}, {1, 2}, 0, {{99, 151}}},
      {"eleven frames apart splits",
       {{1, 100, 120, 121}, {2, 131, 150, 151}}, {1, 2}, 0, {{99, 121}, {130, 151}}},
      {"eleven frames apart joined across the pause",
       {{1, 100, 120, 121}, {2, 131, 150, 151}}, {1, 2}, PAP_Out::kJoinPauses, {{99, 151}}},
      {"a lower word number starts a range",
       {{1, 100, 120, 121}, {2, 125, 150, 151}}, {2, 1}, 0, {{124, 151}, {99, 121}}},
      {"a short word starts at its first start frame",
       {{1, 100, 109, 110}}, {1}, 0, {{98, 110}}},
      {"an unspelled word is skipped", {{1, 100, 120, 121}, {2, 0, 0, 0}}, {2, 1}, 0, {{99, 121}}},
      {"a word missing from the map is skipped",
       {{1, 100, 120, 121}, {2, 122, 140, 141}}, {1, 2, 9}, 0, {{99, 141}}},
  };
  // All cases share one PAP_Out, so each call must also replace the ranges left by the case
  // before.
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TagMap map;
    ASSERT_EQ(map.Open_For_Update(Recognition("tag", 3).c_str()), 0);
    // Maps number their words from 1: the rows not given carry no audio.
    int top = 0;
    // For words 5 to 8 this gives 8, and rows 1 to 4 are filled in with zero frames.
    for (const WordRow& w : c.words) top = w.n > top ? w.n : top;
    for (int n = 1; n <= top; ++n) {
      WordRow w{n, 0, 0, 0};
      for (const WordRow& given : c.words)
        if (given.n == n) w = given;
      // Word 2 at 0..0 has an empty spelling.
      const char* spell = (w.first == 0 && w.n == 2) ? "" : "w";
      ASSERT_EQ(map.Define_Tag(w.n, spell, "v", w.first, w.last, w.first - 2, w.first - 1,
                               w.first, w.presilence, w.last, w.last, w.last, 0),
                0);
    }
    ASSERT_EQ(map.Close_File(), 0);
    WriteAudio(3);
    std::vector<int> tags;
    for (int n : c.played) tags.push_back(Tag(3, n));
    ASSERT_EQ(Play(tags, c.options), 0);
    std::vector<Range> want;
    for (auto [s, e] : c.ranges) want.push_back({s, e});
    EXPECT_EQ(Ranges(), want);
    EXPECT_EQ(out_.words_mode, 1);
    // This is the last tag asked for, even if skipped: word 9 is in no map, yet its tag is
    // expected here.
    EXPECT_EQ(out_.last_tag, tags.back());
    for (const std::string& f : out_.range_files) EXPECT_EQ(f, Recognition("pcm", 3));
  }
}

TEST_F(PapPlayWords, WordsOfAnotherUtteranceStartARangeOnItsOwnFile) {
  WriteTagMap(1, {{1, "a", 100, 120, 98, 99, 121}});
  WriteTagMap(2, {{2, "b", 122, 130, 120, 121, 131}});
  WriteAudio(1);
  WriteAudio(2, "ccp");  // no 16-bit file: the cepstra are played
  // Frames 120 and 122 would be close enough to join within one utterance, so the split comes from
  // the change of utterance. The -1 entry adds no range.
  ASSERT_EQ(Play({Tag(1, 1), -1, Tag(2, 2)}), 0);
  ASSERT_EQ(out_.range_count, 2);
  EXPECT_EQ(out_.range_files[0], Recognition("pcm", 1));
  EXPECT_EQ(out_.range_files[1], Recognition("ccp", 2));
}

TEST_F(PapPlayWords, TheServersOpenTagMapServesItsUtterance) {
  // The map on disk says otherwise: the open one must be used.
  WriteTagMap(4, {{1, "a", 10, 30, 8, 9, 31}});
  ASSERT_EQ(Tag_Setter.Open_For_Update((dir.path() + "/open.tag").c_str()), 0);
  ASSERT_EQ(Tag_Setter.Define_Tag(1, "a", "v", 200, 230, 198, 199, 200, 231, 230, 230, 230, 0), 0);
  // Ties the open map to utterance 4. Tag_Setter is global, so the fixture's TearDown closes it
  // and resets this number.
  Tag_Setter.Set_Open_Uttno(4);
  WriteAudio(4);
  ASSERT_EQ(Play({Tag(4, 1)}), 0);
  // The map on disk would have given 9..31.
  EXPECT_EQ(Ranges(), (std::vector<Range>{{199, 231}}));
  EXPECT_TRUE(Tag_Setter.IsOpen()) << "the server's map stays open";
}

TEST_F(PapPlayWords, WordReplyTimesCountFromTheRangeStart) {
  WriteTagMap(3, {{1, "a", 100, 120, 98, 99, 121}, {2, "b", 125, 150, 123, 124, 151}});
  WriteAudio(3);
  ASSERT_EQ(Play({Tag(3, 1), Tag(3, 2)}, PAP_Out::kWordReplies), 0);
  ASSERT_EQ(out_.reply_count, 2);
  EXPECT_EQ(out_.reply_tags, (std::vector<int>{Tag(3, 1), Tag(3, 2)}));
  // Word 2 begins 26 frames after the range's start.
  int ms = 26 * out_.samples_per_frame * 1000 / 22050;
  EXPECT_EQ(out_.reply_times, (std::vector<int>{0, ms}));
}

TEST_F(PapPlayWords, AMissingTagMapRefusesWithAFailedReply) {
  WriteAudio(3);
  // Although word replies were asked for, none are scheduled; the client gets a single failure
  // carrying the first tag.
  ASSERT_EQ(Play({Tag(3, 1)}, PAP_Out::kWordReplies), 62);
  EXPECT_EQ(out_.reply_count, 0);
  EXPECT_EQ(out_.words_mode, 0);
  EXPECT_EQ(fixtures::Messages(cap, KDZAE0004W).size(), 1u);
  std::vector<Reply> got = Mailbox();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, TQ_PLAY_WORDS_REPLY_MSG);
  EXPECT_EQ(got[0].id, "req");
  EXPECT_EQ(got[0].value, Tag(3, 1));
  EXPECT_EQ(got[0].status, PAP_Out::kFailed);
}

TEST_F(PapPlayWords, AnUtteranceWithoutAudioRefusesWithNoAudioReply) {
  WriteTagMap(3, {{1, "a", 100, 120, 98, 99, 121}});
  ASSERT_EQ(Play({Tag(3, 1)}), 62);
  EXPECT_EQ(fixtures::Messages(cap, KDZAE0127W).size(), 1u);
  std::vector<Reply> got = Mailbox();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].value, Tag(3, 1));
  EXPECT_EQ(got[0].status, PAP_Out::kNoAudioFile);
}

// The sink is a name the client chose: only a plain file of the session's
// directory may be made, and nothing it points at elsewhere is touched.
TEST_F(PapPlayWords, SinkNamesThatLeaveTheSessionDirectoryAreRefused) {
  // The map and audio are valid, so the refusals below can be blamed on the sink name.
  WriteTagMap(3, {{1, "a", 100, 120, 98, 99, 121}});
  WriteAudio(3);
  fixtures::TempDir outside;
  const std::string victim = outside.file("victim");
  ASSERT_TRUE(fixtures::WriteFile(victim, "keep me"));
  ASSERT_EQ(symlink(victim.c_str(), (dir.path() + "/link.wav").c_str()), 0);
  ASSERT_EQ(mkdir((dir.path() + "/sub").c_str(), 0755), 0);
  // Opening a FIFO for writing normally blocks until a reader appears, so a sink that was opened
  // this way could hang the test.
  ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0644), 0);
  // Climbs out of the session directory and names the victim by a relative path, which reaches it
  // when both temporary directories share a parent.
  const std::string up = "../" + outside.path().substr(outside.path().rfind('/') + 1) + "/victim";
  for (const std::string& sink :
       {std::string(""), std::string("."), std::string(".."), victim, up, std::string("link.wav"),
        std::string("sub"), std::string("fifo"), std::string("sub/x.wav")}) {
    SCOPED_TRACE(sink);
    for (int option : {PAP_Out::kWordsToWave, PAP_Out::kUtterancesToWave}) {
      std::snprintf(wsi_current.audio_sink, sizeof wsi_current.audio_sink, "%s", sink.c_str());
      // The log capture keeps growing over the 18 attempts, so each one is measured against the
      // count before it.
      size_t before = fixtures::Messages(cap, KDZAE0004W).size();
      EXPECT_EQ(Play({Tag(3, 1)}, option), 62);
      EXPECT_EQ(fixtures::Messages(cap, KDZAE0004W).size(), before + 1);
      EXPECT_EQ(out_.words_mode, 0);
      // Drains the refusal's reply so that messages don't pile up between attempts.
      Mailbox();
    }
  }
  EXPECT_EQ(fixtures::ReadFile(victim), "keep me");
  struct stat st;
  EXPECT_EQ(stat((dir.path() + "/sub/x.wav").c_str(), &st), -1);
}

TEST_F(PapPlayWords, UtterancesToWaveRefusalRepliesNoAudioForTheFirstTag) {
  wsi_current.audio_sink[0] = '\0';
  ASSERT_EQ(Play({-1, Tag(3, 1)}, PAP_Out::kUtterancesToWave), 62);
  std::vector<Reply> got = Mailbox();
  ASSERT_EQ(got.size(), 1u);
  // The reply repeats the first entry as given, even though -1 names no word.
  EXPECT_EQ(got[0].value, -1);
  EXPECT_EQ(got[0].status, PAP_Out::kNoAudioFile);
}

TEST_F(PapPlayWords, SinkIsCreatedEmptiedInTheSessionDirectory) {
  WriteTagMap(3, {{1, "a", 100, 120, 98, 99, 121}});
  WriteAudio(3);
  const std::string sink = dir.file("out.wav");
  // Old content longer than the new file makes a missing truncation visible in the size check.
  ASSERT_TRUE(fixtures::WriteFile(sink, std::string(5000, 'x')));
  std::snprintf(wsi_current.audio_sink, sizeof wsi_current.audio_sink, "out.wav");
  mode_t old = umask(0);
  int rc = Play({Tag(3, 1)}, PAP_Out::kWordsToWave);
  // The umask belongs to the whole process, so it is restored before an assertion can leave the
  // test.
  umask(old);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(out_.words_mode, 1);
  EXPECT_EQ(out_.reply_count, 0);
  // No range is left for later steps: the words went to the file during the call, as the RIFF
  // header below confirms.
  EXPECT_EQ(out_.current_range, out_.range_count);
  struct stat st;
  // lstat does not follow links, so this proves that the name itself is a regular file.
  ASSERT_EQ(lstat(sink.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_LT(st.st_size, 5000) << "the old content was truncated";
  EXPECT_EQ(fixtures::ReadFile(sink).substr(0, 4), "RIFF");
}

}  // namespace pap_play_words_test

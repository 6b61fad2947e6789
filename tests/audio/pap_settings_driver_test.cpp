// Settings, queries and source texts through the driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/pap_direct.h"
#include "fixtures/temp_dir.h"
#include "frontend/file_sig_pro.h"
#include "frontend/label_buffer.h"
#include "frontend/sig_pro.h"
#include "pap_bind_fixture.h"
#include "protocol/return_codes.h"
#include "server/session.h"
#include "server/session_pool.h"

namespace pap_settings_driver_test {

using pap_bind::BindTest;
using pap_bind::kNoSetDevice;
using pap_bind::kScripted;

// A front end that keeps every source text it is given.
class RecordingFrontEnd : public SigPro {
 public:
  int Set_Source(int16_t length, void* text) override {
    // The given length counts the terminator, so strnlen cuts it off; it also keeps the read
    // within the length if a text has no terminator.
    texts.emplace_back(static_cast<const char*>(text), strnlen(static_cast<const char*>(text),
                                                              static_cast<std::size_t>(length)));
    return 0;
  }
  std::vector<std::string> texts;
};

class SettingsDriver : public BindTest {
 protected:
  // Passes the text as a client would: in a writable copy, with a length that includes the
  // terminator. "SD:Log_Level=2" has 14 characters and goes out as 15.
  int SetSource(const std::string& text) {
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    return PAP_Dir.Set_Audio_Source(static_cast<int16_t>(copy.size()), copy.data());
  }
  // The resolved form of the audio directory, which is what the driver puts in front of the file
  // names it accepts.
  std::string RealAudioDir() const {
    char* real = realpath(audio_dir().c_str(), nullptr);
    std::string text = real;
    free(real);
    return text;
  }
};

// Without an open session every set and query is refused before it changes the driver or reaches
// the library, so the level stays 0 and the log stays empty.
TEST_F(SettingsDriver, NothingIsSetBeforeASessionOpened) {
  int value = 99;
  EXPECT_EQ(PAP_Dir.Set(31, 5), TQ_RC_NOT_VALID_REQUEST);
  EXPECT_EQ(PAP_Dir.Set(12, 1), TQ_RC_NOT_VALID_REQUEST);
  EXPECT_EQ(PAP_Dir.Query(31, &value), TQ_RC_NOT_VALID_REQUEST);
  EXPECT_EQ(SetSource("SD:Log_Level=1"), TQ_RC_NOT_VALID_REQUEST);
  int16_t length = 0;
  void* text = nullptr;
  EXPECT_EQ(PAP_Dir.Query_Audio_Source(&length, &text), TQ_RC_NOT_VALID_REQUEST);
  EXPECT_EQ(PAP_Dir.reduced_cpu_level, 0);
  EXPECT_EQ(scripted_.Log(), "");
}

TEST_F(SettingsDriver, ReducedCpuLevelsZeroToTen) {
  ASSERT_EQ(Open(), 0) << Dump();
  // Both ends of the range 0 to 10 are valid. A refused value leaves the old level standing, which
  // the query below shows as 0.
  EXPECT_EQ(PAP_Dir.Set(31, 11), TQ_RC_BAD_VALUE);
  EXPECT_EQ(PAP_Dir.Set(31, -1), TQ_RC_BAD_VALUE);
  int value = -1;
  EXPECT_EQ(PAP_Dir.Query(31, &value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(PAP_Dir.Set(31, 10), 0);
  EXPECT_EQ(PAP_Dir.Query(31, &value), 0);
  EXPECT_EQ(value, 10);
}

TEST_F(SettingsDriver, ItemsOfSetAndQuery) {
  ASSERT_EQ(Open(), 0) << Dump();
  // The value the library will answer for items 9 and 10; it differs from the 5 set for item 12,
  // which the driver keeps itself.
  scripted_.set_query_value(6);
  scripted_.clear_log();
  EXPECT_EQ(PAP_Dir.Set(12, 5), 0);
  int value = -1;
  EXPECT_EQ(PAP_Dir.Query(12, &value), 0);
  EXPECT_EQ(value, 5);
  // The 99 shows that a refused query still writes its output, as 0.
  value = 99;
  EXPECT_EQ(PAP_Dir.Query(7, &value), TQ_RC_NOT_VALID_REQUEST);
  EXPECT_EQ(value, 0);
  // These items can be set, as further down, but not read back.
  for (int item : {2, 3, 4, 5, 8}) {
    value = 99;
    EXPECT_EQ(PAP_Dir.Query(item, &value), TQ_RC_NOT_VALID_REQUEST) << item;
    EXPECT_EQ(value, 0) << item;
  }
  EXPECT_EQ(PAP_Dir.Query(9, &value), 0);
  EXPECT_EQ(value, 6);
  EXPECT_EQ(PAP_Dir.Query(10, &value), 0);
  EXPECT_EQ(value, 6);
  EXPECT_EQ(PAP_Dir.Set(7, 1), TQ_RC_NOT_VALID_REQUEST);
  EXPECT_EQ(PAP_Dir.Set(9, 1), TQ_RC_NOT_VALID_REQUEST);
  EXPECT_EQ(PAP_Dir.Set(2, 21), 0);
  EXPECT_EQ(PAP_Dir.Set(3, 22), 0);
  EXPECT_EQ(PAP_Dir.Set(4, 23), 0);
  EXPECT_EQ(PAP_Dir.Set(5, 24), 0);
  EXPECT_EQ(PAP_Dir.Set(8, 25), 0);
  // The log is compared whole, so it also proves that items 7 and 12 and the refused calls never
  // went to the library.
  EXPECT_EQ(scripted_.Log(),
            "AudioQueryDevices\nAudioQueryConfig\nAudioSetInput 21\nAudioSetInputGain 22\n"
            "AudioSetOutput 23\nAudioSetOutputGain 24\nAudioSetDevice 25\n");
}

TEST_F(SettingsDriver, MissingSetDeviceAnswersOne) {
  UseAudio(std::string("pcm;") + kNoSetDevice + ";;");
  // A library without this entry still opens; the driver counts the gap and refuses only the item
  // that needs it.
  ASSERT_EQ(Open(), 0) << Dump();
  EXPECT_EQ(PAP_Dir.Set(8, 4), TQ_RC_NOT_VALID_REQUEST);
  EXPECT_EQ(PAP_Dir.missing_entries, 1);
}

// Silence detection goes to every pooled session's front end; other texts
// to the current one, then to the library when it does not know them.
TEST_F(SettingsDriver, SourceTextsReachTheRightFrontEnds) {
  ASSERT_EQ(Open(), 0) << Dump();
  Session* pooled[2] = {sessionPile.getSession("bindtask", "pool_a", "e1"),
                        sessionPile.getSession("bindtask", "pool_b", "e1")};
  RecordingFrontEnd fronts[2];
  // The pool gets plain pointers to objects on this stack, so they must be taken out again before
  // the test returns.
  for (int i = 0; i < 2; ++i) pooled[i]->setLabel_Source(&fronts[i]);
  // An unusual result, so that a 7 from SetSource can only be the library's own answer handed
  // through, and a 0 means it was not asked.
  scripted_.set_source_result(7);
  scripted_.clear_log();

  EXPECT_EQ(SetSource("SD:Silence_Detection=2"), 0);
  for (const RecordingFrontEnd& f : fronts)
    EXPECT_EQ(f.texts, std::vector<std::string>{"SD:Silence_Detection=2"});
  EXPECT_EQ(scripted_.Log(), "");

  // The live front end does not know log levels: the library answers.
  EXPECT_EQ(SetSource("SD:Log_Level=2"), 7);
  for (const RecordingFrontEnd& f : fronts) EXPECT_EQ(f.texts.size(), 1u);
  EXPECT_EQ(scripted_.Log(), "AudioSetSource 15 SD:Log_Level=2\n");

  for (Session* s : pooled) s->setLabel_Source(nullptr);
}

// A pooled session replaying stored labels keeps its label file: the
// silence setting is for live front ends only.
TEST_F(SettingsDriver, SilenceDetectionLeavesAStoredLabelSessionsFileAlone) {
  ASSERT_EQ(Open(), 0) << Dump();
  Session* live = sessionPile.getSession("bindtask", "pool_live", "e1");
  Session* stored = sessionPile.getSession("bindtask", "pool_stored", "e1");
  RecordingFrontEnd live_front;
  File_SigPro stored_front;
  const std::string label_file = audio_dir() + "/utt.fes";
  std::vector<char> path(label_file.begin(), label_file.end());
  path.push_back('\0');
  // Set directly on the front end, not through the driver, so the stored text is the unresolved
  // path compared below.
  ASSERT_EQ(stored_front.Set_Source(static_cast<int16_t>(path.size()), path.data()), 0);
  live->setLabel_Source(&live_front);
  stored->setLabel_Source(&stored_front);

  EXPECT_EQ(SetSource("SD:Silence_Detection=4"), 0);
  EXPECT_EQ(live_front.texts, std::vector<std::string>{"SD:Silence_Detection=4"});
  // A stored-label front end takes any source text as its file name, so a silence setting sent to
  // it would replace the path. Text and length must both be untouched.
  EXPECT_EQ(std::string(stored_front.source_text), label_file);
  EXPECT_EQ(stored_front.source_length, static_cast<int>(path.size()));

  live->setLabel_Source(nullptr);
  stored->setLabel_Source(nullptr);
}

TEST_F(SettingsDriver, InputFileSwitchStaysInTheAudioDirectory) {
  ASSERT_TRUE(fixtures::WriteFile(audio_dir() + "/next.wav", "RIFF"));
  ASSERT_TRUE(fixtures::WriteFile(run_.file("secret.wav"), "RIFF"));
  ASSERT_EQ(Open(), 0) << Dump();
  scripted_.clear_log();
  // File names are checked wherever a text carries one, including the play= part of a new call,
  // and whether they are relative or absolute.
  for (const std::string& text :
       {std::string("SD:Input_File=../secret.wav"), "SD:Input_File=" + run_.file("secret.wav"),
        std::string("SD:Input_File=/etc/passwd"), std::string("SD:New_Call=1,play=../x.wav")}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(SetSource(text), TQ_RC_BAD_VALUE);
  }
  EXPECT_EQ(scripted_.Log(), "");

  // The library gets the resolved path in place of the client's name, so it opens the very file
  // that was checked. The logged length is one more than the text for its terminator.
  const std::string resolved = "SD:Input_File=" + RealAudioDir() + "/next.wav";
  EXPECT_EQ(SetSource("SD:Input_File=next.wav"), 0);
  EXPECT_EQ(scripted_.Log(), "AudioSetSource " + std::to_string(resolved.size() + 1) + " " +
                                 resolved + "\n");
}

TEST_F(SettingsDriver, StoredLabelSourceTakesOnlyFilesInside) {
  ASSERT_TRUE(fixtures::WriteFile(audio_dir() + "/a.fes", "x"));
  ASSERT_TRUE(fixtures::WriteFile(run_.file("b.fes"), "x"));
  // The last field is empty, so the session opens with no label file and its source text starts
  // out empty.
  UseAudio(std::string("fes;") + kScripted + ";;");
  ASSERT_EQ(Open(), 0) << Dump();
  auto* file = dynamic_cast<File_SigPro*>(PAP_Dir.FrontEnd());
  ASSERT_NE(file, nullptr);
  scripted_.clear_log();

  EXPECT_EQ(SetSource("../b.fes"), TQ_RC_BAD_VALUE);
  EXPECT_EQ(SetSource(run_.file("b.fes")), TQ_RC_BAD_VALUE);
  // A refused name must not reach the front end, not even in part.
  EXPECT_STREQ(file->source_text, "");
  // In a stored-label session the whole text is the file name, without an SD: keyword.
  EXPECT_EQ(SetSource("a.fes"), 0);
  EXPECT_EQ(std::string(file->source_text), RealAudioDir() + "/a.fes");

  int16_t length = 0;
  void* text = nullptr;
  EXPECT_EQ(PAP_Dir.Query_Audio_Source(&length, &text), 0);
  EXPECT_EQ(std::string(static_cast<const char*>(text)), RealAudioDir() + "/a.fes");
  // The library is never asked about a stored-label source.
  EXPECT_EQ(scripted_.Log(), "");
}

TEST_F(SettingsDriver, QuerySourceAsksTheLibrary) {
  ASSERT_EQ(Open(), 0) << Dump();
  int16_t length = 0;
  void* text = nullptr;
  EXPECT_EQ(PAP_Dir.Query_Audio_Source(&length, &text), 0);
  EXPECT_STREQ(static_cast<const char*>(text), "scripted");
  // Eight characters of "scripted" and the terminator.
  EXPECT_EQ(length, 9);
}

TEST_F(SettingsDriver, DisablingAlertsEndsTheUtteranceOnce) {
  labelBuffer labels;
  ASSERT_EQ(labels.initBuffer(1, 1000, 4), 0);
  labels.startUtterance();
  session_.setlabelBuf(&labels);
  int16_t row[4] = {1, 2, 3, 4};
  uint32_t energy = 5;
  // One row of four labels, matching the width given to initBuffer; the call answers the number of
  // rows taken.
  ASSERT_EQ(labels.writeLabels(row, 1, 0, &energy), 1);
  int t = 0;
  // Answers 0 while the utterance is still open; the same call answers 1 once its end is marked,
  // which is how the test sees the end arrive in the buffer.
  ASSERT_EQ(labels.skipLabels(&t), 0);
  // The end must count as not yet marked, and alerts as on, for the disabling to have an utterance
  // to finish.
  PAP_Dir.end_marked = 0;
  PAP_Dir.alerts_enabled = 1;
  EXPECT_EQ(PAP_Dir.Disable_Alerts(), 0);
  EXPECT_EQ(PAP_Dir.alerts_enabled, 0);
  EXPECT_EQ(PAP_Dir.end_marked, 1);
  t = 0;
  EXPECT_EQ(labels.skipLabels(&t), 1);
  // The buffer is local to this test while the session belongs to the fixture, so it is detached
  // before it goes out of scope.
  session_.setlabelBuf(nullptr);
}

}  // namespace pap_settings_driver_test

/*
 * Cue records form a linked list marking where a recording turns from silence to speech and back,
 * and they are taken from chunks owned by cue_chunks. FollowCue adds a record when the kind
 * changes, and StartCueList restarts the list in the first chunk. The tests check chunk growth,
 * reuse between recordings, periodic release, and the positions stored in each record. Each sets
 * the state to idle before closing, so the file is closed without being completed.
 */
#include <gtest/gtest.h>

#include <string>

#include "pap_files_fixture.h"

namespace files_cue_test {

using files_test::PapFilesTest;

// Alternates speech and silence until the list holds records records.
void AddRecords(PAP_Direct& d, int records) {
  // FollowCue adds nothing when the kind stays the same, so each call passes the opposite of the
  // current one.
  for (int i = 0; i < records; ++i) d.FollowCue(d.cue_current->kind == 0 ? 1 : 0, 2);
}

TEST_F(PapFilesTest, CuePoolGrowsByChunksAndIsReusedPerRecording) {
  PAP_Direct d;
  Open(d, 8000, 1600, 0);
  StartRecording(d, dir_.file("u.wav"));
  ASSERT_EQ(d.cue_chunks.size(), 1u);
  BlkInfo* const first = d.cue_head;
  EXPECT_EQ(first, &d.cue_chunks[0][0]);
  AddRecords(d, 99);  // with the head: the first chunk's 100
  EXPECT_EQ(d.cue_chunks.size(), 1u);
  AddRecords(d, 1);
  EXPECT_EQ(d.cue_chunks.size(), 2u);
  EXPECT_EQ(d.cue_current, &d.cue_chunks[1][0]);
  // The second chunk already holds one record; 265 more make 266 and fill it, so the next record
  // opens a third chunk.
  AddRecords(d, 265);
  EXPECT_EQ(d.cue_chunks.size(), 2u);
  AddRecords(d, 1);
  EXPECT_EQ(d.cue_chunks.size(), 3u);
  // Counting starts after the head: 99 + 1 + 265 + 1 = 366.
  int count = 0;
  for (const BlkInfo* c = d.cue_head->next; c != nullptr; c = c->next) ++count;
  EXPECT_EQ(count, 366);

  // The next recording starts over in the same records, zeroed.
  d.StartCueList();
  EXPECT_EQ(d.cue_head, first);
  EXPECT_EQ(d.cue_current, first);
  EXPECT_EQ(d.cue_head->next, nullptr);
  EXPECT_EQ(d.cue_head->kind, 0);
  EXPECT_EQ(d.cue_chunks.size(), 3u);
  d.pcm_state = PAP_Direct::PCM_Idle;
  d.Close_PCM_Out_File();
}

TEST_F(PapFilesTest, CuePoolGivesBackChunksEvery256Recordings) {
  PAP_Direct d;
  Open(d, 8000, 1600, 0);
  StartRecording(d, dir_.file("u.wav"));
  AddRecords(d, 150);
  ASSERT_EQ(d.cue_chunks.size(), 2u);
  BlkInfo* const kept = d.cue_chunks[0].get();
  // This was recording 1; 254 more keep the chunks.
  for (int i = 0; i < 254; ++i) d.StartCueList();
  EXPECT_EQ(d.utterance_counter, 255);
  EXPECT_EQ(d.cue_chunks.size(), 2u);
  // This is start number 256: the counter wraps from 255 to 0 and the chunks after the first are
  // released. Pointers into those chunks are dead from here on.
  d.StartCueList();
  EXPECT_EQ(d.utterance_counter, 0);
  EXPECT_EQ(d.cue_chunks.size(), 1u);
  EXPECT_EQ(d.cue_chunks[0].get(), kept);
  AddRecords(d, 150);
  EXPECT_EQ(d.cue_chunks.size(), 2u);
  d.pcm_state = PAP_Direct::PCM_Idle;
  d.Close_PCM_Out_File();
}

TEST_F(PapFilesTest, CueRecordsFollowSpeechAndSilence) {
  PAP_Direct d;
  Open(d, 8000, 1600, 0);
  StartRecording(d, dir_.file("u.wav"));
  // Non-zero filler makes it visible that the turn back to silence clears the buffer.
  d.silence_buffer.assign(d.silence_buffer.size(), 9);
  d.pcm_bytes_in = 40;
  d.bytes_out = 20;
  d.FollowCue(0, 100);  // silence like the head: no record
  EXPECT_EQ(d.cue_head->next, nullptr);
  EXPECT_EQ(d.recorded_bytes, 100);
  d.silence_bytes = 60;
  d.FollowCue(1, 200);
  ASSERT_NE(d.cue_head->next, nullptr);
  const BlkInfo* speech = d.cue_head->next;
  EXPECT_EQ(speech->pcm_bytes, 40);
  EXPECT_EQ(speech->data_position, 20);
  EXPECT_EQ(speech->label, 40);  // 100 recorded less the 60-byte prefix
  EXPECT_EQ(speech->kind, 1);
  EXPECT_EQ(d.silence_pending, 1);
  EXPECT_EQ(d.recorded_bytes, 300);
  d.FollowCue(1, 50);  // still speech
  EXPECT_EQ(d.cue_current, speech);
  d.FollowCue(0, 10);
  const BlkInfo* silence = d.cue_current;
  ASSERT_NE(silence, speech);
  EXPECT_EQ(speech->next, silence);
  // 100 + 200 + 50 bytes came before this call. The label is taken before the call's own 10 are
  // added, and no prefix is deducted as it was for speech.
  EXPECT_EQ(silence->label, 350);
  EXPECT_EQ(silence->kind, 0);
  EXPECT_EQ(silence->next, nullptr);
  EXPECT_EQ(d.silence_pending, 0);
  EXPECT_EQ(d.silence_buffer, std::vector<uint8_t>(d.silence_buffer.size(), 0));
  EXPECT_EQ(d.recorded_bytes, 360);
  d.pcm_state = PAP_Direct::PCM_Idle;
  d.Close_PCM_Out_File();
}

}  // namespace files_cue_test

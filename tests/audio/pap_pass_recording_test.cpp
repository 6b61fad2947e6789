/*
 * Checks the audio side of a pass: how much Process_Audio asks the library for, what it makes of
 * the delivery and its flags, and how failures and levels are reported. A delivery is scripted as
 * bytes, flags and an optional sample value; library.asked and the front end's loads then show
 * what went through. Where an error is reported to the client, Process_Audio returns the code
 * first and Process_Errors sends it afterwards. The flags used are 0x1 microphone off, 0x2 prompt
 * playing, 0x4 silence, 0x40 more audio and 0x200 begun in speech. Cases in a loop share one
 * fixture, so they clear or restore what they changed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "audio/pap_pass_steps.h"
#include "foundation/message_ids.h"
#include "foundation/shared_file_image.h"
#include "pap_test_fixture.h"
#include "protocol/field_readers.h"
#include "protocol/result_msgs.h"
#include "protocol/return_codes.h"
#include "server/recording_end.h"

namespace pass_recording_test {

using pap_test::Delivery;
using pap_test::PassTest;

constexpr int kUnit = 441;  // bytes of 10 ms at 22050 Hz

TEST_F(PassTest, AsksForWhatTheLabelBufferCanTakeCutToTheRing) {
  struct Case {
    int free;
    int ring;  // 0: the usual ring
    int asked;
  };
  // The ask is (free - 48 + 1) units of 10 ms, with free counted as 500 at most in these cases. 48
  // free frames give one unit of 441 bytes and 47 give none, while 900 give 453 units, or 199773
  // bytes, which fits only the larger ring.
  const Case cases[] = {
      {900, 0, 7 * kPacketBytes},        // 453 frames' worth, cut to the ring
      {900, 250000, (500 - 48 + 1) * kUnit},
      {47, 0, 0},
      {48, 0, kUnit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free);
    if (c.ring != 0) {
      // The ring size and both buffers change together, since the asks are cut to ring_bytes. The
      // larger ring stays for the cases after this one, whose asks are far too small to reach it.
      pap.ring_bytes = c.ring;
      pap.pcm_buffer.assign(c.ring, 0);
      pap.swap_buffer.assign(c.ring, 0);
    }
    Start();
    if (c.free < lb.numFree()) LeaveRoom(c.free);
    library.asked.clear();
    EXPECT_EQ(pap.Process_Audio(), 0);
    ASSERT_EQ(library.asked.size(), 1u);
    EXPECT_EQ(library.asked[0], c.asked);
    pap.Stop_Processing(nullptr);
  }
}

TEST_F(PassTest, MoreAudioRepeatsThePassThenTheMicrophoneIsForcedOffOnce) {
  Start();
  // The third delivery lacks 0x40 and ends the repeats, so the fourth is never fetched. It stays
  // queued to show that later passes do not read it.
  library.deliveries = {{882, 0x41}, {882, 0x41}, {882, 0x01}, {882, 0}};
  EXPECT_EQ(pap.Process_Audio(), 0);
  EXPECT_EQ(library.asked.size(), 3u) << "repeats while 0x40 is set";
  EXPECT_EQ(fe.loads.size(), 3u);
  EXPECT_EQ(pap.mic_off_state, 1);

  // The pass only leaves mic_off_state at 1; Process_Errors carries the state on to 2, which then
  // blocks further reads and a second forced off.
  EXPECT_EQ(pap.Process_Errors(), 0);
  EXPECT_EQ(pap.mic_off_state, 2);
  EXPECT_FALSE(Mic_On());
  EXPECT_TRUE(Noted("mic state 0 1"));
  size_t notes = world.recorder.calls.size();

  EXPECT_EQ(pap.Process_Audio(), 0);
  EXPECT_EQ(pap.Process_Errors(), 0);
  EXPECT_EQ(library.asked.size(), 3u) << "no reads once the microphone was forced off";
  EXPECT_EQ(world.recorder.calls.size(), notes) << "forced off only once";
}

// With more-audio set on an empty delivery the pass would ask again forever
// once the label buffer is full.
TEST_F(PassTest, RepeatStopsAfterAnEmptyDelivery) {
  Start();
  library.deliveries = {{882, 0x40}, {0, 0x40}, {0, 0x40}, {882, 0}};
  EXPECT_EQ(pap.Process_Audio(), 0);
  // The empty second delivery ends the pass although it has 0x40 set, and the flag is dropped from
  // more_audio as well.
  EXPECT_EQ(library.asked.size(), 2u);
  EXPECT_EQ(pap.more_audio, 0);
}

TEST_F(PassTest, DeliveriesBeyondTheAskOrTheRingOverflow) {
  struct Case {
    const char* name;
    int bytes;  // 0: one byte past the ring
    int flags;
    int result;
  };
  // Speech may not exceed the ask, because its rows might not fit the label buffer. Silence may
  // exceed the ask but not the ring.
  const Case cases[] = {
      {"speech beyond the ask", 2 * kUnit, 0, TQ_RC_BAD_AUDIO_PROTOCOL},
      {"silence beyond the ask, with room", 2 * kUnit, 0x4, 0},
      {"silence beyond the ring", 0, 0x4, TQ_RC_BAD_AUDIO_PROTOCOL},
      {"speech beyond the ring", 0, 0, TQ_RC_BAD_AUDIO_PROTOCOL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cap.clear();
    fe.loads.clear();
    Start();
    LeaveRoom(48);  // asks for 441 bytes
    // Two bytes make one whole 16-bit sample beyond the ring.
    int bytes = c.bytes != 0 ? c.bytes : pap.ring_bytes + 2;
    library.deliveries = {{bytes, c.flags, 1000}};
    EXPECT_EQ(pap.Process_Audio(), c.result);
    if (c.result == 0) {
      ASSERT_EQ(fe.loads.size(), 1u);
      EXPECT_EQ(fe.loads[0].bytes, bytes);
      EXPECT_EQ(fe.loads[0].external_silence, 1);
      EXPECT_EQ(pap.samples, 0) << "silence is not stored";
      EXPECT_EQ(fixtures::Count(cap, KDZAE0125W), 0);
      pap.Stop_Processing(nullptr);
    } else {
      EXPECT_TRUE(fe.loads.empty()) << "an overflowing delivery is not processed";
      EXPECT_EQ(fixtures::Count(cap, KDZAE0125W), 1);
      EXPECT_TRUE(fixtures::Traced(cap, "Audio library overfilled audio buffer with"));
      EXPECT_EQ(pap.pcm_state, PAP_Direct::PCM_Recording) << "until Process_Errors";
      // After an overflow Process_Errors does the stopping, so this branch needs no
      // Stop_Processing of its own before the next case starts.
      EXPECT_EQ(pap.Process_Errors(), 0);
      EXPECT_EQ(pap.pcm_state, PAP_Direct::PCM_Idle);
      auto errors = Received(client_peer, TQ_REPORT_ENGINE_ERROR);
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0]->rc(), c.result);
    }
  }
}

// The pass belongs to the recording's session and client: another
// client's session being current (a database client was served since) is
// neither read for the front end and labels nor told of the error.
TEST_F(PassTest, ThePassWorksForTheRecordingsSessionAndClientWhoeverWasServedLast) {
  Start();
  Session database;
  // Makes another session and another client current, as if both had been served between two
  // passes. Process_Audio has to switch to the recording's own session and switch back before it
  // returns.
  setSessionState(&database);
  world.Current(watcher);
  library.deliveries = {{882, 0x40}, {882, 0}};
  EXPECT_EQ(pap.Process_Audio(), 0) << "the recording's front end and labels, not 20";
  EXPECT_EQ(fe.loads.size(), 2u);
  EXPECT_EQ(sessionState(), &database) << "the served client's session is current again";
  fe.statuses = {PAP_Direct::kRecognitionTimeout};
  library.deliveries = {{882, 0}};
  EXPECT_EQ(pap.Process_Audio(), PAP_Direct::kRecognitionTimeout);
  EXPECT_EQ(pap.Process_Errors(), 0);
  auto errors = Received(client_peer, TQ_REPORT_ENGINE_ERROR);
  ASSERT_EQ(errors.size(), 1u) << "the recording's client is told";
  EXPECT_EQ(errors[0]->rc(), PAP_Direct::kRecognitionTimeout);
  EXPECT_TRUE(Received(watcher_peer, TQ_REPORT_ENGINE_ERROR).empty());
  EXPECT_EQ(wsi_current.reply_handle, world.Handle(watcher));
  // The local session is about to go out of scope, so the current session must not be left
  // pointing at it.
  setSessionState(&session());
}

TEST_F(PassTest, FrontEndStatusesEndThePass) {
  struct Case {
    int status;
    bool forced_off;
  };
  // Both timeouts force the microphone off during the pass itself; the decoder error ends the pass
  // without doing so.
  for (const Case& c : {Case{PAP_Direct::kNoInputTimeout, true},
                        Case{PAP_Direct::kRecognitionTimeout, true}, Case{TQ_RC_BAD_DECO, false}}) {
    SCOPED_TRACE(c.status);
    world.recorder.calls.clear();
    Start();
    wsi_clients.header.reduced_cpu_client = kClient;
    fe.statuses = {c.status};
    library.deliveries = {{882, 0x40}, {882, 0}};
    EXPECT_EQ(pap.Process_Audio(), c.status);
    // The first delivery has 0x40 set, so a second ask would follow if the status did not end the
    // pass.
    EXPECT_EQ(library.asked.size(), 1u) << "no repeat after a failure";
    EXPECT_EQ(Noted("mic state 0 1"), c.forced_off);
    EXPECT_EQ(pap.mic_off_state, c.forced_off ? 1 : 0);
    EXPECT_EQ(fe.stops, 1) << "the front end is flushed";
    // Process_Errors runs next, so the count is put back to 0 for the following case.
    fe.stops = 0;
    EXPECT_EQ(pap.Process_Errors(), 0);
    EXPECT_TRUE(Noted("reduced cpu " + std::to_string(kClient) + " 31 0"));
    auto errors = Received(client_peer, TQ_REPORT_ENGINE_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->rc(), c.status);
    wsi_clients.header.reduced_cpu_client = 0;
    library.asked.clear();
    // The second delivery was never fetched and is dropped here.
    library.deliveries.clear();
  }
}

TEST_F(PassTest, AudioThatBeganInSpeechFailsThePass) {
  Start();
  library.deliveries = {{882, 0x200}};
  EXPECT_EQ(pap.Process_Audio(), PAP_Direct::kSpokeTooSoon);
  EXPECT_TRUE(fixtures::Traced(cap, "Audio begins in speech, speaker spoke too soon"));
  EXPECT_TRUE(fe.loads.empty());
  // Here the pass itself stops the library and clears the descriptor, without waiting for
  // Process_Errors.
  EXPECT_EQ(library.stops, 1);
  EXPECT_EQ(wsi_parms.audio_descriptor, -1);
}

TEST_F(PassTest, RawDeliveryUpdatesTheUtteranceRecords) {
  Start();
  library.deliveries = {{882, 0}, {441, 0x4}};
  EXPECT_EQ(pap.Process_Audio(), 0);
  uint32_t after_first = wsi_parms.last_speech_audio_time;
  EXPECT_EQ(pap.first_block, 0);
  EXPECT_EQ(pap.Process_Audio(), 0);
  // Silence counts towards the utterance's bytes, 1323 in all, but neither moves the time of last
  // speech nor adds samples.
  EXPECT_EQ(wsi_parms.utterance_bytes, 882u + 441u);
  EXPECT_EQ(wsi_parms.last_speech_audio_time, after_first) << "silence is not speech";
  EXPECT_EQ(pap.samples, 441) << "only the first pass is stored";
}

TEST(PassLevels, LevelOfPeakAndItsCompression) {
  struct Case {
    int peak;
    int compression;
    int level;
  };
  // Without compression these cases fit peak * 7 / 16384 below 16384, then 7 plus one level per
  // 4096, at most 10. So 2341 gives 16387 / 16384 = 1, and 20480 gives 7 + 1 = 8. Compression 1
  // leaves only 0, 5 and 9 here, the higher ones tried give 0, and negative values change nothing.
  const Case cases[] = {
      {0, 0, 0},     {2340, 0, 0},  {2341, 0, 1},   {16383, 0, 6}, {16384, 0, 7},
      {20479, 0, 7}, {20480, 0, 8}, {24576, 0, 9},   {32767, 0, 10}, {40000, 0, 10},
      {2341, 1, 0},  {4682, 1, 5},  {16383, 1, 5}, {16384, 1, 5}, {24576, 1, 9},
      {32767, 1, 9}, {32767, 2, 0}, {16384, 5, 0}, {32767, -1, 10}, {4682, -3, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pap_pass::LevelOfPeak(c.peak, c.compression), c.level)
        << c.peak << " compressed " << c.compression;
}

TEST_F(PassTest, StoredPassesReportLevelsAndStopReportsTheFinalLevel) {
  struct Case {
    int compression;
    int utterance;
    std::vector<int> levels;  // loud pass, same again, then the final level
  };
  // A peak of 20000 is level 7, and 5 with compression 1. The second pass has the same magnitude
  // and so adds no report. The last number is the one sent at the stop: 0 for compressions 0, 1
  // and 3, but with -1 it varies with the utterance, 3 for 25 and 9 for 9.
  const Case cases[] = {
      {0, 25, {7, 0}},
      {1, 25, {5, 0}},
      {3, 25, {0, 0}},
      {-1, 25, {7, 3}},
      {-1, 9, {7, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compression);
    pap.level_compression = c.compression;
    unsigned start = 0;
    ASSERT_EQ(pap.Start_Processing("s", nullptr, nullptr, nullptr, 0, c.utterance, &start), 0);
    library.deliveries = {{882, 0, 20000}, {882, 0, -20000}};
    EXPECT_EQ(pap.Process_Audio(), 0);
    EXPECT_EQ(pap.Process_Audio(), 0);
    pap.Stop_Processing(nullptr);
    EXPECT_EQ(Levels(), c.levels);
  }
}

// The scan must not read samples of earlier, louder deliveries that still
// lie in the ring.
TEST_F(PassTest, RawLevelScanCoversTheDeliveredSamplesOnly) {
  Start();
  // Old samples of 0x7070, or 28784, would give level 10 if the scan ran past the 8 bytes
  // delivered. The four new samples of 100 give level 0.
  std::fill(pap.pcm_buffer.begin(), pap.pcm_buffer.end(), 0x70);
  library.deliveries = {{8, 0, 100}};
  EXPECT_EQ(pap.Process_Audio(), 0);
  EXPECT_EQ(Levels(), std::vector<int>{0});
  EXPECT_EQ(pap.peak, 100);
}

TEST_F(PassTest, WithoutStorageTheLevelDropsToZeroOnce) {
  pap.law = PAP_Direct::kLawMuLaw;
  fe.speech = 0;
  Start();
  // Both deliveries are loud, yet nothing is stored, so the level sent is 0. The second pass does
  // not change it and sends nothing.
  library.deliveries = {{882, 0, 20000}, {882, 0, 20000}};
  EXPECT_EQ(pap.Process_Audio(), 0);
  EXPECT_EQ(pap.Process_Audio(), 0);
  EXPECT_EQ(Levels(), std::vector<int>{0});
  EXPECT_EQ(pap.samples, 0);
}

TEST_F(PassTest, SpeechOverAPromptRaisesBargeIn) {
  struct Case {
    int boundary;
    int flags;
    int barge_in;
  };
  // Barge-in needs both a start of speech and the prompt flag; each of the last two cases lacks
  // one of them.
  for (const Case& c : {Case{kSpeechStateStart, 0x2, 1}, Case{kSpeechStateStart, 0, 0},
                        Case{kSpeechStateSilence, 0x2, 0}}) {
    SCOPED_TRACE(c.flags);
    BargeIn = 0;
    Start();
    wsi_parms.last_speech_boundary = c.boundary;
    library.deliveries = {{882, c.flags}};
    EXPECT_EQ(pap.Process_Audio(), 0);
    EXPECT_EQ(BargeIn, c.barge_in);
    ASSERT_EQ(fe.loads.size(), 1u);
    EXPECT_EQ(fe.loads[0].no_prompt, c.flags & 0x2 ? 0 : 1);
    fe.loads.clear();
    // With a speech boundary still set, the stop would report an end of speech, so it is put back
    // to silence first.
    wsi_parms.last_speech_boundary = kSpeechStateSilence;
    pap.Stop_Processing(nullptr);
  }
}

TEST_F(PassTest, FrontEndGetsTheViewInItsByteOrder) {
  struct Case {
    int library_order;
    int fe_order;
    int16_t first;
  };
  // A library order of 0 acts like low byte first here. The bytes are swapped only when the two
  // orders differ, which turns 0x1234 into 0x3412.
  const Case cases[] = {
      {0, SigPro::kLowByteFirst, 0x1234},
      {0, SigPro::kHighByteFirst, 0x3412},
      {SigPro::kHighByteFirst, SigPro::kHighByteFirst, 0x1234},
      {SigPro::kHighByteFirst, SigPro::kLowByteFirst, 0x3412},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library_order * 10 + c.fe_order);
    pap.library_byte_order = c.library_order;
    fe.byte_order = c.fe_order;
    fe.first_samples.clear();
    Start();
    library.deliveries = {{882, 0, 0x1234}};
    EXPECT_EQ(pap.Process_Audio(), 0);
    ASSERT_EQ(fe.first_samples.size(), 1u);
    EXPECT_EQ(fe.first_samples[0], c.first);
    pap.Stop_Processing(nullptr);
  }
}

// A stored phrase result naming its vocabulary, linked to the next (link)
// when not 0.
std::vector<uint8_t> PhraseFrame(const std::string& vocab, uint32_t link) {
  // Header, name and its closing zero are rounded up to a multiple of 4, so that frames laid end
  // to end start on aligned offsets. "digits" takes 7 bytes and one of padding if the header is
  // itself a multiple of 4.
  uint32_t length = (kMsgHeaderSize + static_cast<uint32_t>(vocab.size()) + 1 + 3) & ~3u;
  std::vector<uint8_t> f(length, 0);
  std::memcpy(f.data(), kMsgMagic, 4);
  wire::StoreU32(f.data() + msg_hdr::kLength, length);
  wire::StoreU32(f.data() + msg_hdr::kType, TQ_RECOGNIZED_PHRASE);
  wire::StoreU32(f.data() + msg_hdr::kNext, link);
  // The vocabulary is stored as an offset from the start of the frame, and the name lies directly
  // behind the header.
  wire::StoreU32(f.data() + tq_recognized_phrase_msg::kVocab, kMsgHeaderSize);
  std::memcpy(f.data() + kMsgHeaderSize, vocab.c_str(), vocab.size() + 1);
  return f;
}

TEST_F(PassTest, DummyModeReplaysTheStoredResultForTheVocabulary) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> frames;
    int cut;  // bytes taken off the image's end
    const char* vocabulary;
    const char* replayed;  // null: nothing
  };
  // The search goes from frame to frame while the link is not 0. A first frame with link 0 is
  // replayed whatever vocabulary it names, which is why "other" comes back for "digits". A frame
  // cut short by the image's end is not used.
  const Case cases[] = {
      {"by vocabulary", {PhraseFrame("other", 1), PhraseFrame("digits", 1)}, 0, "digits",
       "digits"},
      {"first unlinked", {PhraseFrame("other", 0), PhraseFrame("digits", 1)}, 0, "digits",
       "other"},
      {"no match", {PhraseFrame("other", 1), PhraseFrame("letters", 1)}, 0, "digits", nullptr},
      {"truncated frame", {PhraseFrame("other", 1), PhraseFrame("digits", 1)}, 4, "digits",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image;
    for (const auto& f : c.frames) image.insert(image.end(), f.begin(), f.end());
    // Taking 4 bytes off leaves the last frame's stored length reaching beyond the image.
    image.resize(image.size() - c.cut);
    SharedFileImage shared(static_cast<int>(image.size()), image.data());
    wsi_parms.dummy_image = &shared;
    wsi_parms.services_mask = 0x203 | 0x8;
    wsi_current.dummy_vocab_name = c.vocabulary;
    cap.clear();
    fe.loads.clear();
    Start();
    library.deliveries = {{882, 0x1}};
    EXPECT_EQ(pap.Process_Audio(), 0);
    ASSERT_EQ(fe.loads.size(), 1u);
    EXPECT_EQ(fe.loads[0].external_silence, 1) << "dummy audio is silence";
    auto results = Received(client_peer, TQ_RECOGNIZED_PHRASE);
    if (c.replayed == nullptr) {
      EXPECT_TRUE(results.empty());
      EXPECT_TRUE(fixtures::Traced(cap, "In dummy mode and can't find dummy results for vocabulary"));
    } else {
      ASSERT_EQ(results.size(), 1u);
      const char* vocab = nullptr;
      ASSERT_EQ(TqGetVocabName(results[0].get(), &vocab), 0);
      EXPECT_STREQ(vocab, c.replayed);
    }
    pap.Stop_Processing(nullptr);
    // The image is local to this round, so the shared pointer to it is cleared before it goes
    // away.
    wsi_parms.dummy_image = nullptr;
  }
}

TEST_F(PassTest, StartRefusesWhileRecordingOrPlaying) {
  Start();
  pap.recording_utterance = 7;
  unsigned start = 99;
  // The refusal must leave the running recording untouched: same utterance, no second library
  // start, both states unchanged.
  EXPECT_EQ(pap.Start_Processing("s", nullptr, nullptr, nullptr, 0, 8, &start),
            TQ_RC_MIC_ALREADY_ON);
  EXPECT_EQ(pap.recording_utterance, 7);
  EXPECT_EQ(library.starts, 1);
  EXPECT_EQ(pap.pcm_state, PAP_Direct::PCM_Recording);
  EXPECT_EQ(pap.ap_state, PAP_Direct::AP_Labeling);
  pap.Stop_Processing(nullptr);

  // The state is set by hand, since only the check at the start matters here, and put back to idle
  // before the fixture is torn down.
  pap.pcm_state = PAP_Direct::PCM_Playing;
  EXPECT_EQ(pap.Start_Processing("s", nullptr, nullptr, nullptr, 0, 8, &start),
            TQ_RC_NOT_WHILE_PLAYING);
  EXPECT_EQ(library.starts, 1);
  pap.pcm_state = PAP_Direct::PCM_Idle;
}

TEST_F(PassTest, LibraryThatFailsToStartRecordingLeavesTheDriverIdle) {
  library.start_rc = 5;
  unsigned start = 99;
  EXPECT_EQ(pap.Start_Processing("s", nullptr, nullptr, nullptr, 0, 8, &start), 5);
  // The start time is set to 0 even though the call fails, so the caller does not keep its old
  // value of 99.
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0121E), 1);
  EXPECT_EQ(pap.pcm_state, PAP_Direct::PCM_Idle);
  EXPECT_EQ(pap.ap_state, PAP_Direct::AP_Idle);
}

}  // namespace pass_recording_test

namespace pass_recording_test {

// One packet: 26-byte header of 16-bit fields, then data_bytes of data.
void PutPacket(std::vector<uint8_t>& out, int data_bytes, int peak, int no_prompt, int length) {
  // Fields not named below stay 0. Field 2 counts samples, 3 is the peak, 4 says no prompt, 11 is
  // the claimed length and 12 the bytes of data. The length is passed separately so that a packet
  // can claim more than it carries.
  int16_t fields[13] = {};
  fields[2] = static_cast<int16_t>(data_bytes / 2);
  fields[3] = static_cast<int16_t>(peak);
  fields[4] = static_cast<int16_t>(no_prompt);
  fields[11] = static_cast<int16_t>(length);
  fields[12] = static_cast<int16_t>(data_bytes);
  for (int16_t f : fields) {
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(f) & 0xff));
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(f) >> 8));
  }
  // The data is all zeros, so a level above 0 can only come from the peak in the header.
  out.insert(out.end(), static_cast<size_t>(data_bytes), 0);
}

TEST_F(PassTest, PacketModeFeedsEachPacketAsItsHeaderSays) {
  constexpr int kData = 200;
  pap.packet_header_bytes = PAP_Direct::kPacketHeaderBytes;
  pap.packet_data_bytes = kData;
  pap.packet_size = kData + PAP_Direct::kPacketHeaderBytes;
  // The ring is a whole number of packets of 226 bytes, header included, and its buffers are sized
  // to match before Start.
  pap.ring_bytes = (PAP_Direct::kRingSpanBytes / kData + 1) * pap.packet_size;
  pap.pcm_buffer.assign(pap.ring_bytes, 0);
  pap.swap_buffer.assign(pap.ring_bytes, 0);
  Start();
  std::vector<uint8_t> data;
  PutPacket(data, kData, 20000, 1, kData);
  PutPacket(data, kData, 32767, 0, kData);
  PutPacket(data, kData, 100, 1, 5000);  // claims more than was delivered
  library.deliveries.push_back(Delivery(data, 0));
  EXPECT_EQ(pap.Process_Audio(), 0);
  ASSERT_EQ(fe.loads.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // The third packet claims 5000 bytes and is still fed as 200, the data it really has.
    EXPECT_EQ(fe.loads[i].bytes, kData) << i;
    EXPECT_EQ(fe.loads[i].external_silence, 0);
  }
  EXPECT_EQ(fe.loads[0].no_prompt, 1);
  EXPECT_EQ(fe.loads[1].no_prompt, 0);
  EXPECT_EQ(pap.samples, 3 * kData / 2);
  // Each packet reports its own level from its header: 20000 gives 7, 32767 gives 10 and 100 gives
  // 0.
  EXPECT_EQ(Levels(), (std::vector<int>{7, 10, 0}));
  EXPECT_EQ(pap.mic_off_state, 0);
}

}  // namespace pass_recording_test

/*
 * Plays a range of a stored file in small steps and sends replies as words begin and when playback
 * ends. Play_Range with a path opens the range and feeds the first packets; calls with a null path
 * feed more, then drain the audio library and end the range. Service_Playback makes those further
 * calls, starts the next range of a words request and sends the final reply. Word replies go out
 * in order of next_reply, timed by comparing reply_times with elapsed.
 */
#include <unistd.h>

#include <algorithm>

#include "audio/pap_out.h"
#include "foundation/log_report.h"
#include "foundation/message_ids.h"
#include "protocol/internal_msgs.h"
#include "server/server_records.h"

namespace {

// A reply about to be due is sent once it is this close.
constexpr int32_t kReplyWindowMs = 5;
// The end of a range never waits longer than this for one reply.
constexpr int32_t kLongestWaitMs = 1000;

// The reply arrays come from the words request; never index past them.
void BoundReplies(PAP_Out& out) {
  const int held = static_cast<int>(std::min(out.reply_times.size(), out.reply_tags.size()));
  if (out.reply_count > held) out.reply_count = held;
}

}  // namespace

// A null path continues the range in hand and ignores the other arguments. Returns 0 while more
// calls are needed, 1 when the range has finished and -1 on failure.
int PAP_Out::Play_Range(const char* sid, const char* path, const char* name, int mode,
                        int utterance, int first_frame, int last_frame) {
  static constexpr const char* kRoutine = "PAP_Out::Play_Range";
  BoundReplies(*this);
  const bool replies = reply_count > 0;
  int n = 0;
  if (path != nullptr) {
    if (replies) {
      KEL_TRACE(Logfile::AUD, 3, "    %-24s %s\n", kRoutine, "Called first time!");
      first_step = 1;
      elapsed = 0;
    }
    // The modes are cleared before anything can fail, so a failed start leaves none set and
    // Service_Playback has to restore words_mode.
    utterance_mode = words_mode = message_mode = 0;
    active = 0;
    session_id = sid != nullptr ? sid : "";
    message_name = name != nullptr ? name : "";
    utterance_number = utterance;
    if (const int rc = Play_Init(path, first_frame, last_frame)) return rc;
    if (packets_left <= 0) {
      CloseFile();
      return -1;
    }
    const int rc = entries != nullptr && entries->AudioStartPlayback != nullptr
                       ? entries->AudioStartPlayback()
                       : -1;
    if (rc != 0) {
      LogMessage(KDZAE0128W, kRoutine, "Failed to begin playback, audio library return code %d.",
                 rc);
      CloseFile();
      return -1;
    }
    active = 1;
    if (mode == kWordsMode)
      words_mode = 1;
    else if (mode == kUtteranceMode)
      utterance_mode = 1;
    else
      message_mode = 1;
    // About a second first, so that the library stays fed.
    n = std::min({4 * packets_per_step, packets_in_ring, packets_left});
  } else {
    if (!active) return -1;
    const bool pending = replies && next_reply < reply_count;
    // Nothing is left to feed. While the empty put returns non-zero the range is not ended, and
    // the next call tries again.
    if (packets_left <= 0) {
      if (pending && SendDueReplies(100)) return 0;
      if (entries->AudioPutPCM(ring.data(), 0) != 0) return 0;
      entries->AudioStopPlayback(0);
      // A zero time stops the walk: a word that opens a range keeps the 0 from Play_Words and is
      // reported when its own range starts. Other replies are sent once kLongestWaitMs has passed,
      // even if their time has not come.
      while (next_reply < reply_count && reply_times[next_reply] != 0) {
        const uint32_t start = PlaybackNow();
        Update_Wallclock();
        while (reply_times[next_reply] - elapsed > kReplyWindowMs &&
               static_cast<int32_t>(PlaybackNow() - start) < kLongestWaitMs)
          Update_Wallclock();
        if (reply_tags[next_reply] != -1)
          spch_play_words_reply_msg(wsi_current.mailbox_handle, session_id.c_str(),
                                    reply_tags[next_reply], kStarted);
        ++next_reply;
      }
      active = 0;
      return 1;
    }
    // A call that sends a reply puts no audio. The first step is left out because elapsed is not
    // measured until its packets are filled.
    if (pending && !first_step && SendDueReplies(200)) return 0;
    n = std::min(packets_per_step, packets_left);
  }

  if (FillPackets(n) != 0) return -1;
  if (replies && first_step) {
    const uint32_t at = PlaybackNow();
    // Play_Words sets last_put_time to 0, so its first range counts from 0. A later range starts
    // from the time passed since the previous put.
    elapsed = last_put_time == 0 ? 0 : static_cast<int32_t>(at - last_put_time);
    first_step = 0;
    if (next_reply < reply_count) {
      if (reply_tags[next_reply] != -1)
        spch_play_words_reply_msg(wsi_current.mailbox_handle, session_id.c_str(),
                                  reply_tags[next_reply], kStarted);
      ++next_reply;
    }
  }
  now = PlaybackNow();
  last_put_time = now;
  entries->AudioPutPCM(ring.data(), n * packet_size);
  Update_Wallclock();
  // The file can close while active stays set, because later calls still have to drain the
  // library.
  if (packets_left <= 0) CloseFile();
  return 0;
}

// Returns true when a reply went out. Overdue replies end the call; otherwise those nearer than
// look_ahead_ms are waited for. With a reply at 205, elapsed 50 and a look-ahead of 200, the gap
// of 155 qualifies and the loop spins until elapsed reaches 200.
bool PAP_Out::SendDueReplies(int look_ahead_ms) {
  BoundReplies(*this);
  Update_Wallclock();
  bool sent = false;
  auto send = [&] {
    if (reply_tags[next_reply] != -1)
      spch_play_words_reply_msg(wsi_current.mailbox_handle, session_id.c_str(),
                                reply_tags[next_reply], kStarted);
    ++next_reply;
    sent = true;
  };
  while (next_reply < reply_count && reply_times[next_reply] != 0 &&
         reply_times[next_reply] <= elapsed)
    send();
  if (sent) return true;
  while (next_reply < reply_count && reply_times[next_reply] != 0 &&
         reply_times[next_reply] - elapsed < look_ahead_ms) {
    // Busy-wait: the reply must leave within a few milliseconds of its word.
    while (reply_times[next_reply] - elapsed > kReplyWindowMs) Update_Wallclock();
    send();
    // The longer look-ahead is used while packets remain to be fed, so one reply is enough before
    // the next put.
    if (look_ahead_ms > 100) break;
  }
  return sent;
}

int PAP_Out::Service_Playback(int* reported) {
  int local = 0;
  if (reported == nullptr) reported = &local;
  // Stays 1, meaning finished, when no range is left. A words request written to a WAVE file ends
  // this way on the first call.
  int result = 1;
  if (words_mode) {
    *reported = last_tag;
    const int ranges = static_cast<int>(
        std::min({range_files.size(), range_starts.size(), range_ends.size()}));
    if (current_range >= 0 && current_range < std::min(range_count, ranges)) {
      const std::size_t r = static_cast<std::size_t>(current_range);
      const int rc = active ? Play_Range(nullptr, nullptr, nullptr, kWordsMode, -1, 0, 0)
                            : Play_Range(session_id.c_str(), range_files[r].c_str(),
                                         message_name.c_str(), kWordsMode, -1, range_starts[r],
                                         range_ends[r]);
      // A range that fails to start is skipped, the walk goes on.
      words_mode = 1;
      // Finished and failed ranges both move the walk on. One that failed while filling packets is
      // still active with its file open, so it is closed here.
      if (rc != 0) {
        if (active) CloseFile();
        active = 0;
        ++current_range;
      }
      return 0;
    }
    reply_count = 0;
  } else if (utterance_mode) {
    *reported = utterance_number;
    result = active ? Play_Range(nullptr, nullptr, nullptr, kUtteranceMode, -1, 0, 0) : 1;
  } else if (message_mode) {
    result = active ? Play_Range(nullptr, nullptr, nullptr, kMessageMode, -1, 0, 0) : 1;
  }
  if (result == 0) return 0;
  if (result < 0) {
    CloseFile();
    active = 0;
  }
  // Failures keep their negative code as the status. The mode flags choose the reply, so they are
  // cleared only after it is sent.
  const int status = result == 1 ? kFinished : result;
  const int mailbox = wsi_current.mailbox_handle;
  if (utterance_mode)
    spch_play_utterance_reply_msg(mailbox, session_id.c_str(), *reported, status);
  if (words_mode) spch_play_words_reply_msg(mailbox, session_id.c_str(), *reported, status);
  if (message_mode)
    spch_play_message_reply_msg(mailbox, session_id.c_str(), message_name.c_str(), status);
  utterance_mode = words_mode = message_mode = 0;
  return status;
}

// With word replies on, reports the tag at next_reply, the first one not yet sent, otherwise
// last_tag. That tag must be read before reply_count is cleared.
int PAP_Out::Stop_Playback(int* reported) {
  int local = 0;
  if (reported == nullptr) reported = &local;
  if (entries != nullptr && entries->AudioStopPlayback != nullptr) entries->AudioStopPlayback(1);
  CloseFile();
  if (utterance_mode) *reported = utterance_number;
  if (words_mode) {
    *reported = (word_options & kWordReplies) && next_reply >= 0 && next_reply < reply_count
                    ? reply_tags[static_cast<std::size_t>(next_reply)]
                    : last_tag;
    reply_count = 0;
  }
  active = 0;
  const int mailbox = wsi_current.mailbox_handle;
  if (utterance_mode)
    spch_play_utterance_reply_msg(mailbox, session_id.c_str(), *reported, kFinished);
  if (words_mode) spch_play_words_reply_msg(mailbox, session_id.c_str(), *reported, kFinished);
  if (message_mode)
    spch_play_message_reply_msg(mailbox, session_id.c_str(), message_name.c_str(), kFinished);
  utterance_mode = words_mode = message_mode = 0;
  return 0;
}

// May be called with no file open or twice in a row, since fd is -1 afterwards.
void PAP_Out::CloseFile() {
  if (fd >= 0) close(fd);
  fd = -1;
}

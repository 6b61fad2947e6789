#include "server/recording_end.h"

#include "server/audio_side.h"
#include "server/clients.h"
#include "server/decoder_side.h"
#include "server/notify_side.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/session_dirs.h"
#include "server/wsi_direct.h"

namespace {

// The session keeps its enrollment recordings as cepstra for training.
constexpr int kEnrollKeepsCepstra = 8;
// The decoder's completion of an utterance stopped for nobody goes nowhere.
constexpr char kEngineStopsRequestId[] = "-1~-1~0";
constexpr int kMicOffNotice = 1;

class EngineStops final : public RecordingStops {
 public:
  int Stop_Audio(unsigned* end_time) override {
    return PAP_Side().Stop_Processing(end_time);
  }
  void Stop_Decoder(const char* request_id) override { DC_Side().Stop_Decoding(request_id); }
  void Notify_Off() override { Notify_Side().Notify_Mic_State(0, kMicOffNotice); }
};

bool CountsAsRead(RecordingEnd reason, int stop_rc) {
  if (reason != RecordingEnd::kClientOff && reason != RecordingEnd::kInputEnded) return false;
  return stop_rc == 0 && wsi_decode.enrollment_failed == 0;
}

// A sentence is kept whole or goes whole: its files of this recording are
// no sentence read, and its client is not told it completed.
bool KeepOrDropSentence(RecordingEnd reason, const RecordingEnded& ended) {
  const UtteranceInFlight& u = ended.utterance;
  if (u.kind != kKindEnrollment || (u.enroll_type & kEnrollKeepsCepstra) == 0) return false;
  if (CountsAsRead(reason, ended.stop_rc) && Keep_Sentence_Cepstra(u)) return true;
  Mark_Not_Kept(u);
  Erase_Enrollment_Files(u.utterance);
  return false;
}

}  // namespace

RecordingStops& Engine_Recording_Stops() {
  static EngineStops stops;
  return stops;
}

bool Mic_On() { return Utterance_In_Flight() != nullptr; }

RecordingEnded End_Recording(RecordingEnd reason, RecordingStops& stops,
                             const std::function<void(const RecordingEnded&)>& tell) {
  RecordingEnded ended;
  if (!Mic_On()) return ended;
  ended.utterance = End_Utterance();
  ended.ran = true;
  // Its own session, whichever was served last.
  CurrentSession own(ended.utterance.session);
  if (reason != RecordingEnd::kAudioFailed) {
    unsigned end_time = 0;
    ended.stop_rc = stops.Stop_Audio(&end_time);
    wsi_parms.mic_off_time = end_time;
  }
  if (reason != RecordingEnd::kDecodingFailed)
    stops.Stop_Decoder(reason == RecordingEnd::kClientGone ? kEngineStopsRequestId : nullptr);
  ended.kept = KeepOrDropSentence(reason, ended);
  if (tell) tell(ended);
  if (reason != RecordingEnd::kClientGone) stops.Notify_Off();
  return ended;
}

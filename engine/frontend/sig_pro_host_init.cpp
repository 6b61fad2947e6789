/*
 * Brings the signal-processing host up for one user and enrollment: checks the ids, reads the
 * settings, sets up the audio, analysis, normalisation, feature and pitch stages, allocates
 * buffers and loads the prototypes of the session's acoustic model. Initialize drives the other
 * methods in a fixed order, because later steps read what earlier ones left in settings and in the
 * stage objects. The first failing step ends the run and nothing is rolled back here. The two
 * counts for the caller are filled in before the buffers and prototypes are ready, so they mean
 * something only when the result is 0.
 */
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/resolve.h"
#include "frontend/cepstra_writer.h"
#include "frontend/sig_pro_host.h"
#include "server/session.h"
#include "userdata/enrollid.h"
#include "userdata/userid.h"

namespace {

constexpr const char* kRoutine = "SigPro_Host::Initialize";
constexpr int kMaxFramesPerPass = 500;

// The default is stored first, so the field has a defined value even without a resolver.
void ReadInt(Resolve* resolve, const char* tag, int& value, int def) {
  value = def;
  if (resolve != nullptr) resolve->Parameter(tag, value, def, -INT_MAX, INT_MAX);
}

float ReadFloat(Resolve* resolve, const char* tag, double def) {
  float value = static_cast<float>(def);
  if (resolve != nullptr) resolve->Parameter(tag, value, def, -DBL_MAX, DBL_MAX);
  return value;
}

// Copies id into a field of SigPro_Host::kIdSize bytes; false when it does
// not fit.
bool KeepId(const char* id, char* field) {
  // The terminator is copied too, so the longest id that fits has kIdSize - 1 characters. On
  // refusal the field is left untouched.
  const std::size_t n = std::strlen(id);
  if (n >= static_cast<std::size_t>(SigPro_Host::kIdSize)) return false;
  std::memcpy(field, id, n + 1);
  return true;
}

}  // namespace

// Returns 0 on success and -1 for failures found here, but passes on the codes of Init_Normalize
// and Load_Prototypes unchanged, so other nonzero values can reach the caller.
int SigPro_Host::Initialize(const char* user_id, const char* enrollment_id, int& labels_per_frame,
                            int& max_frames, CepstraWriter* cepstra_writer) {
  Morvind::Sequence(Trace, 3, "SigPro_Host Initialize");
  // 1. A previous initialisation goes first.
  labels_per_frame = 0;
  max_frames = 0;
  FreeSpeakerData();
  // 2, 3.
  SigPro::Initialize(user_id, enrollment_id, labels_per_frame, max_frames, cepstra_writer);
  // Has to come before the settings are read, or defaults could overwrite values just read.
  RestoreConstructionDefaults();
  Resolve* resolve = resolver();

  // 4, 5. The user's directory and the enrollment's version.
  if (user_id == nullptr) user_id = "";
  if (enrollment_id == nullptr) enrollment_id = "";
  const char* directory = nullptr;
  Userid users;
  // Only the success of the directory lookup counts here; the path is not used. The id may already
  // be stored when the lookup fails, so user is emptied again.
  if (!KeepId(user_id, user) || users.Map_To_Directory(user_id, &directory) != 0) {
    LogMessage(KDZAE0210W, kRoutine, "Failed to find directory for userid '%s'.", AsText(user_id));
    user[0] = '\0';
    return -1;
  }
  if (!KeepId(enrollment_id, enrollment)) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", "Enrollment id too long", enrollment_id);
    enrollment[0] = '\0';
    return -1;
  }
  // Zeroed so that enroll_version is an empty string if the query writes nothing. Load_Prototypes
  // later replaces it with the version of the prototypes it installs.
  char version[64] = {};
  Enrollid enrollments;
  enrollments.Query_Version(user, enrollment, version, sizeof version, "Enroll");
  enroll_version = version;

  // 6. General settings.
  ReadGeneralSettings(resolve);
  if (CheckCepstralGeometry() != 0) return -1;

  // 7. The stages, in the order they depend on each other.
  frames.Init_Filters();
  frames.Init_Quality_Audio(user, enrollment);
  frames.Init_Silence();
  frames.Init_Silence3();
  if (InitAnalysis(resolve) != 0) return -1;
  norm.Init_CDCN();
  norm.Init_Fast_Adaptation();
  features.Init_Deltas(n_channels);
  echo.Init_AudioEcho(samples_per_frame);
  if (resolve != nullptr) {
    resolve->SetStanza("Phonetics");
    phonetics.Init_Phonetics(*resolve);
    // Puts the resolver back on the general stanza; InitPitch and the first read in
    // Load_Prototypes depend on it.
    resolve->SetStanza("Parameters");
  }
  const int normalize = norm.Init_Normalize();
  if (normalize != 0) return normalize;
  norm.Init_Early_Normalization();
  // -1 means that no mode change is waiting, so Query_Silence_Detection reports silence_mode.
  frames.pending_mode = -1;
  features.Init_LDA(nullptr, 1);

  // 8, 9. Pitch and the compressed-cepstra writer.
  InitPitch(resolve);
  writer = cepstra_writer;
  // Set takes pitch_slot, which InitPitch has just decided, so the two steps cannot be swapped.
  if (writer != nullptr) writer->Set(sample_rate, n_channels, analysis.Pitch_Detector(), pitch_slot);

  // 10. Oversampling.
  window_slide = 0;
  if (settings.oversample > 0) {
    // Integer division truncates: 160 samples per frame with an oversampling of 3 give a slide of
    // 53.
    window_slide = samples_per_frame / settings.oversample;
    KEL_TRACE(Logfile::ENG, 2, "    BUILDING MODELS: window_slide = %d\n", window_slide);
  }

  // 11, 12.
  labels_per_row = settings.ranks_per_frame;
  if (labels_per_row < 1) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %d\n", "Labels per frame", labels_per_row);
    return -1;
  }
  labels_per_frame = labels_per_row;
  max_frames = kMaxFramesPerPass;
  if (AllocateBuffers() != 0) return -1;

  // 13. Prototypes of the session's acoustic model.
  const char* acoustic_id = session_ != nullptr ? session_->getAcousticId() : nullptr;
  // Load_Prototypes takes a null id as a request to unload and returns 0, so a missing id must be
  // stopped here; otherwise set-up would succeed without a labeler.
  if (acoustic_id == nullptr || acoustic_id[0] == '\0') return -1;
  const int loaded = Load_Prototypes(acoustic_id);
  if (loaded != 0) return loaded;

  // 14, 15.
  ResolveEnergyMode();
  frames.Init_SpeechDetection();
  return 0;
}

void SigPro_Host::ReadGeneralSettings(Resolve* resolve) {
  HostSettings& s = settings;
  if (DummyMode()) {
    s.silence_detection = 0;
  } else {
    ReadInt(resolve, "SigPro_Enable_Silence_Detection", s.silence_detection, 1);
  }
  ReadInt(resolve, "SigPro_Enable_Energy_Reference", s.energy_reference, 0);
  ReadInt(resolve, "SigPro_Num_Cepstra", s.num_cepstra, 12);
  ReadInt(resolve, "SigPro_Use_Frame_Energy", s.use_frame_energy, 0);
  ReadInt(resolve, "SigPro_Reset_At_UttEnd", s.reset_at_utt_end, 0);
  ReadInt(resolve, "SigPro_Compute_Pitch", s.compute_pitch, 0);
  ReadInt(resolve, "RLabel_Ranks_Per_Frame", s.ranks_per_frame, 100);
  ReadInt(resolve, "SigPro_Cep_OverSample", s.oversample, 0);
  ReadInt(resolve, "LDA Enable", s.lda_enable, 0);
  ReadInt(resolve, "SigPro_Enable_Speech_Detection", s.speech_detection, 0);
  ReadInt(resolve, "SigPro_Speech_Detection_Precalc_CellNorm", s.precalc_cell_norm, 1);
  ReadInt(resolve, "SigPro_Early_Energy_Normalization", early_configured_, 0);
  // Cleared here and read in InitPitch, once the analysis can tell whether it has a pitch
  // detector.
  s.pitch_training = 0;
  frames.silence_mode = s.silence_detection;
}

int SigPro_Host::CheckCepstralGeometry() const {
  // Every stage writes Q cepstra and the energy into vectors of
  // cep_dimension values.
  const int q = settings.num_cepstra;
  // One channel per cepstrum and one for the energy: the default of 12 cepstra needs a
  // cep_dimension of 13.
  if (q >= 0 && q <= LogFFTAnalysis::kMaxCepstra && cep_dimension == q + 1) return 0;
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %d %s %d\n", "Cepstral geometry", cep_dimension,
            "channels for cepstra", q);
  return -1;
}

int SigPro_Host::InitAnalysis(Resolve* resolve) {
  // The means must be prepared before their address is taken for host.means below.
  norm.PrepareMeans(cep_dimension);
  LogFFTHost host;
  host.samples_per_frame = samples_per_frame;
  host.sample_rate = sample_rate;
  host.cep_dimension = cep_dimension;
  host.oversample = settings.oversample;
  host.use_frame_energy = settings.use_frame_energy;
  host.compute_pitch = settings.compute_pitch;
  // The input high-pass filter (set up just before) is the pre-emphasis.
  host.preemphasis = static_cast<float>(frames.highpass);
  host.silence_threshold = ReadFloat(resolve, "SigPro_MeanNorm_Silence_Threshold", 800.0);
  host.means = norm.Means();
  host.log_pitch = &log_pitch;
  const int rc =
      analysis.Init_LogFFT(resolve, host, LogFFTAnalysis::kFilters, settings.num_cepstra);
  if (rc != 0) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %d\n", "Log-FFT set-up failed", rc);
    return -1;
  }
  // The analysis settles its own sizes during set-up, so they are read back only after it has
  // succeeded.
  window_size_ = analysis.Query_window_size();
  fft_size_ = analysis.Query_fft_size();
  nfilters_ = analysis.Query_nfilters();
  mel_rescale_ = analysis.Query_mel_rescale();
  return 0;
}

void SigPro_Host::InitPitch(Resolve* resolve) {
  settings.pitch_training = 0;
  if (settings.compute_pitch != 0 || analysis.Pitch_Detector() != nullptr)
    ReadInt(resolve, "SigPro_Pitch_Training", settings.pitch_training, 0);
  if (settings.compute_pitch != 0) {
    // Pitch takes the last cepstral slot: 12 cepstra give slot 11. Without pitch the slot is -1.
    pitch_slot = settings.num_cepstra - 1;
    log_pitch.init(static_cast<float>(sample_rate), settings.pitch_training);
  } else {
    pitch_slot = -1;
  }
}

int SigPro_Host::AllocateBuffers() {
  if (!output.Allocate(labels_per_row)) {
    LogMessage(KDZAE0001W, kRoutine, "Failed to allocate storage for '%s'.", "lbl_buff");
    return -1;
  }
  if (frames.Allocate_Buffers() != 0) return -1;
  if (features.Allocate_Buffers() != 0) return -1;
  return 0;
}

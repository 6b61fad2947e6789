/*
 * Turns the front end's finished frames into label rows, sends them to an optional label file and
 * to the label buffer, saves cepstra to an optional second file, and posts alerts. Start_Labeling
 * opens the files and moves the driver from AP_Idle to AP_Labeling; Service_Labeling then handles
 * one batch per call; Close_Label_File marks the end of the utterance. The descriptors label_fd
 * and cep_fd hold -1 while closed, and end_marked keeps the end from being signalled twice.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "audio/pap_direct.h"
#include "audio/pap_pass_steps.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/stored_file.h"
#include "frontend/label_buffer.h"
#include "frontend/sig_pro.h"
#include "frontend/trainer.h"
#include "protocol/return_codes.h"
#include "server/session.h"
#include "server/wsi_direct.h"

namespace {

constexpr int kSilenceLabel = -1;
// The alert reasons are combined with a bitwise or, so each must stay a separate bit.
constexpr int kAlertEnd = 1;
constexpr int kAlertNearlyFull = 2;

int CreateForWriting(const char* path) {
  return OpenStoredFile(path, O_WRONLY | O_CREAT | O_TRUNC, StoredLinks::kRefuse);
}

// Low byte first whatever the host's own order, so the file layout does not depend on the machine;
// -1 becomes ff ff.
void PutLe16(std::vector<uint8_t>& out, int16_t v) {
  uint16_t u = static_cast<uint16_t>(v);
  out.push_back(static_cast<uint8_t>(u & 0xff));
  out.push_back(static_cast<uint8_t>(u >> 8));
}

// A short write counts as a failure and is not resumed, so false can leave part of the data in the
// file.
bool WriteAll(int fd, const void* data, size_t bytes) {
  return write(fd, data, bytes) == static_cast<ssize_t>(bytes);
}

}  // namespace

namespace pap_pass {

void Alert(PAP_Direct& pap, int reason) {
  ++pap.alerts_posted;
  pap.last_alert_reason = reason;
  pap.PostAlert(reason);
}

// The PCM writer finishes first, because it may still need pcm_fd. Each descriptor closed here
// goes back to -1, so a later call cannot close a number that the system has since given to
// another file.
void CloseOutputFiles(PAP_Direct& pap) {
  pap.Close_PCM_Out_File();
  // Whatever the writer left open must not outlive the utterance.
  if (pap.pcm_fd >= 0) {
    close(pap.pcm_fd);
    pap.pcm_fd = -1;
  }
  if (pap.cep_fd >= 0) {
    close(pap.cep_fd);
    pap.cep_fd = -1;
  }
}

}  // namespace pap_pass

// A null label or cep means that this file is not wanted. Refusals after the first check leave
// ap_state at AP_Idle, since the state changes only once both files are open.
int PAP_Direct::Start_Labeling(const char*, const char* cep, const char* label, int utterance) {
  if (ap_state != AP_Idle) {
    KEL_TRACE(Logfile::AUD, 1, "Received Start_Labeling request but AP_State is not AP_Idle\n");
    return TQ_RC_BAD_AP;
  }
  SigPro* fe = FrontEnd();
  labelBuffer* lb = LabelBuf();
  // Rows of another width than the buffer's would be cut or overrun.
  if (fe == nullptr || lb == nullptr || lb->capacity() == 0 ||
      lb->numRanks() != front_end_width) {
    KEL_TRACE(Logfile::AUD, 1, "Label buffer not set up for labeling\n");
    return TQ_RC_BAD_AP;
  }
  if (label != nullptr) label_path = label;
  lb->startUtterance();
  Session* s = sessionState();
  if (Trainer* t = s != nullptr ? s->getTrainer() : nullptr;
      t != nullptr && (t->mode == Trainer::kFullSetUp || t->mode == Trainer::kFeatureTransform) &&
      t->init_pending == Trainer::kInitDone)
    t->newUtterance();

  if (label != nullptr) {
    label_fd = CreateForWriting(label);
    std::vector<uint8_t> header;
    // The label file begins with the row width as one 16-bit number, 05 00 for a width of 5; the
    // rows after it carry no length of their own.
    PutLe16(header, static_cast<int16_t>(lb->numRanks()));
    if (label_fd < 0 || !WriteAll(label_fd, header.data(), header.size())) {
      if (label_fd >= 0) close(label_fd);
      label_fd = -1;
      LogMessage(KDZAE0004W, "PAP_Direct::Start_Labeling", "Failed to open file '%s'.",
                 AsFileName(label));
      KEL_TRACE(Logfile::AUD, 1, "Unable to open label file.  Name = %s\n", label);
      return TQ_RC_BAD_AP;
    }
  }

  cep_fd = -1;
  if (cep != nullptr) {
    bool failed = false;
    if (get_compress() != 0) {
      // With compression on, the codec gets the path and cep_fd stays -1, which makes
      // Service_Labeling skip its own cepstra step.
      failed = codec.Start_CCP(cep) != 0;
    } else {
      cep_path = cep;
      cep_fd = CreateForWriting(cep);
      KEL_TRACE(Logfile::AUD, 2, "cep_file handle: %i\n", cep_fd);
      if (cep_fd < 0) {
        LogMessage(KDZAE0004W, "PAP_Direct::Start_Labeling", "Failed to open file '%s'.",
                   AsFileName(cep));
        KEL_TRACE(Logfile::AUD, 1, "Unable to open cep file.  Name = %s\n", cep);
        failed = true;
      }
    }
    if (failed) {
      // The label file was opened first, so it is undone here; otherwise its descriptor would stay
      // open while the driver is idle.
      if (label_fd >= 0) close(label_fd);
      label_fd = -1;
      return TQ_RC_BAD_AP;
    }
  }

  ap_state = AP_Labeling;
  fe->Start_Labeling(cep != nullptr ? 1 : 0);
  alert_utterance = utterance;
  alert_frames = 0;
  end_marked = 0;
  return 0;
}

// Returns 0 both when there is nothing to do and after a good batch; another value ends the loop
// in Process_Audio.
int PAP_Direct::Service_Labeling() {
  if (ap_state != AP_Labeling) return 0;
  SigPro* fe = FrontEnd();
  labelBuffer* lb = LabelBuf();
  int available = 0;
  if (fe == nullptr || lb == nullptr || fe->Frame_Is_Available(&available) == 0) return 0;

  int16_t* labels = nullptr;
  int16_t* modes = nullptr;
  uint32_t* energies = nullptr;
  int n = fe->Get_Labels(&labels, &modes, &energies);
  // No rows although a frame was announced is taken as the end of the utterance.
  if (n == 0) {
    WSI_Dir.Microphone(0);
    Close_Label_File();
    ap_state = AP_Idle;
    return 0;
  }
  if (n < 0 || labels == nullptr || modes == nullptr || energies == nullptr) return 0;
  const int width = lb->numRanks();

  if (label_fd >= 0) {
    std::vector<uint8_t> rows;
    // One row is its mode followed by width labels, 2 bytes each: 12 bytes for a width of 5.
    rows.reserve(static_cast<size_t>(n) * (2 + 2 * width));
    for (int i = 0; i < n; ++i) {
      const int16_t* row = labels + static_cast<size_t>(i) * width;
      // A first label of -1 marks a run of silence and the second holds its length. Later labels
      // are written as 0, so -1 40 7 7 7 is stored as -1 40 0 0 0.
      bool silence_run = row[0] == kSilenceLabel;
      PutLe16(rows, modes[i]);
      for (int k = 0; k < width; ++k) PutLe16(rows, silence_run && k >= 2 ? 0 : row[k]);
    }
    if (!WriteAll(label_fd, rows.data(), rows.size())) {
      LogMessage(KDZAE0019W, "PAP_Direct::Service_Labeling", "Failed to write file '%s'.",
                 AsFileName(label_path.c_str()));
      KEL_TRACE(Logfile::AUD, 1, "Unable to write to label file\n");
      return TQ_RC_SERVER_FILE_WRITE_ERROR;
    }
  }

  int written = 0;
  for (int i = 0; i < n;) {
    const int16_t* row = labels + static_cast<size_t>(i) * width;
    if (row[0] == kSilenceLabel) {
      // A silence row stands for many frames: a length of 40 adds 40 to written. A row of width 1
      // has no place for a length and counts as 0.
      int length = width > 1 ? row[1] : 0;
      lb->writeSilence(length);
      if (length > 0) written += length;
      ++i;
      continue;
    }
    // writeLabels takes a single mode, so neighbouring speech rows are grouped by mode: modes 1 1
    // 2 give one call for two rows and another for the third.
    int j = i + 1;
    while (j < n && labels[static_cast<size_t>(j) * width] != kSilenceLabel && modes[j] == modes[i])
      ++j;
    int taken = lb->writeLabels(row, j - i, modes[i], energies + i);
    if (taken < j - i) {
      LogMessage(KDZAE0126W, "PAP_Direct::Service_Labeling",
                 "All label buffers full, labels written %d.", taken);
      KEL_TRACE(Logfile::AUD, 1, "All label buffers full? Labels written %d\n", taken);
      return TQ_RC_AUDIO_OVERRUN;
    }
    written += taken;
    i = j;
  }

  if (cep_fd >= 0) {
    int k = fe->Get_Ceps(reinterpret_cast<float*>(cep_buffer.data()),
                         static_cast<int>(cep_buffer.size()));
    int channels = 0;
    fe->Query_n_channels(&channels);
    // Computed in 64 bits: 10 frames of 13 channels are 520 bytes. A size that is negative or
    // larger than the buffer becomes 0, and nothing is written.
    long long bytes = static_cast<long long>(k) * channels * 4;
    if (bytes < 0 || bytes > static_cast<long long>(cep_buffer.size())) bytes = 0;
    if (bytes > 0 && !WriteAll(cep_fd, cep_buffer.data(), static_cast<size_t>(bytes))) {
      LogMessage(KDZAE0019W, "PAP_Direct::Service_Labeling", "Failed to write file '%s'.",
                 AsFileName(cep_path.c_str()));
      KEL_TRACE(Logfile::AUD, 1, "Unable to write cep file\n");
      return TQ_RC_SERVER_FILE_WRITE_ERROR;
    }
  }

  alert_frames += written;
  int reason = end_marked != 0 ? kAlertEnd : 0;
  int room = lb->numFree();
  // The warning starts as soon as the free room is smaller than one full pass may need.
  if (room < kMaxPassFrames && fast == 0) {
    reason |= kAlertNearlyFull;
    KEL_TRACE(Logfile::AUD, 2, "Label buffer is almost full! Number of free labels %d\n", room);
  }
  // Wakeup judges the running frame total, silence included; a nonzero reason posts the alert
  // whatever it answers.
  if (alerts_enabled != 0 && (lb->Wakeup(alert_frames) != 0 || reason != 0))
    pap_pass::Alert(*this, reason);
  return 0;
}

void PAP_Direct::Close_Label_File() {
  if (label_fd >= 0) {
    close(label_fd);
    label_fd = -1;
  }
  // Start_Labeling clears end_marked, so this part runs once per utterance. The buffer is stopped
  // before the alert goes out, so its receiver finds the utterance already ended.
  if (end_marked == 0) {
    if (labelBuffer* lb = LabelBuf()) lb->stopUtterance();
    end_marked = 1;
    if (alerts_enabled != 0) pap_pass::Alert(*this, kAlertEnd);
  }
}

/*
 * Writes the detector's optional debug output: one file with the cost of each model per frame and
 * one trace of the run machine. Decide calls the line writers only while the matching file pointer
 * is set, so a file that cannot be opened is reset and its lines are skipped. Each file is written
 * under a temporary name and renamed when closed.
 */
#include "frontend/speech_det_debug.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "foundation/logfile.h"
#include "foundation/stored_file.h"

bool SpeechDet::DebugFile::Open(const std::string& dir, const std::string& name) {
  Close();
  // The directory stays open until Close, so the final rename acts in the same directory even if
  // its path changes meanwhile.
  dir_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_ < 0) return false;
  name_ = name;
  temp_ = "." + name + ".tmp";
  const int fd = OpenStoredFileAt(dir_, temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                  StoredLinks::kRefuse, 0664, kStreamedFile, nullptr);
  if (fd >= 0) file_ = ::fdopen(fd, "w");
  if (file_ == nullptr) {
    // fdopen takes over the descriptor only on success; after a failure it must be closed here.
    if (fd >= 0) ::close(fd);
    ::close(dir_);
    dir_ = -1;
    return false;
  }
  return true;
}

void SpeechDet::DebugFile::Close() {
  if (file_ != nullptr) {
    // fclose flushes the last buffered lines, so its result decides whether the file gets its
    // final name or is deleted.
    const bool written = std::fclose(file_) == 0;
    file_ = nullptr;
    if (written) ::renameat(dir_, temp_.c_str(), dir_, name_.c_str());
    else ::unlinkat(dir_, temp_.c_str(), 0);
  }
  if (dir_ >= 0) ::close(dir_);
  dir_ = -1;
}

const char* SpeechDet::ClassLabel(int model) const {
  static const char* const kTwo[] = {"X", "S"};
  static const char* const kThree[] = {"D", "X", "S"};
  static const char* const kMore[] = {"C0", "C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8", "C9"};
  const int g = numModels();
  if (g <= 2) return kTwo[model];
  if (g == 3) return kThree[model];
  // Only ten numbered labels exist; model 10 and above share the plain one.
  return model < 10 ? kMore[model] : "C";
}

void SpeechDet::OpenDebugFiles() {
  CloseDebugFiles();
  // initialize_cell must have set speechStart by now: -1 marks an utterance start. Number 7 then
  // gives 0007.fsm.precell.
  const char* stage = speechStart == -1 ? "precell" : "postcell";
  char name[256];
  std::snprintf(name, sizeof name, "%04d.fsm.%s", fsmCount, stage);
  fsmFile_ = std::make_unique<DebugFile>();
  if (fsmFile_->Open(settings_.fsmPath, name)) {
    std::fprintf(fsmFile_->get(), "input-voc: %s\n", settings_.fsmVocabulary.c_str());
  } else {
    KEL_TRACE(Logfile::SIG, 1, "    SpeechDet: cannot write %s/%s\n", settings_.fsmPath.c_str(),
              name);
    fsmFile_.reset();
  }
  std::snprintf(name, sizeof name, "%04d.%s.smooth.%d.window.%d.mindect.%d.maxdect.%d.minthresh.%3.2f",
                fsmCount, stage, smoothFrames_, settings_.windowLength, settings_.minDecisionTime,
                settings_.maxDecisionTime, static_cast<double>(settings_.minDecisionThreshold));
  traceFile_ = std::make_unique<DebugFile>();
  if (!traceFile_->Open(settings_.fsmPath, name)) {
    KEL_TRACE(Logfile::SIG, 1, "    SpeechDet: cannot write %s/%s\n", settings_.fsmPath.c_str(),
              name);
    traceFile_.reset();
  }
}

void SpeechDet::CloseDebugFiles() {
  fsmFile_.reset();
  traceFile_.reset();
}

// Needs an open fsmFile_. The cost is the model's own, before classes are merged and smoothed.
void SpeechDet::DebugModelLine(int model, float cost) {
  std::fprintf(fsmFile_->get(), "%d %d %s %f\n", frameNum, frameNum + 1, ClassLabel(model),
               static_cast<double>(cost));
}

// Runs before the current frame is added, so the sums cover earlier frames only. A run that has
// just ended in a change is already cleared and shows 0, while rate still holds its strength.
void SpeechDet::DebugFrameLines(bool changed, float rate) {
  std::FILE* out = traceFile_->get();
  const double x = costs_[0];
  const double s = costs_[1];
  if (changed)
    std::fprintf(out, "%d %d X %f %f: %s %d %f\n", frameNum, frameNum + 1, x,
                 static_cast<double>(silenceSum), decision == 1 ? "SPEECH" : "SILENCE",
                 changeFrame, static_cast<double>(rate));
  else
    std::fprintf(out, "%d %d X %f %f\n", frameNum, frameNum + 1, x,
                 static_cast<double>(silenceSum));
  std::fprintf(out, "%d %d S %f %f\n", frameNum, frameNum + 1, s, static_cast<double>(speechSum));
}

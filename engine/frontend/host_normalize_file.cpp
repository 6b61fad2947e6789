// The per-user mean file, the exchange of means and pitch state with the
// request handlers.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/fd_io.h"
#include "foundation/file_replacement.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/resolve.h"
#include "foundation/stored_file.h"
#include "frontend/host_normalize.h"
#include "frontend/le_bytes.h"
#include "frontend/mean_file.h"
#include "frontend/sig_pro_host.h"
#include "frontend/trainer.h"
#include "server/session.h"

namespace {

constexpr const char* kNormalizeInitRoutine = "SigPro_Host::Init_Normalize";
constexpr const char* kSetRoutine = "SigPro_Host::Set_Mnr_Value";
constexpr const char* kWriteRoutine = "SigPro_Host::Write_Mnr";
constexpr const char* kInitialTag = "SigPro_MeanNorm_File";

using mean_file::kDamaged;
using mean_file::kMissing;
using mean_file::kReadOk;

constexpr const char* kMeanReader = "SigPro::read_binary_file";
constexpr const char* kMeanVectorName = "mean";
// No mean or energy reference the front end produces comes near this; a
// value beyond it is damage (random bytes mostly are), not speech.
constexpr float kLargestMeanValue = 1.0e6f;

// True when every value is one speech could give; else the warning naming
// the file.
bool PlausibleMeans(const std::string& path, const float* values, int count) {
  for (int i = 0; i < count; ++i) {
    if (std::isfinite(values[i]) && std::fabs(values[i]) <= kLargestMeanValue) continue;
    LogMessage(KDZAE0009W, kMeanReader, "Bad data in file '%s'.", AsFileName(path.c_str()));
    KEL_TRACE(Logfile::SIG, 1, "    %-24s %s %d %s %s\n", "Init_Normalize: Warning!", "Mean", i,
              "no front end gives, in", path.c_str());
    return false;
  }
  return true;
}

// Whole values only: a partial write never replaces the old file.
int WriteMeanFile(const std::string& path, const float* values, int count) {
  std::string bytes(static_cast<std::size_t>(count) * 4, '\0');
  auto* p = reinterpret_cast<unsigned char*>(bytes.data());
  for (int i = 0; i < count; ++i) le_bytes::StoreLe32(p + 4 * i, std::bit_cast<uint32_t>(values[i]));
  // The shared replacement: its temporary is hidden and held while written,
  // so neither an archive nor another engine's start-up sweep takes it.
  FileReplacement replacement;
  if (!replacement.Open(path)) {
    LogMessage(KDZAE0004W, kWriteRoutine, "Failed to open file '%s'.", AsFileName(path.c_str()));
    return -1;
  }
  if (!replacement.Write(bytes.data(), bytes.size()) || !replacement.Commit()) {
    LogMessage(KDZAE0019W, kWriteRoutine, "Failed to write file '%s'.", AsFileName(path.c_str()));
    return -1;
  }
  return 0;
}

// A damaged mean file is kept for a look under a hidden name (no listing or
// archive takes it; the next one replaces it), and the session's means are
// written afresh under the real name.
void SetAsideDamaged(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  const std::string aside = path.substr(0, base) + "." + path.substr(base) + ".damaged";
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    ::unlink(path.c_str());
    return;
  }
  KEL_TRACE(Logfile::SIG, 1, "    %-24s %s %s\n", "Init_Normalize: Info:", "Set aside as",
            aside.c_str());
}

std::string PrototypeText(Resolve* r, const char* tag) {
  const char* value = nullptr;
  r->Parameter(tag, value, "");
  return value != nullptr ? value : "";
}

}  // namespace

int mean_file::Read(const std::string& path, float* values, int count) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return kMissing;
  ScopedFd fd(OpenStoredFile(path.c_str(), O_RDONLY, StoredLinks::kRefuse));
  if (!fd.ok()) {
    LogMessage(KDZAE0004W, kMeanReader, "Failed to open file '%s'.", AsFileName(path.c_str()));
    return kDamaged;
  }
  const std::size_t want = static_cast<std::size_t>(count) * 4;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    LogMessage(KDZAE0088W, kMeanReader, "Failed to read file '%s'.", AsFileName(path.c_str()));
    return kDamaged;
  }
  // A file of another size holds no vector of this front end.
  if (static_cast<unsigned long long>(st.st_size) != want) {
    const long long size = static_cast<long long>(st.st_size);
    LogMessage(KDZAE0183W, kMeanReader, "Wrong sized initial '%s' vector in file '%s', %d != %d",
               AsText(kMeanVectorName), AsFileName(path.c_str()),
               static_cast<int>(size > INT32_MAX ? INT32_MAX : size), static_cast<int>(want));
    return kDamaged;
  }
  std::vector<unsigned char> bytes(want);
  if (ReadFull(fd.get(), bytes.data(), bytes.size()) != static_cast<long long>(bytes.size())) {
    LogMessage(KDZAE0088W, kMeanReader, "Failed to read file '%s'.", AsFileName(path.c_str()));
    return kDamaged;
  }
  std::vector<float> read(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) read[i] = le_bytes::LoadF32(bytes.data() + 4 * i);
  if (!PlausibleMeans(path, read.data(), count)) return kDamaged;
  std::memcpy(values, read.data(), sizeof(float) * read.size());
  return kReadOk;
}

void HostNormalizer::TakeSavedMeans() {
  std::memcpy(means_.get(), saved_.get(), sizeof(float) * static_cast<std::size_t>(dim_));
  energy_ref_ = saved_[dim_ - 1];
  max_energy_ = energy_ref_;
  SetFloor();
}

int HostNormalizer::LoadMeans() {
  Resolve* r = host_.resolver();
  const std::string dir = UserDirectory();
  mean_path_.clear();
  std::string name, rate;
  if (r != nullptr) {
    const std::string section = r->GetStanza() != nullptr ? r->GetStanza() : "";
    r->SetStanza("Prototypes");
    name = PrototypeText(r, "Name");
    rate = PrototypeText(r, "PCMrate");
    r->SetStanza(section.c_str());
  }
  const long version = std::strtol(host_.enroll_version.c_str(), nullptr, 10);
  if (!dir.empty()) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, version < 10 ? ".e0%ld" : ".e%2ld", version);
    mean_path_ = dir + "/" + name + rate + suffix;
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s\n", "User mean file", mean_path_.c_str());
  }

  float* values = saved_.get();
  bool loaded = false;
  int current = kMissing;
  if (!mean_path_.empty()) {
    current = mean_file::Read(mean_path_, values, dim_);
    loaded = current == kReadOk;
    if (!loaded) {
      // The older name: once read, the next Write_Mnr keeps the means
      // under the new one. Its values win over the initial means when the
      // new file was damaged too.
      const std::string older = dir + "/" + host_.enrollment + ".mnr";
      if (mean_file::Read(older, values, dim_) == kReadOk) {
        loaded = true;
        ::unlink(older.c_str());
      }
    }
    if (current == kDamaged) SetAsideDamaged(mean_path_);
  }
  if (!loaded) {
    const void* buffer = nullptr;
    int count = 0;
    const char* path = r != nullptr ? r->FileQ(kInitialTag, 4, buffer, count) : nullptr;
    if (path == nullptr && buffer == nullptr) {
      LogMessage(KDZAE0209W, kNormalizeInitRoutine,
                 "Failed to determine the name of the initial mean normalization file.");
      return -1;
    }
    if (path == nullptr || buffer == nullptr || buffer == Resolve::InvalidBuffer() ||
        count < dim_) {
      r->Delete(buffer, nullptr);
      return -1;
    }
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    for (int i = 0; i < dim_; ++i) values[i] = le_bytes::LoadF32(bytes + 4 * i);
    r->Delete(buffer, nullptr);
    // The model's own means: nothing is left to fall back to.
    if (!PlausibleMeans(path, values, dim_)) return -1;
  }
  TakeSavedMeans();
  return 0;
}

int HostNormalizer::SetMeans(int16_t length, const void* data) {
  const int expected = host_.cep_dimension * 4;
  if (length != static_cast<int16_t>(expected)) {
    LogMessage(KDZAE0216W, kSetRoutine, "Mean vector has length %d, but it should be %d.",
               static_cast<int>(length), expected);
    return SigPro::kRefused;
  }
  if (data == nullptr || !means_ || dim_ != host_.cep_dimension) return SigPro::kRefused;
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::vector<float> values(static_cast<std::size_t>(dim_));
  for (int i = 0; i < dim_; ++i) {
    values[i] = le_bytes::LoadF32(bytes + 4 * i);
    // Means that are no numbers would spread to every later frame.
    if (!std::isfinite(values[i])) {
      KEL_TRACE(Logfile::WSI, 1, "    Set_Mnr_Value: value %d is not a number\n", i);
      return SigPro::kRefused;
    }
  }
  if (LoggerP->Enabled(Logfile::WSI, 1)) {
    std::string line;
    char item[32];
    for (float v : values) {
      std::snprintf(item, sizeof item, " %6.2f", static_cast<double>(v));
      line += item;
    }
    KEL_TRACE(Logfile::WSI, 1, "    Set_Mnr_Value:%s\n", line.c_str());
  }
  std::memcpy(means_.get(), values.data(), sizeof(float) * values.size());
  energy_ref_ = values.back();
  max_energy_ = energy_ref_;
  if (host_.energy_mode == 3) RestartEarly(energy_ref_);
  host_.ReinitialiseTrainer();
  if (Session* s = host_.session()) s->setNewCall(0);
  return 0;
}

int HostNormalizer::QueryMeans(int16_t* length, void** data) {
  if (!means_) {
    if (length != nullptr) *length = 0;
    if (data != nullptr) *data = nullptr;
    return 0;
  }
  means_[dim_ - 1] = energy_ref_;
  if (length != nullptr) *length = static_cast<int16_t>(dim_ * 4);
  if (data != nullptr) *data = means_.get();
  return 0;
}

void HostNormalizer::WriteMeans() {
  if (options_.use_default != 0 || !means_ || mean_path_.empty()) return;
  means_[dim_ - 1] = energy_ref_;
  (void)WriteMeanFile(mean_path_, means_.get(), dim_);
}

int SigPro_Host::Set_Mnr_Value(int16_t length, void* means) { return norm.SetMeans(length, means); }

int SigPro_Host::Query_Mnr_Value(int16_t* length, void** means) {
  return norm.QueryMeans(length, means);
}

void SigPro_Host::Write_Mnr() { norm.WriteMeans(); }

int SigPro_Host::savePitchState(int16_t* length, void** state) {
  if (settings.compute_pitch == 0) return LogPitch::kRefused;
  log_pitch.saveState(length, state);
  return 0;
}

int SigPro_Host::restorePitchState(int16_t length, void* state) {
  if (settings.compute_pitch == 0 || length != LogPitch::kStateSize || state == nullptr)
    return LogPitch::kRefused;
  // The tracker refuses values it could not run with (lags past its frame).
  return log_pitch.restoreState(length, state) == 0 ? 0 : LogPitch::kRefused;
}

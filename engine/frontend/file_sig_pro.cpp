/*
 * Replays stored label records as the rows a live front end would give. Set_Source keeps the path,
 * Start_Labeling opens the file, checks its width and sizes the buffers, and Get_Labels then reads
 * up to 25 records per call into them. The calls share fd_, where -1 means no file is open, and
 * at_end_, which a new start clears. Rows handed out point into this object's own vectors, so the
 * next Get_Labels overwrites them.
 */
#include "frontend/file_sig_pro.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "foundation/fd_io.h"
#include "foundation/log_report.h"
#include "foundation/morvind.h"
#include "foundation/stored_file.h"
#include "frontend/label_buffer.h"
#include "server/session.h"

namespace {

constexpr int kMaxWidth = 32767;

// NRANKS as a whole decimal in 1..kMaxWidth; anything else keeps the default.
int WidthFromEnvironment() {
  const char* text = getenv("NRANKS");
  if (text == nullptr || *text == '\0') return File_SigPro::kDefaultWidth;
  int value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return File_SigPro::kDefaultWidth;
    value = value * 10 + (*p - '0');
    // Checked per digit, before value can overflow: it is at most 32767 here, so the next step
    // reaches at most 327679.
    if (value > kMaxWidth) return File_SigPro::kDefaultWidth;
  }
  return value > 0 ? value : File_SigPro::kDefaultWidth;
}

int16_t LoadLe16(const unsigned char* p) {
  // Built from bytes, so the host's byte order does not matter: FF FF gives -1.
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

labelBuffer* SessionLabels() {
  Session* session = sessionState();
  return session != nullptr ? static_cast<labelBuffer*>(session->getlabelBuf()) : nullptr;
}

}  // namespace

File_SigPro::File_SigPro() : width_(WidthFromEnvironment()) {
  Morvind::Sequence(Trace, 3, "File_SigPro Constructor");
}

File_SigPro::~File_SigPro() { CloseFile(); }

void File_SigPro::CloseFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int File_SigPro::Connect() {
  connected = 1;
  return 0;
}

int File_SigPro::Set_Source(int16_t length, void* text) {
  // The bound comes before the copy, since length is the caller's. A text that fills the buffer
  // has no terminator, so readers must go by source_length.
  if (text == nullptr || length < 0 || length > kSourceTextSize) return kRefused;
  std::memset(source_text, 0, sizeof source_text);
  std::memcpy(source_text, text, static_cast<std::size_t>(length));
  source_length = length;
  return 0;
}

int File_SigPro::Query_Source(int16_t* length, void** text) {
  if (length) *length = static_cast<int16_t>(source_length);
  if (text) *text = source_text;
  return 0;
}

int File_SigPro::Start_Labeling(int) {
  static constexpr const char* kRoutine = "File_SigPro::Start_Labeling";
  // Closing first means a failed start leaves no earlier file open for Get_Labels to go on
  // reading.
  CloseFile();
  at_end_ = false;
  const std::string path(source_text,
                         strnlen(source_text, static_cast<std::size_t>(source_length)));
  // Only regular files are read; a FIFO or device named here is refused.
  ScopedFd fd(OpenStoredFile(path.c_str(), O_RDONLY, StoredLinks::kFollow));
  struct stat st {};
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    LogMessage(KDZAE0004W, kRoutine, "Failed to open file '%s'.", AsFileName(path.c_str()));
    return kOpenFailed;
  }
  unsigned char head[2];
  if (ReadFull(fd.get(), head, sizeof head) != static_cast<long long>(sizeof head) ||
      LoadLe16(head) != width_) {
    LogMessage(KDZAE0088W, kRoutine, "Failed to read file '%s'.", AsFileName(path.c_str()));
    return kBadHeader;
  }
  const std::size_t w = static_cast<std::size_t>(width_);
  // One record is a mode plus W labels: 202 bytes for W = 100, so a full read is 5050 bytes.
  bytes_.assign(kFramesPerRead * (2 + 2 * w), 0);
  labels_.assign(kFramesPerRead * w, 0);
  modes_.assign(kFramesPerRead, 0);
  energies_.assign(kFramesPerRead, 0);
  // Set again on every start, because assign may move the storage.
  label_rows = labels_.data();
  mode_row = modes_.data();
  energy_row = energies_.data();
  fd_ = fd.release();
  return 0;
}

int File_SigPro::Frame_Is_Available(int* frames) {
  const labelBuffer* lb = SessionLabels();
  const bool ready = fd_ >= 0 && lb != nullptr && lb->numFree() >= kFramesPerRead;
  if (frames) *frames = ready ? kFramesPerRead : 0;
  return ready ? 1 : 0;
}

int File_SigPro::Get_Labels(int16_t** labels, int16_t** modes, uint32_t** energies) {
  // The end of the file reaches the caller as a count of 0, not as an error.
  if (fd_ < 0 || at_end_) return 0;
  const std::size_t w = static_cast<std::size_t>(width_);
  const std::size_t record = 2 + 2 * w;
  const long long got = ReadFull(fd_, bytes_.data(), bytes_.size());
  // A file that ends exactly on a full read is noticed one call later, when the read gives no
  // bytes.
  if (got < static_cast<long long>(bytes_.size())) at_end_ = true;
  // A truncated last record is dropped.
  const int count = got > 0 ? static_cast<int>(static_cast<std::size_t>(got) / record) : 0;
  for (int i = 0; i < count; ++i) {
    const unsigned char* p = bytes_.data() + static_cast<std::size_t>(i) * record;
    modes_[i] = LoadLe16(p);
    int16_t* row = labels_.data() + static_cast<std::size_t>(i) * w;
    for (std::size_t k = 0; k < w; ++k) row[k] = LoadLe16(p + 2 + 2 * k);
    // A silence run is at least one frame long.
    if (w >= 2 && row[0] == -1 && row[1] == 0) row[1] = 1;
    // The records carry no energies, so the row is zero.
    energies_[i] = 0;
  }
  if (labels) *labels = labels_.data();
  if (modes) *modes = modes_.data();
  if (energies) *energies = energies_.data();
  return count;
}

int File_SigPro::Stop_Labeling(int) {
  CloseFile();
  return 0;
}

/*
 * Loads a prototype set for the labeler from package entries or plain disk files and sizes the
 * work tables to fit. The configuration is read first, since its counts fix the expected length of
 * the data blocks that follow. Separate and combined sets then go through one loader and clustered
 * images through another; both check row bytes, child counts and labels before publishing views.
 * The views own nothing: their bytes belong to owned buffers, mapped images or a resolver, which
 * must live as long as the views. A reload sets the previous state aside and puts it back on
 * failure.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/fd_io.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/resolve.h"
#include "foundation/shared_file_image.h"
#include "foundation/stanza.h"
#include "foundation/stored_file.h"
#include "frontend/rlabel.h"

using rlabel::LeFloats;
using rlabel::LeInts;

namespace {

// The labeler's own resolver: ring of path buffers and kept-buffer table.
constexpr int kPathSlots = 14;
constexpr int kKeepCount = 30;
// Cluster numbers have at most four digits.
constexpr int kMaxCluster = 9999;
// More than any clustered configuration needs; larger files are refused unread.
constexpr int64_t kMaxConfigBytes =
    int64_t{rlabel::kRecordBytes} * 4096 + rlabel::kClusterTrailerBytes;
// With at most 32768 entries the largest label id is 32767, which still fits a signed 16-bit
// integer.
constexpr int32_t kMaxLabelTable = 32768;
constexpr const char kFilesStanza[] = "Files";
constexpr const char kEnrollTag[] = "Enroll-Parameters";
constexpr const char kEnrollKey[] = "Cluster Prototypes Level 3";
constexpr const char kReadConfig[] = "RLabel3::read_cnfg";
constexpr const char kReadBuf[] = "RLabel3::read_buf";
constexpr const char kReadIndex[] = "RLabel3::read_index_data";
constexpr const char kReadPriors[] = "RLabel3::read_priors_data";
constexpr const char kReadBand[] = "RLabel3::read_band_data";
constexpr const char kLoadMap[] = "RLabel3::load_map_array";
constexpr const char kInit[] = "RLabel3::init";

void BadData(const char* routine, const std::string& file) {
  LogMessage(KDZAE0009W, routine, "Bad data in file '%s'.", AsFileName(file.c_str()));
}

void CannotOpen(const char* routine, const std::string& file) {
  LogMessage(KDZAE0004W, routine, "Failed to open file '%s'.", AsFileName(file.c_str()));
}

void CannotRead(const char* routine, const std::string& file) {
  LogMessage(KDZAE0088W, routine, "Failed to read file '%s'.", AsFileName(file.c_str()));
}

// A path that names an entry of a package: "...[entry]".
bool IsEntryReference(const char* path) {
  // The length test comes first because path[n - 1] would lie before the string when the path is
  // empty.
  const std::size_t n = std::strlen(path);
  return n > 0 && path[n - 1] == ']' && std::strchr(path, '[') != nullptr;
}

// Puts the caller's stanza back after the labeler's lookups.
class StanzaKeeper {
 public:
  // The name is copied into a string of its own, so later SetStanza calls cannot alter what the
  // destructor puts back. A null resolver is accepted and makes both ends do nothing.
  explicit StanzaKeeper(Resolve* resolve)
      : resolve_(resolve), saved_(resolve ? resolve->GetStanza() : "") {}
  ~StanzaKeeper() {
    if (resolve_) resolve_->SetStanza(saved_.c_str());
  }
  // A copy would restore the stanza a second time, at whatever moment the copy died, so copying is
  // ruled out.
  StanzaKeeper(const StanzaKeeper&) = delete;
  StanzaKeeper& operator=(const StanzaKeeper&) = delete;

 private:
  Resolve* resolve_;
  std::string saved_;
};

// Opens a regular file for reading: a final symbolic link is not followed
// and a FIFO never blocks the open. -1 with *error set otherwise.
int OpenRegular(const char* path, int64_t* size, int* error) {
  // The caller owns the returned descriptor. *size is written on success alone, and *error on
  // failure alone.
  int fd = OpenStoredFile(path, O_RDONLY, StoredLinks::kRefuse);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  // Type and size are taken from the open descriptor, not from the path, so they describe the very
  // file that will be read. EINVAL differs from ENOENT on purpose of the caller's test: a
  // directory under the first configuration name ends in an error and does not lead read_cnfg to
  // the fallback name.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = EINVAL;
    ::close(fd);
    return -1;
  }
  *size = static_cast<int64_t>(st.st_size);
  return fd;
}

// Maps a regular file; anything else fails as an open would.
std::unique_ptr<SharedFileImage> MapRegular(const std::string& path) {
  int64_t size = 0;
  int error = 0;
  ScopedFd probe(OpenRegular(path.c_str(), &size, &error));
  // An object comes back in either case, so callers look at its failure text and need no test for
  // a null pointer.
  if (!probe.ok()) return std::make_unique<SharedFileImage>(nullptr, false);
  return std::make_unique<SharedFileImage>(path.c_str(), false);
}

// The flag has to agree with the last conversion in the format: %c takes a character and %s a
// string, and a mismatch is undefined behaviour in snprintf. An empty version counts as '0' for
// %c. A name longer than the buffer is cut to fit.
std::string FormatName(const char* format, const std::string& base, const std::string& version,
                       bool first_character) {
  char buffer[Resolve::kPathSize];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (first_character)
    std::snprintf(buffer, sizeof buffer, format, base.c_str(), version.empty() ? '0' : version[0]);
  else
    std::snprintf(buffer, sizeof buffer, format, base.c_str(), version.c_str());
#pragma GCC diagnostic pop
  return buffer;
}

}  // namespace

// Builds minimum-size work tables, so the arrays exist before a set has been loaded.
RLabel3::RLabel3() { MakeWork(); }

RLabel3::~RLabel3() { Release(); }

std::string RLabel3::Base() const { return dir_ + "/" + name_ + cluster_text_; }

// The ending of the format decides how much of the version goes in. For version "12", "%s.i1%c"
// gives base.i11, while "%s.j%s" gives base.j12. A new format must therefore end in %c if it wants
// the first character alone.
std::string RLabel3::LevelName(const char* format) const {
  const std::size_t n = std::strlen(format);
  return FormatName(format, Base(), version_, n >= 2 && std::strcmp(format + n - 2, "%c") == 0);
}

// Views and the storage they point into are dropped together, since a view left behind would hold
// a dangling address. The directory, name, version, resolvers and work tables are not touched
// here.
void RLabel3::ReleaseData() {
  loaded_ = false;
  active_ = ProtoView();
  clusters_.clear();
  selection_rows_ = nullptr;
  selection_priors_ = LeFloats();
  selection_count_ = 0;
  selection_bands_ = 0;
  merged_image_.reset();
  selection_image_.reset();
  owned_.clear();
  config_ = rlabel::Configuration();
  label_table_ = 0;
  active_cluster_ = 0;
}

// The data goes before the private resolver because views may point into buffers which that
// resolver keeps mapped. files_ may be a plain pointer to the same resolver, so it is cleared
// along with it.
void RLabel3::Release() {
  ReleaseData();
  own_resolve_.reset();
  files_ = nullptr;
}

// Gives init one exit for errors: whatever was loaded is dropped, the tables are rebuilt around an
// empty view, and -1 is handed straight back to the caller.
int RLabel3::Fail() {
  Release();
  MakeWork();
  return -1;
}

// First load, or a full replacement of the current set. A negative cluster means no cluster text,
// while cluster 0 yields "0". The name parts are stored before the checks because the messages
// build file names from them. Unlike the reload below, a failure here leaves nothing loaded.
int RLabel3::init(const char* dir, const char* name, int cluster, const char* version,
                  int max_ranks, Resolve* resolve, int use_for_files) {
  Morvind::Sequence(Trace, 3, "RLabel3 init");
  Release();
  dir_ = dir ? dir : "";
  name_ = name ? name : "";
  cluster_text_ = cluster < 0 ? "" : std::to_string(cluster);
  version_ = version ? version : "";
  KEL_TRACE(Logfile::ENG, 2, "    %-24s %s/%s%s.?%s\n", "Prots", dir_.c_str(), name_.c_str(),
            cluster_text_.c_str(), version_.c_str());
  if (resolve == nullptr) return Fail();
  if (cluster > kMaxCluster) {
    LogMessage(KDZAE0201W, kInit, "Cluster selection, %d, exceeds maximum of %d.", cluster,
               kMaxCluster);
    return Fail();
  }
  if (!rlabel::VersionTextValid(version_.c_str())) {
    LogMessage(KDZAE0206W, kReadConfig, "Version number, %s, exceeds maximum of 99 for file '%s'.",
               AsText(version_.c_str()), AsFileName((Base() + ".l").c_str()));
    return Fail();
  }

  // Declared before the first lookup, so the caller gets the old stanza back on success and on the
  // error returns below.
  StanzaKeeper keep(resolve);
  rlabel::ReadSettings(*resolve, records_, &selection_);
  // Either the caller's resolver names the files, or a package beside them is tried. If that
  // package does not open, files_ stays null from Release and loading goes on with the disk names.
  if (use_for_files) {
    files_ = resolve;
  } else {
    own_resolve_ = std::make_unique<Resolve>("Parameters", kPathSlots, kKeepCount);
    char package[Resolve::kPathSize];
    std::snprintf(package, sizeof package, rlabel::kPackageName, dir_.c_str(), name_.c_str(),
                  cluster_text_.c_str(), version_.c_str());
    if (own_resolve_->open(package, kStanzaReadOnly) == 0)
      files_ = own_resolve_.get();
    else
      own_resolve_.reset();
  }

  // Cleared before read_cnfg, which can turn the flag on but does not turn it off.
  from_package_ = false;
  // The order is fixed: the enrollment check needs the parsed counts, and the loaders compute
  // block lengths from them.
  if (read_cnfg(true) != 0) return Fail();
  if (CheckEnrollment(*resolve) != 0) return Fail();
  if ((config_.type == rlabel::kClustered ? LoadImages() : LoadLevels()) != 0) return Fail();

  // The maximum runs over the stored records because twistKnob later swaps in another record
  // without resizing a table. By the rule in rlabel_config.h, a largest cutoff of 200 with a
  // fan-out of 300 gives 200 + 1 + 800 = 1001, and with a fan-out of 1000 it gives 1201.
  int largest = 0;
  for (const rlabel::SearchWidths& r : records_)
    largest = std::max({largest, r.cutoff1, r.cutoff2});
  int fan_out = 0;
  for (const rlabel::Dimensions& d : config_.clusters) fan_out = std::max(fan_out, d.fan_out);
  rank_size_ = rlabel::WorkListSize(largest, fan_out);
  max_ranks_ = max_ranks;
  // Has to follow the loaders, because the sizes come from the views and the label table they set.
  // loaded_ is raised last.
  MakeWork();
  loaded_ = true;
  return 0;
}

// Moves the current set out so that a reload can start from an empty state. Views are copied as
// they are: moving the owners transfers the storage without changing the address of its bytes. The
// version is copied, not moved, because the reload still builds its file names from it.
RLabel3::Loaded RLabel3::TakeLoaded() {
  Loaded l;
  l.cluster_text = std::move(cluster_text_);
  l.version = version_;
  l.config_name = std::move(config_name_);
  l.own_resolve = std::move(own_resolve_);
  l.files = files_;
  l.from_package = from_package_;
  l.merged_image = std::move(merged_image_);
  l.selection_image = std::move(selection_image_);
  l.owned = std::move(owned_);
  l.loaded = loaded_;
  l.config = std::move(config_);
  l.active = active_;
  l.clusters = std::move(clusters_);
  l.selection_rows = selection_rows_;
  l.selection_priors = selection_priors_;
  l.selection_count = selection_count_;
  l.selection_bands = selection_bands_;
  l.active_cluster = active_cluster_;
  l.label_table = label_table_;
  cluster_text_.clear();
  config_name_.clear();
  Release();
  return l;
}

// Release first throws away whatever the failed load had built. The old resolver was moved by
// pointer, so the files_ value saved with it is still right. The version comes back too, as
// read_cnfg may have switched it to the fallback text.
void RLabel3::PutLoaded(Loaded&& l) {
  Release();
  cluster_text_ = std::move(l.cluster_text);
  version_ = std::move(l.version);
  config_name_ = std::move(l.config_name);
  own_resolve_ = std::move(l.own_resolve);
  files_ = l.files;
  from_package_ = l.from_package;
  merged_image_ = std::move(l.merged_image);
  selection_image_ = std::move(l.selection_image);
  owned_ = std::move(l.owned);
  loaded_ = l.loaded;
  config_ = std::move(l.config);
  active_ = l.active;
  clusters_ = std::move(l.clusters);
  selection_rows_ = l.selection_rows;
  selection_priors_ = l.selection_priors;
  selection_count_ = l.selection_count;
  selection_bands_ = l.selection_bands;
  active_cluster_ = l.active_cluster;
  label_table_ = l.label_table;
}

// Loads another cluster of the same directory, name and version. A cluster below 1 means no
// cluster text here, so 0 differs from 0 in the first init. Bad arguments are turned away before
// anything is moved, and the old set stays loaded.
int RLabel3::init(int cluster, int max_ranks, Resolve* resolve) {
  Morvind::Sequence(Trace, 3, "RLabel3 init");
  const std::string wanted = cluster < 1 ? "" : std::to_string(cluster);
  KEL_TRACE(Logfile::SIG, 1, "    %-24s %s %s\n", "Reload acoustics called!",
            "RLabel: reloading to cluster", wanted.c_str());
  if (resolve == nullptr || cluster > kMaxCluster || !rlabel::VersionTextValid(version_.c_str())) return -1;
  // Frames keep being labelled with the previous cluster until the new one
  // is whole; a failed reload leaves it in place, work tables and all.
  Loaded previous = TakeLoaded();
  cluster_text_ = wanted;
  // The resolver is borrowed, not owned. from_package_ still holds what the previous load left,
  // since read_cnfg(false) does not set it: separate and combined sets look for package entries if
  // that load ended with them, and clustered sets decide afresh.
  files_ = resolve;
  StanzaKeeper keep(resolve);
  if (read_cnfg(false) != 0 ||
      (config_.type == rlabel::kClustered ? LoadImages() : LoadLevels()) != 0) {
    PutLoaded(std::move(previous));
    return -1;
  }
  // A size from an earlier load is kept; it is worked out here just when no load has set one yet.
  if (rank_size_ == 0) {
    int largest = 0;
    for (const rlabel::SearchWidths& r : records_)
      largest = std::max({largest, r.cutoff1, r.cutoff2});
    rank_size_ = rlabel::WorkListSize(largest, config_.clusters[0].fan_out);
  }
  max_ranks_ = max_ranks;
  MakeWork();
  loaded_ = true;
  return 0;
}

// Reads the configuration from the resolver's "Files" stanza if it is named there, else from disk.
// It selects that stanza on files_, and the lookups in LoadItem rely on it still being selected.
int RLabel3::read_cnfg(bool first_loading) {
  config_name_ = Base() + ".l";
  if (files_ != nullptr) {
    files_->SetStanza(kFilesStanza);
    const void* buffer = nullptr;
    int count = 0;
    // Entries of a package need a resolver that keeps them mapped.
    const char* named = files_->FileQ(rlabel::kTagConfig);
    const bool usable = named != nullptr && (!IsEntryReference(named) || files_->SavingBuffers());
    const char* path = usable ? files_->FileQ(rlabel::kTagConfig, 4, buffer, count) : nullptr;
    if (path != nullptr) {
      const auto* bytes = static_cast<const unsigned char*>(buffer);
      // The record is copied out first because the buffer is given back on the next line. count is
      // in units of 4 bytes, so 26 words make 104 bytes.
      std::vector<unsigned char> record(bytes, bytes + 4 * static_cast<std::size_t>(count));
      files_->Delete(buffer, nullptr);
      if (first_loading) from_package_ = true;
      return ParseConfig(record.data(), record.size(), "cnfg");
    }
    if (count < 0) return -1;  // named, but unreadable: reported by the resolver
  }

  std::string path = rlabel::FirstConfigName(Base(), version_.c_str());
  int64_t size = 0;
  int error = 0;
  int raw = OpenRegular(path.c_str(), &size, &error);
  std::string fallback;
  std::string version;
  // The second name is tried for a missing file alone; one that exists but cannot be opened is an
  // error. The version text changes with it, so the data file names built later follow the
  // configuration that was actually read.
  if (raw < 0 && error == ENOENT &&
      rlabel::FallbackConfigName(Base(), version_.c_str(), &fallback, &version)) {
    path = fallback;
    version_ = version;
    raw = OpenRegular(path.c_str(), &size, &error);
  }
  ScopedFd fd(raw);
  if (!fd.ok()) {
    CannotOpen(kReadConfig, path);
    return -1;
  }
  if (size <= 0) {
    LogMessage(KDZAE0204W, kReadConfig, "Failed to read statistics for file '%s'.",
               AsFileName(path.c_str()));
    return -1;
  }
  // The limit is 104 * 4096 + 8 = 425992 bytes and is tested before the buffer is allocated.
  if (size > kMaxConfigBytes) {
    BadData(kReadConfig, path);
    return -1;
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  if (ReadFull(fd.get(), bytes.data(), bytes.size()) != size) {
    CannotRead(kReadConfig, path);
    return -1;
  }
  return ParseConfig(bytes.data(), bytes.size(), path.c_str());
}

// Fills config_ and refuses it unless the length, the record bounds and, for clustered sets, the
// label table size hold. The loaders size blocks and index maps from these numbers without testing
// them again, so new fields used that way need their bound here.
int RLabel3::ParseConfig(const unsigned char* bytes, std::size_t length, const char* file) {
  int stored = 0;
  int check = 0;
  const int rc = rlabel::ParseConfiguration(bytes, length, &config_, &stored, &check);
  if (rc == rlabel::kConfigBadCount) {
    KEL_TRACE(Logfile::ENG, 1,
              "Clustered information is inconsistent.  num_clusters is %d, but check_num_clusters "
              "is %d.",
              stored, check);
  }
  bool ok = rc == rlabel::kConfigOk;
  for (const rlabel::Dimensions& d : config_.clusters) ok = ok && rlabel::RecordInBounds(d);
  if (ok && config_.type == rlabel::kClustered)
    ok = config_.label_table >= 1 && config_.label_table <= kMaxLabelTable;
  if (!ok) {
    BadData(kReadConfig, file);
    return -1;
  }
  if (config_.type == rlabel::kClustered)
    KEL_TRACE(Logfile::SIG, 2, "    CLUSTER: RUNNING clustered system: num_clusters = %d\n",
              static_cast<int>(config_.clusters.size()));
  return 0;
}

// Compares the level 3 count of the first cluster with the number in the enrollment file. A
// missing file or key is logged and leaves n3 at 0, which then fails as a mismatch because a
// record's counts start from 1.
int RLabel3::CheckEnrollment(Resolve& resolve) {
  resolve.SetStanza(kFilesStanza);
  const char* named = resolve.File(kEnrollTag);
  const std::string path = named ? named : "";
  const char* value = nullptr;
  Stanza enroll("Enroll-Parameters");
  if (named != nullptr && enroll.open(path.c_str(), kStanzaReadOnly) == 0)
    value = enroll.Get("Script", kEnrollKey);
  int n3 = 0;
  if (value == nullptr)
    LogMessage(KDZAE0099W, kInit, "Required tag '%s' is missing in file '%s'.", AsText(kEnrollKey),
               AsFileName(path.c_str()));
  else
    n3 = std::atoi(value);
  if (n3 != config_.clusters[0].n[2]) {
    LogMessage(KDZAE0205W, "Rlabel3::init", "Mismatched prototypes '%s%s'.",
               AsFileName(config_name_.c_str()), AsText(version_.c_str()));
    return -1;
  }
  return 0;
}

// Reads the first bytes of a disk file into a buffer that owned_ keeps until the data is released.
int RLabel3::ReadBuf(const std::string& path, int64_t bytes, const char* routine,
                     const unsigned char** data) {
  int64_t size = 0;
  int error = 0;
  ScopedFd fd(OpenRegular(path.c_str(), &size, &error));
  if (!fd.ok()) {
    CannotOpen(routine, path);
    return -1;
  }
  // A longer file is fine; a shorter one fails before anything is allocated.
  if (size < bytes) {
    CannotRead(routine, path);
    return -1;
  }
  // One byte is the least allocated, so data() points at real storage even for a request of 0
  // bytes.
  std::vector<unsigned char> buffer(static_cast<std::size_t>(bytes > 0 ? bytes : 1));
  if (ReadFull(fd.get(), buffer.data(), static_cast<std::size_t>(bytes)) != bytes) {
    CannotRead(routine, path);
    return -1;
  }
  // Moving the vector keeps its bytes where they are, so pointers handed out earlier stay good
  // while owned_ grows.
  owned_.push_back(std::move(buffer));
  *data = owned_.back().data();
  return 0;
}

// Finds the bytes of one block, in a package entry or on disk. An entry must have exactly the
// expected length, whereas a disk file may be longer. An entry that is named but unreadable is an
// error and does not fall through to the disk.
int RLabel3::LoadItem(const Item& item, const unsigned char** data) {
  if (from_package_ && files_ != nullptr) {
    const char* named = files_->FileQ(item.tag);
    if (named != nullptr && IsEntryReference(named) && files_->SavingBuffers()) {
      const std::string path = named;
      const void* buffer = nullptr;
      int count = 0;
      files_->FileQ(item.tag, 1, buffer, count);
      if (count < 0 || buffer == nullptr || buffer == Resolve::InvalidBuffer()) return -1;
      if (count != item.bytes) {
        BadData(item.check_routine, path);
        return -1;
      }
      *data = static_cast<const unsigned char*>(buffer);
      return 0;
    }
    // Not an entry: this item and every later one come from the disk files.
    from_package_ = false;
  }
  return ReadBuf(item.path, item.bytes, item.disk_routine, data);
}

// A row byte selects one of the P prototypes of its band, so it must be below P. With P = 256 no
// byte can fail.
int RLabel3::CheckIndex(const ProtoView& view, int level, const std::string& path,
                        const char* routine) {
  const int64_t bytes = int64_t{view.dims.n[level]} * view.dims.bands;
  const uint8_t* rows = view.index[level];
  const int P = view.dims.band_prots;
  for (int64_t i = 0; i < bytes; ++i) {
    if (rows[i] >= P) {
      BadData(routine, path);
      return -1;
    }
  }
  return 0;
}

// Checks that child ranges stay inside the next level and that labels lie in [0, label_limit).
// Without stored starts the counts must add up exactly: counts 2, 4, 1 need a next level of 7.
// With stored starts each range is tested by itself, and the sum is not compared.
int RLabel3::CheckMaps(const ProtoView& view, bool stored_starts, int label_limit,
                       const std::string& path, const char* routine) {
  const rlabel::Dimensions& d = view.dims;
  auto children_fit = [stored_starts](LeInts counts, LeInts starts, int n, int next) {
    // Sums are kept in 64 bits so that large counts from the file cannot wrap round and pass the
    // comparison.
    int64_t sum = 0;
    for (int i = 0; i < n; ++i) {
      const int64_t c = counts[i];
      if (c < 0) return false;
      if (stored_starts) {
        const int64_t s = starts[i];
        if (s < 0 || s + c > next) return false;
      }
      sum += c;
    }
    return stored_starts || sum == next;
  };
  bool ok = children_fit(view.counts1, view.starts1, d.n[0], d.n[1]) &&
            children_fit(view.counts2, view.starts2, d.n[1], d.n[2]);
  for (int i = 0; ok && i < d.n[2]; ++i) {
    const int32_t label = view.l3map[i];
    ok = label >= 0 && label < label_limit;
  }
  if (!ok) BadData(routine, path);
  return ok ? 0 : -1;
}

// Loads a set without clusters. The view is built in a local and copied to active_ after the
// checks, so an error leaves active_ as it was. Disk and package blocks go through LoadItem, whose
// switch to disk lasts for the items that follow.
int RLabel3::LoadLevels() {
  ProtoView v;
  v.dims = config_.clusters[0];
  const rlabel::Dimensions& d = v.dims;
  const int64_t B = d.bands;
  // Sizes in bytes: one float per band and prototype, then one per dimension and prototype, twice.
  // B = 20, P = 256 and D = 40 give 20480, 40960 and 40960.
  const int64_t band_sizes[3] = {B * d.band_prots * 4, int64_t{d.dim} * d.band_prots * 4,
                                 int64_t{d.dim} * d.band_prots * 4};
  std::string index_path[3];
  std::string map_path;
  const unsigned char* p = nullptr;
  if (config_.type == rlabel::kSeparateFiles) {
    for (int l = 0; l < 3; ++l) {
      const Item item{rlabel::kTagIndexLevel[l], LevelName(rlabel::kIndexLevelName[l]),
                      d.n[l] * B, kReadIndex, kReadBuf};
      if (LoadItem(item, &p) != 0) return -1;
      v.index[l] = p;
      index_path[l] = item.path;
    }
    for (int l = 0; l < 3; ++l) {
      const Item item{rlabel::kTagPriorsLevel[l], LevelName(rlabel::kPriorsLevelName[l]),
                      int64_t{d.n[l]} * 4, kReadPriors, kReadBuf};
      if (LoadItem(item, &p) != 0) return -1;
      v.priors[l] = LeFloats(p, d.n[l]);
    }
    LeFloats* band[3] = {&v.bp, &v.bv, &v.bm};
    for (int part = 0; part < 3; ++part) {
      const Item item{rlabel::kTagBandPart[part], LevelName(rlabel::kBandPartName[part]),
                      band_sizes[part], kReadBand, kReadBuf};
      if (LoadItem(item, &p) != 0) return -1;
      *band[part] = LeFloats(p, static_cast<int>(band_sizes[part] / 4));
    }
    LeInts* maps[3] = {&v.counts1, &v.counts2, &v.l3map};
    for (int l = 0; l < 3; ++l) {
      const Item item{rlabel::kTagMapLevel[l], LevelName(rlabel::kMapLevelName[l]),
                      int64_t{d.map[l]} * 4, kLoadMap, kLoadMap};
      if (LoadItem(item, &p) != 0) return -1;
      *maps[l] = LeInts(p, d.map[l]);
      map_path = item.path;
    }
  } else {
    // Here one item holds the three levels back to back, so p steps over n * B bytes after each
    // level. There is no padding between them, unlike in the merged image.
    const Item index{rlabel::kTagIndex, LevelName(rlabel::kIndexName),
                     (int64_t{d.n[0]} + d.n[1] + d.n[2]) * B, kReadIndex, kReadBuf};
    if (LoadItem(index, &p) != 0) return -1;
    for (int l = 0; l < 3; ++l) {
      v.index[l] = p;
      index_path[l] = index.path;
      p += d.n[l] * B;
    }
    const Item priors{rlabel::kTagPriors, LevelName(rlabel::kPriorsName),
                      (int64_t{d.n[0]} + d.n[1] + d.n[2]) * 4, kReadPriors, kReadBuf};
    if (LoadItem(priors, &p) != 0) return -1;
    for (int l = 0; l < 3; ++l) {
      v.priors[l] = LeFloats(p, d.n[l]);
      p += int64_t{d.n[l]} * 4;
    }
    const Item band{rlabel::kTagBand, LevelName(rlabel::kBandName),
                    band_sizes[0] + band_sizes[1] + band_sizes[2], kReadBand, kReadBuf};
    if (LoadItem(band, &p) != 0) return -1;
    v.bp = LeFloats(p, static_cast<int>(band_sizes[0] / 4));
    v.bv = LeFloats(p + band_sizes[0], static_cast<int>(band_sizes[1] / 4));
    v.bm = LeFloats(p + band_sizes[0] + band_sizes[1], static_cast<int>(band_sizes[2] / 4));
    const Item maps{rlabel::kTagMap, LevelName(rlabel::kMapName),
                    (int64_t{d.map[0]} + d.map[1] + d.map[2]) * 4, kLoadMap, kLoadMap};
    if (LoadItem(maps, &p) != 0) return -1;
    v.counts1 = LeInts(p, d.map[0]);
    v.counts2 = LeInts(p + int64_t{d.map[0]} * 4, d.map[1]);
    v.l3map = LeInts(p + (int64_t{d.map[0]} + d.map[1]) * 4, d.map[2]);
    map_path = maps.path;
  }
  for (int l = 0; l < 3; ++l)
    if (CheckIndex(v, l, index_path[l], kReadIndex) != 0) return -1;
  // Must come before the starts are summed: once the counts are known to be non-negative and to
  // add up to the next level's size, the 32-bit running total below cannot overflow.
  if (CheckMaps(v, false, d.labels, map_path, kLoadMap) != 0) return -1;

  // Children start where the previous prototype's end.
  const LeInts* counts[2] = {&v.counts1, &v.counts2};
  LeInts* starts[2] = {&v.starts1, &v.starts2};
  // These files hold counts but no starts, so the starts are derived: counts 2, 4, 1 give starts
  // 0, 2, 6. They are stored as little-endian bytes so that LeInts reads them just like the starts
  // in a merged image.
  for (int l = 0; l < 2; ++l) {
    std::vector<unsigned char> bytes(4 * static_cast<std::size_t>(d.n[l]));
    int32_t at = 0;
    for (int i = 0; i < d.n[l]; ++i) {
      rlabel::StoreLe32(bytes.data() + 4 * static_cast<std::size_t>(i), static_cast<uint32_t>(at));
      at += (*counts[l])[i];
    }
    owned_.push_back(std::move(bytes));
    *starts[l] = LeInts(owned_.back().data(), d.n[l]);
  }
  // The configuration gives no table size for these sets, so it follows from the map: a largest
  // label of 41 gives 42 entries.
  int32_t largest = -1;
  for (int i = 0; i < d.n[2]; ++i) largest = std::max(largest, v.l3map[i]);
  label_table_ = largest + 1;
  active_ = v;
  active_cluster_ = 0;
  cluster_scores_.assign(1, 0.0f);
  return 0;
}

// Loads a clustered set from one merged image, used in place from a package entry or mapped from
// disk, plus the selection prototypes when they are wanted. The blocks are not copied; the views
// point into the image.
int RLabel3::LoadImages() {
  std::string merged_path = LevelName(rlabel::kMergedName);
  const unsigned char* merged = nullptr;
  int64_t merged_length = 0;
  bool in_place = false;
  if (files_ != nullptr) {
    files_->SetStanza(kFilesStanza);
    const char* named = files_->FileQ(rlabel::kTagMerged);
    if (named != nullptr && IsEntryReference(named) && files_->SavingBuffers()) {
      merged_path = named;
      const void* buffer = nullptr;
      int count = 0;
      files_->FileQ(rlabel::kTagMerged, 1, buffer, count);
      if (count < 0 || buffer == nullptr || buffer == Resolve::InvalidBuffer()) return -1;
      merged = static_cast<const unsigned char*>(buffer);
      merged_length = count;
      in_place = true;
    }
  }
  from_package_ = in_place;
  if (!in_place) {
    merged_image_ = MapRegular(merged_path);
    if (merged_image_->failure != nullptr) {
      LogMessage(KDZAE0203W, kInit, "Failed to map shared acoustic image (%s) from file '%s'.",
                 merged_image_->failure, AsFileName(merged_path.c_str()));
      return -1;
    }
    merged = merged_image_->address;
    merged_length = merged_image_->length;
  }

  const int K = static_cast<int>(config_.clusters.size());
  // Selection prototypes are needed when there is more than one cluster to choose from and the
  // setting asks for it.
  if (K > 1 && selection_.internal != 0) {
    const std::string path = LevelName(rlabel::kSelectionName);
    selection_image_ = MapRegular(path);
    if (selection_image_->failure != nullptr) {
      LogMessage(KDZAE0202W, kInit, "Failed to map selection prototypes (%s) from file '%s'.",
                 selection_image_->failure, AsFileName(path.c_str()));
      return -1;
    }
    selection_count_ = config_.clusters[0].n[0];
    selection_bands_ = config_.clusters[0].bands;
    // The file holds K * N1 rows of B bytes, then as many floats, with N1 and B taken from the
    // first cluster. K = 4, N1 = 128 and B = 20 need 512 * 20 + 512 * 4 = 12288 bytes.
    const int64_t rows = int64_t{K} * selection_count_;
    if (int64_t{selection_image_->length} < rows * selection_bands_ + rows * 4) {
      BadData(kInit, path);
      return -1;
    }
    selection_rows_ = selection_image_->address;
    selection_priors_ = LeFloats(selection_rows_ + rows * selection_bands_, static_cast<int>(rows));
    for (int c = 0; c < K; ++c) {
      const uint8_t* r = selection_rows_ + int64_t{c} * selection_count_ * selection_bands_;
      const int64_t n = int64_t{selection_count_} * selection_bands_;
      for (int64_t i = 0; i < n; ++i) {
        // The limit is the P of the cluster the rows belong to, as clusters may differ in it.
        if (r[i] >= config_.clusters[static_cast<std::size_t>(c)].band_prots) {
          BadData(kInit, path);
          return -1;
        }
      }
    }
  }

  // The fourteen blocks of each cluster, one cluster after the other.
  int64_t at = 0;
  for (const rlabel::Dimensions& d : config_.clusters) {
    ProtoView v;
    v.dims = d;
    const int64_t B = d.bands;
    // The cluster's full length is worked out before a pointer into it is formed, so a short image
    // is refused first. This sum and the walk below must list the same blocks: with P = 256, B =
    // 20 and D = 40 the band part is 256 * 100 * 4 = 102400 bytes.
    const int64_t band = int64_t{d.band_prots} * (B + 2 * int64_t{d.dim}) * 4;
    int64_t total = band + (int64_t{d.n[0]} + d.n[1] + d.n[2]) * 4 +
                    (2 * int64_t{d.map[0]} + 2 * int64_t{d.map[1]} + d.map[2]) * 4;
    for (int l = 0; l < 3; ++l) total += rlabel::PaddedIndexBytes(d.n[l], B);
    if (at + total > merged_length) {
      BadData(kInit, merged_path);
      return -1;
    }
    const unsigned char* p = merged + at;
    for (int l = 0; l < 3; ++l) {
      v.index[l] = p;
      // The step includes padding: 3 rows of 5 bands take 15 bytes, yet the next block starts 16
      // bytes on.
      p += rlabel::PaddedIndexBytes(d.n[l], B);
    }
    for (int l = 0; l < 3; ++l) {
      v.priors[l] = LeFloats(p, d.n[l]);
      p += int64_t{d.n[l]} * 4;
    }
    v.bp = LeFloats(p, static_cast<int>(B * d.band_prots));
    p += B * d.band_prots * 4;
    v.bv = LeFloats(p, d.dim * d.band_prots);
    p += int64_t{d.dim} * d.band_prots * 4;
    v.bm = LeFloats(p, d.dim * d.band_prots);
    p += int64_t{d.dim} * d.band_prots * 4;
    LeInts* maps[5] = {&v.counts1, &v.starts1, &v.counts2, &v.starts2, &v.l3map};
    const int32_t lengths[5] = {d.map[0], d.map[0], d.map[1], d.map[1], d.map[2]};
    for (int m = 0; m < 5; ++m) {
      *maps[m] = LeInts(p, lengths[m]);
      p += int64_t{lengths[m]} * 4;
    }
    at += total;
    for (int l = 0; l < 3; ++l)
      if (CheckIndex(v, l, merged_path, kReadIndex) != 0) return -1;
    // Labels index both the label arrays and the lookup table, so the smaller of the two sizes is
    // the limit.
    if (CheckMaps(v, true, std::min(d.labels, config_.label_table), merged_path, kLoadMap) != 0)
      return -1;
    clusters_.push_back(v);
  }
  label_table_ = config_.label_table;
  active_ = clusters_[0];
  set_shared_acoustic(selection_.initial, 1);
  return 0;
}

// Sizes and clears the per-frame tables for the largest need among the active view and the
// clusters, so changing cluster does not call for new tables. Lengths are kept at 1 or more, which
// lets it run with nothing loaded.
void RLabel3::MakeWork() {
  int bands = 1;
  int band_prots = 1;
  int n1 = 1;
  int labels = 0;
  auto widen = [&](const ProtoView& v) {
    bands = std::max(bands, v.dims.bands);
    band_prots = std::max(band_prots, v.dims.band_prots);
    n1 = std::max(n1, v.dims.n[0]);
    labels = std::max(labels, v.dims.labels);
  };
  widen(active_);
  for (const ProtoView& v : clusters_) widen(v);
  const std::size_t frames = kFrames;
  const std::size_t rank = static_cast<std::size_t>(std::max(rank_size_, 1));
  atom_stride_ = band_prots;
  // The maxima may come from different clusters: 20 bands of 256 and 24 bands of 128 give 24 * 256
  // = 6144 values per frame.
  atom_frame_ = bands * band_prots;
  atoms_.assign(frames * static_cast<std::size_t>(atom_frame_), 0.0f);
  l1_capacity_ = std::max(rank_size_, n1);
  l1_scores_.assign(frames * static_cast<std::size_t>(l1_capacity_), 0.0f);
  l2_ids_.assign(frames * rank, 0);
  l2_scores_.assign(frames * rank, 0.0f);
  l3_ids_.assign(frames * rank, 0);
  l3_scores_.assign(frames * rank, 0.0f);
  list_.assign(static_cast<std::size_t>(std::max(l1_capacity_, rank_size_)), 0);
  label_capacity_ = labels;
  label_scores_.assign(static_cast<std::size_t>(std::max(labels, 1)), 0.0f);
  label_ids_.assign(static_cast<std::size_t>(std::max(labels, 1)), 0);
  order_.assign(static_cast<std::size_t>(std::max(labels, 1)), 0);
  lookup_.assign(static_cast<std::size_t>(std::max(label_table_, 1)), -1);
  out_.assign(frames * static_cast<std::size_t>(labels + 1), 0);
  for (int f = 0; f < kFrames; ++f) {
    l2_count_[f] = 0;
    l3_count_[f] = 0;
    floors_[f] = 0.0f;
    best_labels_[f] = -1.0f;
  }
  pq_.init(std::max({l1_capacity_, rank_size_, labels, 1}));
  // Scores are reset here just when the number of clusters has changed; otherwise this routine
  // leaves them standing.
  if (cluster_scores_.size() != static_cast<std::size_t>(numAMClusters()))
    cluster_scores_.assign(static_cast<std::size_t>(numAMClusters()), 0.0f);
}

// The caller's array needs room for one value per cluster, or for a single value when the set is
// not clustered.
void RLabel3::dimAMClusters(int* dims) const {
  if (clusters_.empty()) {
    dims[0] = active_.dims.dim;
    return;
  }
  for (std::size_t c = 0; c < clusters_.size(); ++c) dims[c] = clusters_[c].dims.dim;
}

// An empty cluster text gives 0, so the result does not tell "no cluster" from cluster 0.
int RLabel3::QueryCluster() const { return std::atoi(cluster_text_.c_str()); }

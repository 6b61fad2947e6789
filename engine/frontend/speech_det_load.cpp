/*
 * Fills the speech detector from its stored data: Gaussian mixture models, a PCA matrix and a map
 * from prototypes to classes, then its tuning settings. init_speechDetection drops the earlier
 * models, matrix and map, loads from the "Files" stanza and reads settings from "Parameters".
 * Fetch turns a tag into Bytes, and a Cursor walks the model data and the paired maps while the
 * parsers compare each announced count with the bytes left before they allocate or copy. The
 * models must be loaded before the map, because the map's class count is compared with the model
 * count.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "foundation/fd_io.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/resolve.h"
#include "foundation/stored_file.h"
#include "frontend/rlabel.h"
#include "frontend/speech_det.h"

using rlabel::LoadF32;
using rlabel::LoadI32;

namespace {

constexpr const char kSpeechDetInit[] = "SpeechDet::init_speechDetection";
constexpr const char kReadParams[] = "SpeechDet::read_initial_params";
constexpr const char kSetParams[] = "SpeechDet::set_initial_params";
constexpr const char kInitPca[] = "SpeechDet::init_pca";
constexpr const char kInitMap[] = "SpeechDet::init_prot2class";
// Model and map files are small; anything larger is refused unread.
constexpr int64_t kMostFileBytes = int64_t{1} << 26;
// The smoothing window is held in memory: longer ones are cut to this.
constexpr int kMostWindow = 100000;

// A package entry is recognised by form alone: the path ends in ']' and has a '[' somewhere.
// "a.pkg[b]" qualifies, "a[1].bin" does not. The length test comes first so that an empty path is
// not indexed at -1.
bool IsSpeechDetEntryReference(const char* path) {
  const std::size_t n = std::strlen(path);
  return n > 0 && path[n - 1] == ']' && std::strchr(path, '[') != nullptr;
}

// Puts the caller's stanza back after the detector's lookups.
class SpeechDetStanzaKeeper {
 public:
  // The stanza name is copied into a string here, so the later SetStanza calls cannot disturb it.
  // The Resolve is held by reference and must outlive the keeper.
  explicit SpeechDetStanzaKeeper(Resolve& resolve) : resolve_(resolve), saved_(resolve.GetStanza()) {}
  ~SpeechDetStanzaKeeper() { resolve_.SetStanza(saved_.c_str()); }
  SpeechDetStanzaKeeper(const SpeechDetStanzaKeeper&) = delete;
  SpeechDetStanzaKeeper& operator=(const SpeechDetStanzaKeeper&) = delete;

 private:
  Resolve& resolve_;
  std::string saved_;
};

}  // namespace

// The bytes of one model or map file: a package entry where it lies, or a
// plain file read whole.
namespace speech_det {

// data points either into the resolver's buffer (image true, owned empty) or into owned. A copy of
// the struct would still point into the first one's vector, so it is passed by reference.
struct Bytes {
  std::string path;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  bool image = false;
  std::vector<unsigned char> owned;
};

// Reads little-endian fields from a byte range; every read first checks
// that the bytes are there.
struct Cursor {
  const unsigned char* p;
  std::size_t left;

  // On failure neither *v nor the position changes. Callers start their variable at 0, so a trace
  // after a short read shows 0 and not a stray value.
  bool Int(int32_t* v) {
    if (left < 4) return false;
    *v = LoadI32(p);
    p += 4;
    left -= 4;
    return true;
  }
  // Room for n 32-bit values?
  bool Fits(int64_t n) const { return n >= 0 && static_cast<uint64_t>(n) <= left / 4; }
  // Does no check of its own: the caller must have had Fits(n), or a larger count that covers it,
  // answered with true.
  void Floats(int n, float* out) {
    for (int i = 0; i < n; ++i) out[i] = LoadF32(p + 4 * static_cast<std::size_t>(i));
    p += 4 * static_cast<std::size_t>(n);
    left -= 4 * static_cast<std::size_t>(n);
  }
};

}  // namespace speech_det

using speech_det::Bytes;
using speech_det::Cursor;

namespace {

// Resolves tag in the current stanza into bytes; routine names the caller
// in warnings. 0, 1 when the tag is missing (nothing reported), -1 after a
// failure.
int Fetch(Resolve& resolve, const char* tag, const char* routine, Bytes* out) {
  const char* named = resolve.FileQ(tag);
  // A missing tag is silent because only the caller knows whether it is an error: the model file
  // must exist, while the single class map may give way to the pair.
  if (named == nullptr) return 1;
  out->path = named;
  if (IsSpeechDetEntryReference(named)) {
    const void* buffer = nullptr;
    int count = 0;
    // The second form of FileQ hands over the entry's bytes and their count. A count of 0 passes
    // here and is left to the parser's own size checks.
    resolve.FileQ(tag, 1, buffer, count);
    if (count < 0 || buffer == nullptr || buffer == Resolve::InvalidBuffer()) {
      LogMessage(KDZAE0088W, routine, "Failed to read file '%s'.", AsFileName(out->path.c_str()));
      return -1;
    }
    // The bytes are borrowed, not copied, so they are usable only while the resolver keeps this
    // buffer.
    out->data = static_cast<const unsigned char*>(buffer);
    out->size = static_cast<std::size_t>(count);
    out->image = true;
    return 0;
  }
  ScopedFd fd(OpenStoredFile(named, O_RDONLY, StoredLinks::kRefuse));
  struct stat st;
  // fstat asks the open descriptor and not the path, so the type and size belong to the very file
  // that is read next.
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    LogMessage(KDZAE0004W, routine, "Failed to open file '%s'.", AsFileName(out->path.c_str()));
    return -1;
  }
  const int64_t size = static_cast<int64_t>(st.st_size);
  // The limit is 67108864 bytes; a file of just that size is still accepted.
  if (size > kMostFileBytes) {
    LogMessage(KDZAE0088W, routine, "Failed to read file '%s'.", AsFileName(out->path.c_str()));
    return -1;
  }
  out->owned.resize(static_cast<std::size_t>(size) + 1);
  // One byte more than announced shows a file that grew meanwhile.
  const long long got = ReadFull(fd.get(), out->owned.data(), out->owned.size());
  // For a file announced as 100 bytes, 101 are requested and exactly 100 must arrive: 99 means it
  // shrank or the read failed, 101 means it grew.
  if (got != size) {
    LogMessage(KDZAE0088W, routine, "Failed to read file '%s'.", AsFileName(out->path.c_str()));
    return -1;
  }
  out->data = out->owned.data();
  // The size leaves out the extra byte, which was only there for the growth test.
  out->size = static_cast<std::size_t>(size);
  return 0;
}

}  // namespace

// Reduces the labeler to the three facts the detector needs and passes them to the other overload,
// which does the work.
int SpeechDet::init_speechDetection(Resolve* resolve, const RLabel3& labeler) {
  SpeechDetLabeler facts;
  facts.priors = labeler.getL3Prior();
  facts.numProts = labeler.get_numL3Prots();
  facts.rowLength = labeler.get_RankSize();
  return init_speechDetection(resolve, facts);
}

// Returns 0 when everything is loaded, else -1 with gmm_ empty. Old models, matrix and map go
// first, so a failed call cannot leave the previous set in use.
int SpeechDet::init_speechDetection(Resolve* resolve, const SpeechDetLabeler& labeler) {
  Morvind::Sequence(Morvind::Trace, 3, "SpeechDet init_speechDetection");
  gmm_.clear();
  pca_.clear();
  pcaRows_ = pcaCols_ = 0;
  ownMap_.clear();
  prot2class_ = nullptr;
  mapBorrowed_ = false;
  numClasses_ = 0;
  // Must be stored before the map is read, since both map readers compare their length with
  // labeler_.numProts.
  labeler_ = labeler;
  // Negative counts stop here; the map readers later cast numProts to an unsigned size, where -1
  // would become huge.
  if (resolve == nullptr || labeler.numProts < 0 || labeler.rowLength < 0) {
    LogMessage(KDZAE0193W, kSpeechDetInit, "Failed to resolve %s", kModelsTag);
    return -1;
  }
  // Restores the stanza on every return below, the failing ones included.
  SpeechDetStanzaKeeper keeper(*resolve);
  resolve->SetStanza("Files");
  if (LoadModels(*resolve) != 0 || init_prot2class(*resolve) != 0) {
    gmm_.clear();
    return -1;
  }
  // Reached only after a successful load, so a failure leaves the earlier settings as they were.
  resolve->SetStanza("Parameters");
  set_parameters(*resolve);
  return 0;
}

int SpeechDet::LoadModels(Resolve& resolve) {
  Bytes bytes;
  const int got = Fetch(resolve, kModelsTag, kSpeechDetInit, &bytes);
  // Fetch reports its own failures but not a missing tag, so that one is logged here.
  if (got == 1) LogMessage(KDZAE0193W, kSpeechDetInit, "Failed to resolve %s", kModelsTag);
  if (got != 0) return -1;
  return ParseModels(bytes, bytes.path.c_str(), bytes.image);
}

// The data is one stream: the model count, that many model records, then the PCA matrix. One
// cursor runs through all of it, so each reader must stop exactly where the next begins.
int SpeechDet::ParseModels(const Bytes& bytes, const char* path, bool image) {
  auto bad = [&](const char* why, int64_t a, int64_t b) {
    KEL_TRACE(Logfile::SIG, 1, "    %s: %lld, %lld\n", why, static_cast<long long>(a),
              static_cast<long long>(b));
    LogMessage(KDZAE0009W, kSpeechDetInit, "Bad data in file '%s'.", AsFileName(path));
    return -1;
  };
  Cursor c{bytes.data, bytes.size};
  int32_t g = 0;
  // Every model record takes at least six integers.
  if (!c.Int(&g) || g <= 0 || !c.Fits(int64_t{g} * 6))
    return bad("Model count, bytes left", g, static_cast<int64_t>(c.left));
  // Allocated only after the size test: a count of 1000 needs 24000 more bytes in the data before
  // 1000 models are made.
  gmm_.resize(static_cast<std::size_t>(g));
  std::size_t most_mix = 0;
  for (int i = 0; i < g; ++i) {
    if (init_gmm(c, i, image) != 0) {
      LogMessage(KDZAE0218W, kSpeechDetInit, "Failed to initialize '%s[%d]'.", "gmm", i);
      return -1;
    }
    // Needs the priors and variances that init_gmm has just filled in.
    computeBias(&gmm_[static_cast<std::size_t>(i)]);
    most_mix = std::max(most_mix, static_cast<std::size_t>(gmm_[static_cast<std::size_t>(i)].numMix));
  }
  // One scratch buffer sized for the largest model: with 4, 16 and 8 components it gets 16
  // entries.
  componentScores_.assign(most_mix, 0.0);
  if (init_pca(c, path) != 0) return -1;
  // The sizes must fit together: Din = V + 3 G, every model R wide.
  if (pcaCols_ != kObservations + 3 * g)
    return bad("PCA input dimension, expected", pcaCols_, kObservations + 3 * int64_t{g});
  // This has to wait until init_pca has set pcaRows_, because the models come before the matrix in
  // the stream.
  for (int i = 0; i < g; ++i)
    if (gmm_[static_cast<std::size_t>(i)].dim != pcaRows_)
      return bad("Model dimension, PCA output dimension", gmm_[static_cast<std::size_t>(i)].dim,
                 pcaRows_);
  return 0;
}

// Reads one model: the component count, one row of means per component, the count again, one row
// of variances per component, the count a third time and the priors. Each row starts with its own
// length. Two components of dimension 3 take 1 + 8 + 1 + 8 + 1 + 2 = 21 values, or 84 bytes.
int SpeechDet::init_gmm(Cursor& c, int index, bool image) {
  mix_gauss_model& m = gmm_[static_cast<std::size_t>(index)];
  // Only the messages about means depend on where the data came from; those about variances and
  // priors use kReadParams for both.
  const char* mean_routine = image ? kSetParams : kReadParams;
  int32_t mix = 0;
  int32_t dim = 0;
  // Components: each needs at least a count and one value of every kind.
  if (!c.Int(&mix) || mix <= 0 || !c.Fits(int64_t{mix} * 5)) {
    KEL_TRACE(Logfile::SIG, 1, "    Reading mean vectors, %d components in %lld bytes\n", mix,
              static_cast<long long>(c.left));
    LogMessage(KDZAE0221W, mean_routine, "Invalid data reading mean vectors.");
    return -1;
  }
  for (int r = 0; r < mix; ++r) {
    int32_t n = 0;
    const bool read = c.Int(&n);
    // The first row fixes the dimension for the whole model. All mean values must fit in the
    // remaining bytes before the vectors are sized, and the product is taken in 64 bits so that it
    // cannot overflow.
    if (r == 0 && read && n > 0 && c.Fits(int64_t{n} * mix)) {
      dim = n;
      m.numMix = mix;
      m.dim = dim;
      m.means.resize(static_cast<std::size_t>(mix) * static_cast<std::size_t>(dim));
      m.vars.resize(m.means.size());
      m.priors.resize(static_cast<std::size_t>(mix));
    } else if (!read || n != dim || dim == 0 || !c.Fits(n)) {
      KEL_TRACE(Logfile::SIG, 1,
                "    Reading mean vectors, actual dimension=%d, read in dimension=%d\n", dim, n);
      LogMessage(KDZAE0221W, mean_routine, "Invalid data reading mean vectors.");
      return -1;
    }
    // Rows lie one after another: value d of component r is at r * dim + d, the layout computeBias
    // relies on for vars.
    c.Floats(dim, &m.means[static_cast<std::size_t>(r) * static_cast<std::size_t>(dim)]);
  }
  int32_t again = 0;
  // The repeated count shows that the cursor is still in step with the data after the means.
  if (!c.Int(&again) || again != mix) {
    KEL_TRACE(Logfile::SIG, 1, "    Reading variances, actual count=%d, read in count=%d\n", mix,
              again);
    LogMessage(KDZAE0225W, kReadParams, "Invalid data reading variances.");
    return -1;
  }
  for (int r = 0; r < mix; ++r) {
    int32_t n = 0;
    if (!c.Int(&n) || n != dim || !c.Fits(n)) {
      if (r == 0)
        KEL_TRACE(Logfile::SIG, 1,
                  "    Reading variances, actual dimension=%d, read in dimension=%d\n", dim, n);
      else
        KEL_TRACE(Logfile::SIG, 1,
                  "    Reading variances, actual dimension=%d, read in dimension=%d for index %d\n",
                  dim, n, r);
      LogMessage(KDZAE0225W, kReadParams, "Invalid data reading variances.");
      return -1;
    }
    c.Floats(dim, &m.vars[static_cast<std::size_t>(r) * static_cast<std::size_t>(dim)]);
  }
  if (!c.Int(&again) || again != mix || !c.Fits(mix)) {
    KEL_TRACE(Logfile::SIG, 1, "    Reading priors, actual count=%d, read in count=%d\n", mix,
              again);
    LogMessage(KDZAE0223W, kReadParams, "Invalid data reading priors.");
    return -1;
  }
  c.Floats(mix, m.priors.data());
  return 0;
}

// Works out the part of each component's log density that does not depend on the input: log prior
// - dim/2 * log(2 pi) - half the sum of log variances. With prior 0.5 and two variances of 1 that
// is -0.693 - 1.838 - 0 = -2.531.
void SpeechDet::computeBias(mix_gauss_model* model) {
  const int dim = model->dim;
  model->bias.assign(static_cast<std::size_t>(model->numMix), kNoScore);
  const double half_log_2pi = 0.5 * dim * std::log(2 * std::numbers::pi);
  for (int m = 0; m < model->numMix; ++m) {
    const float prior = model->priors[static_cast<std::size_t>(m)];
    // The logarithm of 0 is minus infinity, so a component without weight keeps kNoScore.
    if (prior == 0) continue;
    double log_vars = 0;
    for (int d = 0; d < dim; ++d)
      log_vars += std::log(static_cast<double>(
          model->vars[static_cast<std::size_t>(m) * static_cast<std::size_t>(dim) + d]));
    model->bias[static_cast<std::size_t>(m)] =
        std::log(static_cast<double>(prior)) - half_log_2pi - 0.5 * log_vars;
  }
}

// Reads the row count, then each row as its length and its values, stored row after row in pca_.
// All rows must be equally long.
int SpeechDet::init_pca(Cursor& c, const char* path) {
  // Besides logging, this empties the matrix, so a partly read one is not left behind.
  auto fail = [&]() {
    LogMessage(KDZAE0220W, kInitPca, "Invalid PCA matrix.");
    LogMessage(KDZAE0226W, kInitPca, "Problem reading PCA matrix in file '%s'.", AsFileName(path));
    pca_.clear();
    pcaRows_ = pcaCols_ = 0;
    return -1;
  };
  int32_t rows = 0;
  if (!c.Int(&rows) || rows <= 0 || !c.Fits(int64_t{rows} * 2)) return fail();
  int32_t cols = 0;
  for (int r = 0; r < rows; ++r) {
    int32_t n = 0;
    if (!c.Int(&n)) return fail();
    if (r == 0) {
      // Checks the whole matrix before allocating it: 39 rows of 60 need 2340 values, or 9360
      // bytes.
      if (n <= 0 || !c.Fits(int64_t{n} * rows)) return fail();
      cols = n;
      pca_.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    } else if (n != cols || !c.Fits(n)) {
      return fail();
    }
    c.Floats(cols, &pca_[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols)]);
  }
  // The sizes are set only once every row has been read.
  pcaRows_ = rows;
  pcaCols_ = cols;
  return 0;
}

// Prefers the single map and turns to the phone and class pair only when its tag is missing. A
// single map that is named but unreadable is a failure and does not lead to the pair.
int SpeechDet::init_prot2class(Resolve& resolve) {
  Bytes single;
  int got = Fetch(resolve, kClassMapTag, kInitMap, &single);
  if (got < 0) return -1;
  int result = 0;
  if (got == 0) {
    result = ReadSingleMap(single);
  } else {
    Bytes phones;
    Bytes classes;
    const char* phone_path = resolve.FileQ(kPhoneMapTag);
    // The second tag is looked up only when the first was found, so the message names the first
    // one missing.
    const char* class_path = phone_path ? resolve.FileQ(kPhoneClassTag) : nullptr;
    if (phone_path == nullptr || class_path == nullptr) {
      LogMessage(KDZAE0193W, kInitMap, "Failed to resolve %s",
                 phone_path == nullptr ? kPhoneMapTag : kPhoneClassTag);
      return -1;
    }
    // The pair comes from one place: both entries or both plain files.
    if (IsSpeechDetEntryReference(phone_path) != IsSpeechDetEntryReference(class_path)) {
      LogMessage(KDZAE0193W, kInitMap, "Failed to resolve %s",
                 "Both phone2class_map and phone2phone_map must be in/out of pkg ");
      return -1;
    }
    if (Fetch(resolve, kPhoneMapTag, kInitMap, &phones) != 0 ||
        Fetch(resolve, kPhoneClassTag, kInitMap, &classes) != 0)
      return -1;
    result = ReadMapPair(phones, classes);
  }
  if (result != 0) {
    LogMessage(KDZAE0219W, kInitMap, "Failed to initialize prototype mapping.");
    // prot2class_ may point into ownMap_, so it is reset together with the vector.
    prot2class_ = nullptr;
    ownMap_.clear();
    mapBorrowed_ = false;
    return -1;
  }
  // A single map whose largest byte is 4 gives 5 classes and needs 5 models. An empty map gives 0
  // classes and fails here, since LoadModels demands at least one model.
  if (numClasses_ != numModels()) {
    KEL_TRACE(Logfile::SIG, 1, "    %d classes, but %d models\n", numClasses_, numModels());
    LogMessage(KDZAE0009W, kInitMap, "Bad data in file '%s'.",
               AsFileName(got == 0 ? single.path.c_str() : resolve.FileQ(kPhoneClassTag)));
    return -1;
  }
  return 0;
}

// The file has no header: byte i is the class of prototype i, so its size must equal the prototype
// count.
int SpeechDet::ReadSingleMap(const Bytes& bytes) {
  const int n = labeler_.numProts;
  if (bytes.size != static_cast<std::size_t>(n)) {
    KEL_TRACE(Logfile::SIG, 1,
              "    Prototype to class map has %lld prototypes, but the configuration expects %d.\n",
              static_cast<long long>(bytes.size), n);
    LogMessage(KDZAE0224W, kInitMap, "Invalid data reading prototype to class map.");
    return -1;
  }
  if (bytes.image) {
    // Points straight into the package buffer, so the map is valid only while the resolver keeps
    // it.
    prot2class_ = bytes.data;
    mapBorrowed_ = true;
  } else {
    // The file's bytes end with the caller's Bytes, hence the copy. The pointer is taken after
    // assign, which may move the storage.
    ownMap_.assign(bytes.data, bytes.data + bytes.size);
    prot2class_ = ownMap_.data();
  }
  // Starting at -1 makes an empty map yield 0 classes. Bytes 0, 2, 1, 2 yield 3.
  int most = -1;
  for (int i = 0; i < n; ++i) most = std::max(most, static_cast<int>(prot2class_[i]));
  numClasses_ = most + 1;
  KEL_TRACE(Logfile::SIG, 1, "     prot2class num_classes= %d\n", numClasses_);
  KEL_TRACE(Logfile::SIG, 1, "    FINISHED LOADING prot->class mappings\n");
  return 0;
}

// Joins two tables into one: prototype to phone, and for each class a row of flags saying which
// phones belong to it. The result is a class byte per prototype in ownMap_; a prototype claimed by
// two classes makes the whole map fail.
int SpeechDet::ReadMapPair(const Bytes& phones, const Bytes& classes) {
  const int n = labeler_.numProts;
  Cursor p{phones.data, phones.size};
  int32_t count = 0;
  if (!p.Int(&count) || count != n || !p.Fits(count)) {
    KEL_TRACE(Logfile::SIG, 1,
              "    Prototype to phone map has %d prototypes, but the configuration expects %d.\n",
              count, n);
    LogMessage(KDZAE0224W, kInitMap, "Invalid data reading prototype to class map.");
    return -1;
  }
  // The phone numbers are decoded in place later on, so phones must stay alive until the loop
  // below ends.
  const unsigned char* phone_of = p.p;
  Cursor c{classes.data, classes.size};
  int32_t k = 0;
  // A class needs at least its count.
  if (!c.Int(&k) || k <= 0 || !c.Fits(k)) {
    KEL_TRACE(Logfile::SIG, 1,
              "    Phone to class map has %d prototypes, but the configuration expects %d.\n", k,
              k);
    LogMessage(KDZAE0222W, kInitMap, "Invalid data reading phone to class map.");
    return -1;
  }
  int32_t flags = 0;
  std::vector<const unsigned char*> rows(static_cast<std::size_t>(k));
  for (int j = 0; j < k; ++j) {
    int32_t m = 0;
    const bool read = c.Int(&m);
    // The first row sets the number of flags, and every later row must have the same number.
    if (!read || (j > 0 && m != flags) || m < 0 || !c.Fits(m)) {
      KEL_TRACE(Logfile::SIG, 1,
                "    Phone to class map has %d prototypes, but the configuration expects %d.\n",
                m, j == 0 ? m : flags);
      LogMessage(KDZAE0222W, kInitMap, "Invalid data reading phone to class map.");
      return -1;
    }
    flags = m;
    // Only the start of the row is kept and the cursor is moved by hand, because the flags are
    // tested in place.
    rows[static_cast<std::size_t>(j)] = c.p;
    c.p += 4 * static_cast<std::size_t>(m);
    c.left -= 4 * static_cast<std::size_t>(m);
  }
  // Class 0 is the default: a prototype whose phone lies beyond the flags, or that no class
  // claims, stays there.
  ownMap_.assign(static_cast<std::size_t>(n), 0);
  int overlap = 0;
  for (int i = 0; i < n; ++i) {
    // Flag j + 1 of a class marks phone j.
    const int flag = (LoadI32(phone_of + 4 * static_cast<std::size_t>(i)) & 0xff) + 1;
    // With 8 flags per row the valid indexes are 0 to 7, so phone 7, which looks at flag 8, is
    // skipped. A phone of -1 is masked to 255 and looks at flag 256.
    if (flag >= flags) continue;
    int claims = 0;
    for (int j = 0; j < k; ++j) {
      if ((rows[static_cast<std::size_t>(j)][4 * static_cast<std::size_t>(flag)]) == 0) continue;
      // The first class to claim the prototype is entered; further claims are only counted, to
      // detect the overlap.
      if (++claims == 1) ownMap_[static_cast<std::size_t>(i)] = static_cast<uint8_t>(j);
    }
    if (claims > 1) ++overlap;
  }
  // The map stores a class in one byte, so 256 classes (0 to 255) are the most it can hold.
  if (overlap > 0 || k > 256) {
    KEL_TRACE(Logfile::SIG, 1,
              "    ERROR: Cannot map (prot->class) to multiple classes: count_class_overlap = %d",
              overlap);
    KEL_TRACE(Logfile::SIG, 1,
              "    prot->class must be mutually exclusive mapping, disabled speech detection");
    ownMap_.clear();
    return -1;
  }
  prot2class_ = ownMap_.data();
  numClasses_ = k;
  KEL_TRACE(Logfile::SIG, 1, "   num Classes = %d\n", numClasses_);
  // These sums serve the log alone, so they are skipped when it would not show them.
  if (LoggerP->Enabled(Logfile::SIG, 1)) {
    double total_exp = 0;
    double total_log = 0;
    std::vector<double> per_class(static_cast<std::size_t>(k), 0.0);
    // The labeler may have fewer priors than prototypes; the smaller count keeps both lookups in
    // range.
    const int priors = std::min(n, labeler_.priors.size());
    for (int i = 0; i < priors; ++i) {
      const float prior = labeler_.priors[i];
      // One infinite or undefined prior would spoil the totals.
      if (!std::isfinite(prior)) continue;
      const double e = std::exp(prior / 2.0);
      total_exp += e;
      total_log += prior;
      per_class[ownMap_[static_cast<std::size_t>(i)]] += e;
    }
    KEL_TRACE(Logfile::SIG, 1, "    PRIOR ACCUMULATION: Total exp: %f, Total log %f\n", total_exp,
              total_log);
    for (int j = 0; j < k; ++j)
      KEL_TRACE(Logfile::SIG, 1, "   Class[%d] -> PRIOR ACCUMULATION: %f\n", j,
                per_class[static_cast<std::size_t>(j)]);
  }
  KEL_TRACE(Logfile::SIG, 1, "    FINISHED LOADING prot->phone and phone->class mappings\n");
  return 0;
}

// Collects the values in a local Settings, brings them into agreement with each other and stores
// them in one step. The two FSM paths come from the current stanza as well.
void SpeechDet::set_parameters(Resolve& resolve) {
  Settings s;
  resolve.Parameter("SigPro_SpchDet_Window_Length", s.windowLength, 10, -kMostWindow, kMostWindow);
  resolve.Parameter("SigPro_SpchDet_MinDecision_Time", s.minDecisionTime, 5, -INT_MAX, INT_MAX);
  resolve.Parameter("SigPro_SpchDet_MaxDecision_Time", s.maxDecisionTime, 10, -INT_MAX, INT_MAX);
  resolve.Parameter("SigPro_SpchDet_MinDecision_Threshold", s.minDecisionThreshold, 0.0, -FLT_MAX,
                    FLT_MAX);
  // Must come before the next lookup, which takes this threshold as the starting value for the
  // play threshold.
  if (s.minDecisionThreshold < 0) s.minDecisionThreshold = 0;
  resolve.Parameter("SigPro_SpchDet_PlayMinDecision_Threshold", s.playDecisionThreshold,
                    s.minDecisionThreshold, -FLT_MAX, FLT_MAX);
  resolve.Parameter("SigPro_SpchDet_UseAll_Silence_Classes", s.useAllSilenceClasses, 1, -INT_MAX,
                    INT_MAX);
  resolve.Parameter("SigPro_SpchDet_Normalize_N_prots", s.normalizeNProts, 1, -INT_MAX, INT_MAX);
  resolve.Parameter("SigPro_SpchDet_FSM_Output", s.fsmOutput, 0, -INT_MAX, INT_MAX);
  const char* path = resolve.FileQ("SigPro_SpchDet_FSM_Path");
  if (path != nullptr) s.fsmPath = path;
  const char* vocabulary = resolve.FileQ("SigPro_SpchDet_FSM_Vocabulary");
  if (vocabulary != nullptr) s.fsmVocabulary = vocabulary;
  // Contradictory times switch both off: a minimum of 8 with a maximum of 5 gives 0 and 0, and
  // smoothFrames_ below then becomes 5.
  if (s.maxDecisionTime < s.minDecisionTime) s.maxDecisionTime = s.minDecisionTime = 0;
  // FSM output needs both its directory and its vocabulary; without either it is turned off.
  if (path == nullptr || vocabulary == nullptr) s.fsmOutput = 0;
  // A directory that already exists is fine. Any other failure is only traced and does not stop
  // the set-up.
  if (s.fsmOutput != 0 && ::mkdir(s.fsmPath.c_str(), 0775) != 0 && errno != EEXIST)
    KEL_TRACE(Logfile::SIG, 1, "    SpeechDet: cannot make %s\n", s.fsmPath.c_str());
  settings_ = s;
  // A maximum of 10 gives 10 frames; 0 or a negative value gives 5.
  smoothFrames_ = s.maxDecisionTime > 0 ? s.maxDecisionTime : 5;
  activeThreshold_ = s.minDecisionThreshold;
}

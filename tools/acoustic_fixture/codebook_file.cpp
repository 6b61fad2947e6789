/*
 * Builds the thirteen books from seeded synthetic noise and lays them out as one little-endian
 * image. TrainBooks draws the sample rows, trains a first-stage tree, and trains the second stage
 * on what a search of that tree leaves over. BooksFor keeps each seed's result for the life of the
 * process, and Serialise turns it into bytes. One Noise generator runs through all the training,
 * so adding, dropping or reordering a draw changes what follows it.
 */
#include "acoustic_fixture/codebook_file.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/le_bytes.h"

namespace acoustic_fixture {
namespace {

constexpr int kBooks = 13;
// Indexed together with kDims and in the order TrainBooks returns: fine books and the scalar one
// first, then the coarse. A fine count is groups times entries per group, 32 * 64 = 2048 or 16 *
// 16 = 256. The values come to 56032 int16s, so the file is 16 + 13 * 8 + 112064 = 112184 bytes,
// which kCodebookFileBytes must follow.
constexpr int kEntries[kBooks] = {2048, 2048, 2048, 128, 256, 256, 256, 32, 32, 32, 16, 16, 16};
constexpr int kDims[kBooks] = {12, 6, 6, 1, 11, 5, 6, 12, 6, 6, 11, 5, 6};
constexpr int kTrainingFrames = 8192;
constexpr int kIterations = 6;

// Sample rows stored end to end: the training loops below run under the
// sanitizers in the test builds, where a vector per row costs several times
// the arithmetic.
struct Rows {
  int dim = 0;
  std::vector<float> values;

  Rows() = default;
  Rows(int rows, int d) : dim(d), values(static_cast<std::size_t>(rows) * d, 0.0f) {}
  // A default-made Rows has dim 0, so the test keeps the division defined.
  int size() const { return dim == 0 ? 0 : static_cast<int>(values.size() / dim); }
  float* row(int i) { return values.data() + static_cast<std::size_t>(i) * dim; }
  const float* row(int i) const { return values.data() + static_cast<std::size_t>(i) * dim; }
  // Needs dim set beforehand, and r must not point into this same object, since the insertion may
  // move the storage.
  void push_back(const float* r) { values.insert(values.end(), r, r + dim); }
};

// Own normal draws: std::normal_distribution differs between libraries.
class Noise {
 public:
  explicit Noise(uint64_t seed) : engine_(seed) {}
  // Takes the top 53 bits and divides by 2^53. The added half keeps the result above zero, so the
  // logarithm in Normal stays finite.
  double Uniform() { return (static_cast<double>(engine_() >> 11) + 0.5) / 9007199254740992.0; }
  double Normal() {
    // Box-Muller with the cosine half only. The two draws are separate statements because the
    // order of evaluation inside one expression is not fixed, and swapping them would change the
    // books.
    const double u = Uniform();
    const double v = Uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }

 private:
  std::mt19937_64 engine_;
};

// Squared distance: leaving out the root does not change which centre is nearest.
float Distance(const float* a, const float* b, int dim) {
  float sum = 0;
  for (int k = 0; k < dim; ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
  return sum;
}

// Needs at least one centre. The strict comparison gives a tie to the lower index.
int Nearest(const Rows& centres, const float* x) {
  int best = 0;
  float best_distance = Distance(centres.row(0), x, centres.dim);
  const int k = centres.size();
  for (int c = 1; c < k; ++c) {
    const float d = Distance(centres.row(c), x, centres.dim);
    if (d < best_distance) {
      best_distance = d;
      best = c;
    }
  }
  return best;
}

// Plain k-means seeded from evenly spaced samples; a cluster left empty, or
// missing because there are too few samples, gets a jittered copy of the
// first centre.
Rows KMeans(const Rows& samples, int k, int dim, Noise* noise) {
  Rows centres(k, dim);
  const int n = samples.size();
  for (int c = 0; c < k; ++c) {
    // With 8192 samples and k = 32, centre 1 starts at sample 256. With 3 samples and k = 4 the
    // picks are 0, 0, 1, 2, and the duplicate centre gets no samples in the first round because
    // ties go to the lower index.
    if (n > 0) std::copy_n(samples.row(static_cast<int>(static_cast<std::size_t>(c) * n / k)), dim, centres.row(c));
  }
  std::vector<int> owner(n, 0);
  for (int it = 0; it < kIterations && n > 0; ++it) {
    for (int i = 0; i < n; ++i) owner[i] = Nearest(centres, samples.row(i));
    Rows sums(k, dim);
    std::vector<int> counts(k, 0);
    for (int i = 0; i < n; ++i) {
      ++counts[owner[i]];
      float* sum = sums.row(owner[i]);
      const float* s = samples.row(i);
      for (int j = 0; j < dim; ++j) sum[j] += s[j];
    }
    for (int c = 0; c < k; ++c) {
      // An empty cluster keeps its centre for the next round, which also avoids dividing by zero.
      if (counts[c] == 0) continue;
      float* centre = centres.row(c);
      const float* sum = sums.row(c);
      for (int j = 0; j < dim; ++j) centre[j] = sum[j] / static_cast<float>(counts[c]);
    }
  }
  // Judged by the last assignment, made before the final move of the centres. Without samples
  // every centre is still zero and each one is jittered, the first in place, so the rest spread
  // around its new position.
  std::vector<bool> seen(k, false);
  for (int i = 0; i < n; ++i) seen[owner[i]] = true;
  for (int c = 0; c < k; ++c) {
    if (n > 0 && seen[c]) continue;
    float* centre = centres.row(c);
    const float* first = centres.row(0);
    for (int j = 0; j < dim; ++j) {
      centre[j] = first[j] + static_cast<float>(noise->Normal() * 4.0);
    }
  }
  return centres;
}

int16_t ToShort(float v) {
  // Halves round away from zero. The clamp must come before the cast, as converting an
  // out-of-range float to int16_t is undefined.
  const float r = std::round(v);
  return static_cast<int16_t>(std::clamp(r, -32768.0f, 32767.0f));
}

struct TreeBook {
  std::vector<int16_t> fine;
  std::vector<int16_t> coarse;
};

// Fine entries: k-means into the coarse groups, then each group's samples
// into its fine entries, so that a tree search finds good matches.
TreeBook TrainTree(const Rows& samples, int groups, int per_group, int dim, Noise* noise) {
  const Rows tops = KMeans(samples, groups, dim, noise);
  std::vector<Rows> members(groups);
  // push_back copies dim floats, so the width has to be set before the first row arrives.
  for (auto& m : members) m.dim = dim;
  for (int i = 0; i < samples.size(); ++i) members[Nearest(tops, samples.row(i))].push_back(samples.row(i));
  TreeBook book;
  for (int g = 0; g < groups; ++g) {
    // Returns per_group rows even for a group without samples, so fine entry g * per_group + e
    // belongs to group g. TreeNearest relies on that layout.
    const Rows fine = KMeans(members[g], per_group, dim, noise);
    std::vector<double> mean(dim, 0.0);
    for (int e = 0; e < fine.size(); ++e) {
      const float* row = fine.row(e);
      for (int j = 0; j < dim; ++j) {
        const int16_t v = ToShort(row[j]);
        book.fine.push_back(v);
        // Sums the rounded values, so the coarse entry is the mean of the stored fine entries and
        // not the centre in tops.
        mean[j] += v;
      }
    }
    for (int j = 0; j < dim; ++j) book.coarse.push_back(ToShort(static_cast<float>(mean[j] / per_group)));
  }
  return book;
}

// Nearest fine entry through the coarse book, as the codec searches.
int TreeNearest(const TreeBook& book, int groups, int per_group, int dim, const float* x) {
  auto nearest = [&](const std::vector<int16_t>& values, int first, int count) {
    int best = first;
    // This is 2^32; if no entry is closer than that, the first of the range is returned.
    float best_distance = 4294967296.0f;
    for (int e = first; e < first + count; ++e) {
      float d = 0;
      for (int j = 0; j < dim; ++j) {
        const float diff = x[j] - values[static_cast<std::size_t>(e) * dim + j];
        d += diff * diff;
      }
      if (d < best_distance) {
        best_distance = d;
        best = e;
      }
    }
    return best;
  };
  // The result indexes the whole fine book: coarse entry 3 with 64 per group searches entries 192
  // to 255. A closer entry in another group is not found.
  const int c = nearest(book.coarse, 0, groups);
  return nearest(book.fine, c * per_group, per_group);
}

// Cuts columns, not rows: every row is kept, narrowed to count values from first on.
Rows Slice(const Rows& rows, int first, int count) {
  Rows out(rows.size(), count);
  for (int i = 0; i < rows.size(); ++i) std::copy_n(rows.row(i) + first, count, out.row(i));
  return out;
}

// Second-stage training rows: what the first stage leaves of each sample.
Rows StageResiduals(const Rows& samples, const TreeBook& book, int groups, int per_group, int dim) {
  Rows out(samples.size(), dim);
  for (int i = 0; i < samples.size(); ++i) {
    const float* s = samples.row(i);
    // Uses the tree search and not an exhaustive one, so the second stage trains on the errors
    // this search really leaves.
    const int e = TreeNearest(book, groups, per_group, dim, s);
    float* r = out.row(i);
    for (int j = 0; j < dim; ++j) r[j] = s[j] - book.fine[static_cast<std::size_t>(e) * dim + j];
  }
  return out;
}

using Books = std::vector<std::vector<int16_t>>;

Books TrainBooks(uint64_t seed) {
  Noise noise(seed);
  // Frame-to-frame cepstral residuals: spread falling with the coefficient,
  // and a shared loudness swing between neighbouring coefficients.
  Rows residuals(kTrainingFrames, 24);
  for (int i = 0; i < kTrainingFrames; ++i) {
    float* r = residuals.row(i);
    const double swing = noise.Normal() * 60.0;
    for (int k = 0; k < 24; ++k) {
      // The spread is 600 for coefficient 0 and about 115 for coefficient 12 (600 / 5.2). The
      // frame's one swing adds a part that shrinks from 60 to about 4.6 over the same span.
      r[k] = static_cast<float>(noise.Normal() * 600.0 / (1.0 + 0.35 * k) + swing / (1.0 + k));
    }
  }
  const TreeBook c1 = TrainTree(Slice(residuals, 0, 12), 32, 64, 12, &noise);
  const Rows e = StageResiduals(Slice(residuals, 0, 12), c1, 32, 64, 12);
  const TreeBook c2 = TrainTree(Slice(e, 0, 6), 32, 64, 6, &noise);
  const TreeBook c3 = TrainTree(Slice(e, 6, 6), 32, 64, 6, &noise);
  const TreeBook c4 = TrainTree(Slice(residuals, 12, 11), 16, 16, 11, &noise);
  const Rows f = StageResiduals(Slice(residuals, 12, 11), c4, 16, 16, 11);
  const TreeBook c5 = TrainTree(Slice(f, 0, 5), 16, 16, 5, &noise);
  const TreeBook c6 = TrainTree(Slice(f, 5, 6), 16, 16, 6, &noise);

  // Scalar book: 128 quantiles of the last coefficient's residual (the
  // 13-dimensional codec's), made strictly ascending.
  std::vector<float> last;
  for (int i = 0; i < kTrainingFrames; ++i) last.push_back(residuals.row(i)[12]);
  std::sort(last.begin(), last.end());
  std::vector<int16_t> s(128);
  for (int i = 0; i < 128; ++i) {
    // Takes the middle of each of 128 equal parts: with 8192 sorted values, index 32 for i = 0 and
    // 8160 for i = 127.
    s[i] = ToShort(last[(static_cast<std::size_t>(2 * i + 1) * last.size()) / 256]);
    // Compares with the already raised neighbour, so a run of 10, 10, 10 becomes 10, 11, 12.
    if (i > 0 && s[i] <= s[i - 1]) s[i] = static_cast<int16_t>(s[i - 1] + 1);
  }
  return {c1.fine, c2.fine, c3.fine, s, c4.fine, c5.fine, c6.fine,
          c1.coarse, c2.coarse, c3.coarse, c4.coarse, c5.coarse, c6.coarse};
}

// Training is the slow part, and tests ask for the same seed's books several
// times in one process.
Books BooksFor(uint64_t seed) {
  static std::mutex mutex;
  static std::map<uint64_t, Books> trained;
  // Held during training too, so a second caller with the same seed waits for the books and does
  // not train them again. The returned copy is made before the lock is released.
  std::lock_guard<std::mutex> lock(mutex);
  auto it = trained.find(seed);
  if (it == trained.end()) it = trained.emplace(seed, TrainBooks(seed)).first;
  return it->second;
}

std::string Serialise(const Books& books, int changed_book,
                      uint32_t changed_entries) {
  std::string bytes;
  for (int i = 0; i < 3; ++i) AppendLe32(&bytes, 0);
  AppendLe32(&bytes, kBooks);
  for (int b = 0; b < kBooks; ++b) {
    // Only the stated count changes; the values below are written in full. A changed_book of -1
    // matches no book.
    AppendLe32(&bytes, b == changed_book ? changed_entries : static_cast<uint32_t>(kEntries[b]));
    AppendLe32(&bytes, static_cast<uint32_t>(kDims[b]));
    for (const int16_t v : books[b]) {
      // Going through the unsigned type makes the shift give the plain high byte: -2 is 0xfffe,
      // written as fe ff.
      const auto u = static_cast<uint16_t>(v);
      bytes.push_back(static_cast<char>(u & 0xff));
      bytes.push_back(static_cast<char>(u >> 8));
    }
  }
  return bytes;
}

}  // namespace

std::string CodebookBytes(uint64_t seed) { return Serialise(BooksFor(seed), -1, 0); }

std::string CodebookBytesWithEntries(int book, uint32_t entries, uint64_t seed) {
  return Serialise(BooksFor(seed), book, entries);
}

bool WriteCodebook(const std::string& path, uint64_t seed) {
  return WriteFileAtomic(path, CodebookBytes(seed));
}

}  // namespace acoustic_fixture

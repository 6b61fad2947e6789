/*
 * Sets up a trigram language model from the files and parameters that a Resolve names.
 * Define_Static drives it: it reads the order, opens the n-gram files, loads the class map, the
 * within-class scores and the lambda records, and then looks for a boundary word. The sequence
 * matters, because the within-class step edits class_map_ and the boundary step reads ngrams_,
 * class_map_ and lambdas_. A loader that returns false makes Define_Static return 3. Probabilities
 * become 16-bit scores of 256 * log10 p. An order of 0 needs no files and stops after the uniform
 * score.
 */
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/resolve.h"
#include "lm/lm_list.h"
#include "lm/lm_models.h"
#include "lm/lm_trigram.h"
#include "lm/lm_weight.h"
#include "lm/ngram_file_layout.h"

namespace {

constexpr const char* kTrigramRoutine = "LM_Trigram::Define_Static";
// Two 2-byte keys and four 2-byte weights: 2 * 2 + 4 * 2 = 12.
constexpr int kLambdaBytes = 12;
constexpr uint16_t kClass16Transparent = 0xffff;

std::unique_ptr<LM_Base> MakeTrigram(int) { return std::make_unique<LM_Trigram>(); }

// A file tag's contents copied out of the resolver's buffer, which goes
// back at once. Missing: false with loaded false; a failed load: false.
struct Loaded {
  bool present = false;
  std::string path;
  std::vector<unsigned char> bytes;
  int count = 0;
};

// The path and the bytes are both copied before Delete, so out owns what it holds. Callers read
// present after a false return: false lets them fall back to another file, true means the file was
// there but could not be loaded.
bool Load(Resolve* resolve, const char* tag, int itemSize, bool optional, Loaded* out) {
  const void* buffer = nullptr;
  int count = 0;
  const char* path = resolve->File(tag, itemSize, buffer, count, optional);
  if (path == nullptr) {
    out->present = buffer == Resolve::InvalidBuffer();
    return false;
  }
  out->present = true;
  out->path = path;
  out->count = count;
  const auto* p = static_cast<const unsigned char*>(buffer);
  if (count > 0 && p != nullptr) out->bytes.assign(p, p + static_cast<size_t>(count) * itemSize);
  resolve->Delete(buffer, nullptr);
  return true;
}

bool EndsInBracket(const std::string& s) { return !s.empty() && s.back() == ']'; }

}  // namespace

void RegisterTrigram() { RegisterLmConstructor(kLmTrigram, MakeTrigram); }

// Scores are steps of 1/256 in log10. For p up to 1, taking off 0.5 before truncating rounds to
// the nearest step: 0.05 gives -333.06, then -333.56, then -333, while 1.0 gives 0. Results beyond
// 16 bits are clamped.
int16_t TrigramProbScore(double p) {
  // The negated test also catches NaN, which would fail a plain p <= 0.
  if (!(p > 0.0)) return kNoScore;
  const double v = std::trunc(256.0 * std::log10(p) - 0.5);
  if (v < -32768.0) return -32768;
  if (v > 32767.0) return 32767;
  return static_cast<int16_t>(v);
}

LM_Trigram::LM_Trigram() : records_table_(kInitialRecords) {
  type_ = kLmTrigram;
  records_ = kInitialRecords;
}

// This body runs before the members are destroyed, so index_ and data_ still exist while the
// handle opened over them is closed.
LM_Trigram::~LM_Trigram() { lmclng(ngrams_); }

// A word outside the map gets class 0, which In_Vocab reports as not in the vocabulary. The result
// can carry the kNotHistory mark, so code that needs the bare class masks it with kClassBits, as
// WordScore does.
int LM_Trigram::Classnum(int word) const {
  return word >= 0 && word < static_cast<int>(class_map_.size()) ? class_map_[word] : 0;
}

int LM_Trigram::In_Vocab(int word) { return Classnum(word) != 0 ? 1 : 0; }

void LM_Trigram::Set_Global(int word) { global_class_ = Classnum(word); }

// Finds the first record not below the pair, so a record also serves the missing pairs before it.
// With records (0,5), (0,20), (3,1), the pair (0,9) gets (0,20), while (0,30) and (2,7) both get
// (3,1). The table must already be in key order; LoadLambdas keeps the order of the file.
const LmLambdaRecord* LM_Trigram::Lambdas(unsigned short key1, unsigned short key2) const {
  if (lambdas_.empty()) return nullptr;
  // The table is sorted; a pair above every record gets the last one.
  size_t i = 0;
  // Stopping at the last index keeps both scans inside the table.
  const size_t last = lambdas_.size() - 1;
  while (i < last && lambdas_[i].key1 < key1) ++i;
  while (i < last && lambdas_[i].key1 == key1 && lambdas_[i].key2 < key2) ++i;
  const LmLambdaRecord* r = &lambdas_[i];
  KEL_TRACE(Logfile::LM, 3, "lambdas: %u %u => %u %u - %f %f %f %f\n", unsigned{key1},
            unsigned{key2}, unsigned{r->key1}, unsigned{r->key2}, r->weights[0] / 256.0,
            r->weights[1] / 256.0, r->weights[2] / 256.0, r->weights[3] / 256.0);
  return r;
}

bool LM_Trigram::LoadNgrams(Resolve* resolve) {
  Loaded index;
  if (!Load(resolve, "LM-nGram-Index", 1, false, &index)) return false;
  index_ = std::move(index.bytes);
  std::string dataPath;
  // An index path ending in ']' makes the data part load into memory as well. Otherwise only its
  // file name is resolved, and lmopng gets a null data pointer with size 0.
  if (EndsInBracket(index.path)) {
    Loaded data;
    if (!Load(resolve, "LM-nGram-Data", 1, false, &data)) return false;
    data_ = std::move(data.bytes);
    dataPath = data.path;
  } else {
    const char* p = resolve->File("LM-nGram-Data");
    if (p == nullptr) return false;
    dataPath = p;
  }
  ngrams_ = lmopng(index.path.c_str(), index_.data(), static_cast<int>(index_.size()),
                   dataPath.c_str(), data_.empty() ? nullptr : data_.data(),
                   static_cast<int>(data_.size()), nullptr, LoggerP);
  if (ngrams_ == nullptr) return false;
  KEL_TRACE(Logfile::ENG, 2, "    %-23s = %d\n", "LM version", ngrams_->version);
  // Layouts after the packed one are unknown: their blocks would be guesses.
  if (ngrams_->version <= 2 || ngrams_->version > ngram_layout::kPackedVersion) {
    // ngrams_ stays set on this refusal, so the destructor still closes it.
    LogMessage(KDZAE0101W, kTrigramRoutine, "Invalid language model version %d specified in file '%s'.",
               ngrams_->version, AsFileName(index.path.c_str()));
    return false;
  }
  return true;
}

// Prefers the 4-byte map and falls back to the 2-byte one. Either way class_map_ ends up indexed
// by word number with 32-bit entries, which leaves room for marks beside the class.
bool LM_Trigram::LoadClassMap(Resolve* resolve) {
  Loaded wide;
  if (Load(resolve, "LM-ClassL-of-Word", 4, true, &wide)) {
    if (wide.count <= 0) {
      KEL_TRACE(Logfile::ENG, 1, "\t?? LM-ClassL-of-Word file empty or incomplete ??\n");
      return false;
    }
    class_map_.resize(wide.count);
    for (int i = 0; i < wide.count; ++i) class_map_[i] = ngram_layout::LoadI32(&wide.bytes[4 * i]);
    return true;
  }
  // The wide map exists but failed to load; falling back here would hide that error.
  if (wide.present) return false;
  Loaded narrow;
  if (!Load(resolve, "LM-Class-of-Word", 2, false, &narrow)) return false;
  class_map_.resize(narrow.count);
  for (int i = 0; i < narrow.count; ++i) {
    const uint16_t v = ngram_layout::LoadLe16(&narrow.bytes[2 * i]);
    // The 16-bit transparent value has to be widened to kTransparent, or it would read as ordinary
    // class 65535.
    class_map_[i] = v == kClass16Transparent ? kTransparent : v;
  }
  return true;
}

// Fills within_ in one of two ways, and the two counts tell WordScore which one holds. With
// per-word scores, in_class_count_ is the word count and class_size_count_ stays 1, so class 0
// alone takes the class branch. With class sizes, in_class_count_ is 0 and within_ is indexed by
// class. Needs class_map_ loaded first.
bool LM_Trigram::LoadWithinClass(Resolve* resolve) {
  class_size_count_ = 1;
  Loaded inClass;
  if (Load(resolve, "LM-InClass-Probs", 2, true, &inClass)) {
    if (inClass.count <= 0) {
      KEL_TRACE(Logfile::ENG, 1, "\t?? LM-InClass-Probs file empty or incomplete ??\n");
      return false;
    }
    in_class_count_ = inClass.count;
    within_.resize(inClass.count);
    for (int i = 0; i < inClass.count; ++i) within_[i] = ngram_layout::LoadI16(&inClass.bytes[2 * i]);
    return true;
  }
  if (inClass.present) return false;
  in_class_count_ = 0;
  Loaded sizes;
  if (!Load(resolve, "LM-Class-Size", 2, false, &sizes)) return false;
  class_size_count_ = sizes.count;
  within_.assign(sizes.count, 0);
  std::vector<char> hidden(sizes.count, 0);
  bool anyHidden = false;
  // Slot 0 keeps its 0, since WordScore uses out_of_vocab_ for class 0.
  for (int i = 1; i < sizes.count; ++i) {
    // The sign is a mark and the magnitude is the size. Both 8 and -8 give 1/8, a score of -231,
    // but -8 also marks the class's words kNotHistory.
    int s = ngram_layout::LoadI16(&sizes.bytes[2 * i]);
    if (s < 0) {
      s = -s;
      hidden[i] = 1;
      anyHidden = true;
    }
    // A size of 0 would divide by zero, so that class gets kNoScore.
    within_[i] = s > 0 ? TrigramProbScore(1.0 / s) : kNoScore;
  }
  // One pass over the map marks the words of every negative-size class.
  if (anyHidden) {
    for (int32_t& c : class_map_) {
      if (c >= 1 && c < sizes.count && hidden[c] != 0) c |= kNotHistory;
    }
  }
  return true;
}

// Each record is decoded field by field from its 12 bytes. WordScore and Lookup apply the weights
// in this order: uniform, unigram, successor list, trigram list.
bool LM_Trigram::LoadLambdas(Resolve* resolve) {
  Loaded table;
  if (!Load(resolve, "LM-Lambdas", kLambdaBytes, false, &table)) return false;
  // Nothing to answer a search with: refuse rather than hand out no record.
  if (table.count <= 0) return false;
  lambdas_.resize(table.count);
  for (int i = 0; i < table.count; ++i) {
    const unsigned char* p = &table.bytes[static_cast<size_t>(i) * kLambdaBytes];
    LmLambdaRecord& r = lambdas_[i];
    r.key1 = ngram_layout::LoadLe16(p);
    r.key2 = ngram_layout::LoadLe16(p + 2);
    for (int w = 0; w < 4; ++w) r.weights[w] = ngram_layout::LoadI16(p + 4 + 2 * w);
  }
  return true;
}

// A sentence boundary (kind 1) is tried first, a command boundary (kind -1) only if the first is
// not positive. With neither set, the model goes without a boundary and this still succeeds.
bool LM_Trigram::SetBoundary(LM_List* list, Resolve* resolve) {
  boundary_kind_ = 0;
  boundary_class_ = 0;
  int d = -1;
  int kind = 0;
  resolve->Parameter("LM Sentence Boundary Number", d, -1, -2147483647, 2147483647);
  if (d > 0) {
    kind = 1;
  } else {
    resolve->Parameter("LM Command Boundary Number", d, -1, -2147483647, 2147483647);
    if (d > 0) kind = -1;
  }
  if (d <= 0) return true;
  const int w = static_cast<int>(class_map_.size());
  // The parameter names a class, but the list wants a word, so the search takes the first word
  // mapped to that class. Word 0 is left out.
  int b = 1;
  while (b < w && class_map_[b] != d) ++b;
  if (b >= w) {
    KEL_TRACE(Logfile::ENG, 1, " >> LM Boundary Word %d is not in active vocab!\n", d);
    LogMessage(KDZAE0102W, kTrigramRoutine,
               "Language model boundary word %d is not in active vocabulary '%s'.", d,
               AsFileName(resolve->FileName()));
    // The mixture's boundary word stays as it was: there is no word to name.
    return kind == 1;
  }
  boundary_kind_ = kind;
  boundary_class_ = d;
  // Prepares the history record for a start at the boundary: the successors of class d, and the
  // lambda record for key1 0. Resetting boundary_ first leaves its trigram list empty. LoadLambdas
  // must have run.
  const NgramBlock block = ngrams_->OpenBlock(d);
  boundary_ = lmadrs{};
  boundary_.successors = block.successors;
  boundary_.lambda = Lambdas(0, block.lambdaKey);
  // A boundary word already set in the list is kept, so the first model to supply one wins.
  if (list != nullptr && list->Sent_Bndy() == 0) list->Set_Sent_Bndy(b);
  return true;
}

int LM_Trigram::Define_Static(LM_List* list, int vocabularySize, Resolve* resolve, const char*) {
  if (resolve == nullptr) return 3;
  const char* model = nullptr;
  resolve->Parameter("LM-Model", model, "3-gram");
  // Takes a single digit followed by "-gram"; any other text leaves order_ unchanged.
  if (model != nullptr && model[0] >= '0' && model[0] <= '9' && std::strcmp(model + 1, "-gram") == 0)
    order_ = model[0];
  resolve->Parameter("LM Effective Size", mass_, 0, -2147483647, 2147483647);
  if (order_ == '0') {
    // With no effective size given, the vocabulary size is used: 20000 words give a uniform score
    // of -1101.
    const int n = mass_ > 0 ? mass_ : vocabularySize;
    uniform_ = n > 0 ? TrigramProbScore(1.0 / n) : kNoScore;
    return 0;
  }
  if (!LoadNgrams(resolve)) return 3;
  classes_ = ngrams_->classCount;
  int nonZero = 0;
  for (int c = 0; c < classes_; ++c) {
    if (ngrams_->UnigramScore(c) != ngram_layout::kLogZero) ++nonZero;
  }
  KEL_TRACE(Logfile::ENG, 2, "    Number of non-zero classes\t%d\n", nonZero);
  // Here the uniform share is spread over the classes with a non-zero unigram, even when mass_ was
  // set by parameter.
  uniform_ = nonZero > 0 ? TrigramProbScore(1.0 / nonZero) : kNoScore;
  if (mass_ == 0) mass_ = nonZero;
  if (!LoadClassMap(resolve) || !LoadWithinClass(resolve)) return 3;
  float outOfVocab = 0.05f;
  float transparent = 0.01f;
  resolve->Parameter("LM Out of Vocab Fraction", outOfVocab, 0.05, -DBL_MAX, DBL_MAX);
  resolve->Parameter("LM Transparent Word Prob", transparent, 0.01, -DBL_MAX, DBL_MAX);
  out_of_vocab_ = TrigramProbScore(outOfVocab);
  transparent_ = TrigramProbScore(transparent);
  if (!LoadLambdas(resolve)) return 3;
  if (!SetBoundary(list, resolve)) return 3;
  resolve->Parameter("LM Global Context", global_context_, 0, -2147483647, 2147483647);
  // Starts at the boundary class, or 0 without one, until Set_Global replaces it.
  global_class_ = boundary_class_;
  if (resolve->Lookup("LM-Class-Maps") != nullptr)
    LogMessage(KDZAE0407W, kTrigramRoutine, "LM-Class-Maps is no longer supported.");
  return 0;
}

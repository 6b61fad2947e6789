#pragma once

#include <cstdint>
#include <vector>

#include "lm/lm_base.h"
#include "lm/ngram_file.h"

class LmVocabulary;

// One interpolation weight record: the key pair it answers and the four
// weights (scores) of the uniform, unigram, bigram and trigram terms.
struct LmLambdaRecord {
  uint16_t key1 = 0;
  uint16_t key2 = 0;
  int16_t weights[4] = {0, 0, 0, 0};
};

// Context of one search path: the lists of its history, the weights they
// pick and the path whose record it shares.
struct lmadrs {
  NgramList successors;
  NgramList trigrams;
  const LmLambdaRecord* lambda = nullptr;
  int32_t like = kNoLikePath;  // upper 16 bits all ones: fetched nested
  int32_t c2 = 0;
  int32_t c1 = 0;
  int32_t done = 0;
};

// Class trigram: a word's score is the interpolation of uniform, class
// unigram, bigram and trigram probabilities of its class after the two
// history classes, times its probability within the class. The statistics
// stay in the mapped n-gram file; the class tables are copied at definition.
class LM_Trigram final : public LM_Base {
 public:
  static constexpr int32_t kClassBits = 0xfffff;
  static constexpr int32_t kNotHistory = 0x100000;
  static constexpr int32_t kTransparent = 0x1fffff;
  static constexpr int32_t kNoClass = 0x7fffffff;  // history cut by the order
  static constexpr int kInitialRecords = 15;

  LM_Trigram();
  ~LM_Trigram() override;

  int Define_Static(LM_List* list, int vocabularySize, Resolve* resolve,
                    const char* name) override;
  int Fetch(LM_List* list, pathx* paths, int first, int nested) override;
  int Lookup(LM_List* list, int vocabulary, short path, int count, int* words, short weight,
             short* scores) override;
  int In_Vocab(int word) override;
  short Complete(sel* selection) override;
  void Set_Global(int word) override;

  int Classnum(int word) const;
  const LmLambdaRecord* Lambdas(unsigned short key1, unsigned short key2) const;
  // History classes of the path ending in selection; 1 found, 0 none (the
  // record then holds the classes of an empty history).
  int Context(sel* selection, lmadrs* record, int* nested);

  // What tests and traces read.
  char Order() const { return order_; }
  int ClassCount() const { return classes_; }
  int WordCount() const { return static_cast<int>(class_map_.size()); }
  int BoundaryKind() const { return boundary_kind_; }
  int BoundaryClass() const { return boundary_class_; }
  int GlobalClass() const { return global_class_; }
  short TransparentScore() const { return transparent_; }
  short OutOfVocabScore() const { return out_of_vocab_; }
  int MassValue() const { return mass_; }
  // Within-class score of class (class sizes) or word (in-class scores).
  const std::vector<int16_t>& WithinClass() const { return within_; }
  const lmadrs* Record(int path) const {
    return path >= 0 && path < static_cast<int>(records_table_.size()) ? &records_table_[path]
                                                                       : nullptr;
  }
  LMOPNG* Ngrams() const { return ngrams_; }

 private:
  bool LoadNgrams(Resolve* resolve);
  bool LoadClassMap(Resolve* resolve);
  bool LoadWithinClass(Resolve* resolve);
  bool LoadLambdas(Resolve* resolve);
  bool SetBoundary(LM_List* list, Resolve* resolve);
  void Grow(int count);
  void FinishClasses(lmadrs* record, int found, int c1, int c2) const;
  void ShareNoSuccessors(int i, int end, int like);
  void FetchSameLast(int i, int end, const NgramBlock& block, int& no_trigrams);
  void TraceFetch(int begin, int end, int nested) const;
  short WordScore(const lmadrs& r, short p0, int u, bool trace) const;

  char order_ = '3';
  int32_t classes_ = 0;
  std::vector<int32_t> class_map_;
  LMOPNG* ngrams_ = nullptr;
  std::vector<unsigned char> index_;  // index file, kept for the handle
  std::vector<unsigned char> data_;   // data taken from a package
  std::vector<LmLambdaRecord> lambdas_;
  int32_t boundary_kind_ = 0;
  int32_t boundary_class_ = 0;
  lmadrs boundary_;
  int32_t class_size_count_ = 1;
  int32_t in_class_count_ = 0;
  std::vector<int16_t> within_;
  int16_t transparent_ = 0;
  int16_t out_of_vocab_ = 0;
  std::vector<lmadrs> records_table_;
  int32_t global_context_ = 0;
  int32_t global_class_ = 0;
};

// Score of a probability: 256 log10 p - 0.5 truncated toward zero (held in
// 16 bits), kNoScore when p is not positive.
int16_t TrigramProbScore(double p);

// Registers the trigram in the model constructor table.
void RegisterTrigram();

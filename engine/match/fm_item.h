#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/morvind.h"

class BaseformView;
class PackageReader;
class PhoneTranslatorView;
class Resolve;

// One vocabulary's fast-match tree: a prefix tree over the lexemes' phone
// strings, flat in depth-first order (node words: match/fm_item_layout.h),
// and a bit set of the active leaves. Trees come from an FM Tree file, a
// package's "fmc" entry, the lexemes' baseforms, or merging other trees.
class FM_Item : public Morvind {
 public:
  // Define_Vocab results.
  static constexpr int kReady = 0;
  static constexpr int kBadFile = 7;      // open, read, check or convert failed; or a package v1
  static constexpr int kBadPhone = 8;     // a baseform holds an invalid phone
  static constexpr int kNoMemory = 9;
  static constexpr int kNoEntry = 10;     // no "fmc" in the package
  static constexpr int kNoMarker = 11;    // the word 1 after the header is missing
  static constexpr int kNoPackage = -1;
  // ReadImage: a version-1 image, to be built from baseforms instead.
  static constexpr int kOldFormat = 1;

  enum Kind : int32_t { kEmpty = 0, kRead = 1, kBuilt = 2 };
  enum HeaderWord : int { kLexemes = 0, kNodes, kPhoneCount, kSilencePhone, kAcceptorBoundary, kUnused, kVersion };
  static constexpr int kHeaderWords = 7;
  static constexpr int kNameSize = 32;

  FM_Item(int vocabulary, const char* name);
  ~FM_Item() override;
  FM_Item(const FM_Item&) = delete;
  FM_Item& operator=(const FM_Item&) = delete;

  // Reads the file of the tag "FM-Control"; a version-1 file is built from
  // baseforms[0, lexemes) instead.
  int Define_Vocab(Resolve* resolve, int lexemes, const int* baseforms, BaseformView* cloud,
                   PhoneTranslatorView* translator);
  // Takes the tree from the package's "fmc" entry.
  int Define_Vocab(const PackageReader* package, PhoneTranslatorView* translator);
  // Builds the tree of lexemes base .. base + count - 1 from their baseform ids.
  int Define_Vocab(int count, const int* baseforms, int base, BaseformView* cloud,
                   PhoneTranslatorView* translator);
  // The tree of an FM Tree file's bytes, checked (against the translator's
  // phone set when one is given); kReady, kOldFormat or kBadFile (the
  // caller reports). Silence words are left to the caller.
  int ReadImage(const unsigned char* bytes, std::size_t size, const PhoneTranslatorView* translator = nullptr);

  // The baseform's phones as bytes, boundary phones dropped, at most 62;
  // their count, 0 for none, -1 for an invalid phone. phones holds 256.
  int getPhones(int baseform, uint8_t* phones, BaseformView* cloud, const PhoneTranslatorView* translator);
  void getSilence(const PhoneTranslatorView* translator);

  // Switches to selectable leaves; wordOfLexeme holds a word number for
  // each of count lexemes. Lexemes beyond count stay unselectable.
  void initActive(const int* wordOfLexeme, int count);
  void setActive(int lexeme);
  void setInactive(int lexeme);
  void resetLexemes(int start, int removed, int inserted);

  void Init_Merge(int slots, const PhoneTranslatorView* translator);
  // 0, or -1 when every merge slot is used.
  int Merge_Tree(const FM_Item* other, int vocabulary, const PhoneTranslatorView* translator);
  void Convert_StateZero_Lex(int& lexeme, int& vocabulary) const;

  void freeTree();
  void Move_Vocab(int vocabulary) { vocab = vocabulary; }
  int badBsf() const { return bad_baseform; }

  // Fields the search reads.
  int32_t kind = kEmpty;
  int32_t header[kHeaderWords] = {};
  int32_t* nodes = nullptr;     // nodes[-1] == 1, nodes[node count] == 0
  uint32_t* active = nullptr;   // bits -1 .. node count
  int32_t* first_lexeme = nullptr;  // per word, one more than the words
  int32_t silence_words = 0;
  int32_t silence_lexemes[2] = {};
  char name[kNameSize + 1] = {};
  int32_t* lexeme_position = nullptr;  // previous leaf of each lexeme
  int32_t complete = 0;
  int32_t bad_baseform = 0;
  int32_t vocab = 0;
  int32_t nodes_saved = 0;
  int32_t merge_slots = 0;
  int32_t* merge_offsets = nullptr;  // merge_slots + 1 entries
  int32_t parts_merged = 0;
  int32_t* merged_vocabs = nullptr;
  const unsigned char* package_entry = nullptr;

  int32_t lexeme_count() const { return header[kLexemes]; }
  int32_t node_count() const { return header[kNodes]; }

 private:
  struct Word {
    std::string phones;  // phone numbers as bytes
    int32_t lexeme;
    int32_t position = 0;  // of the leaf, in the tree it came from
  };

  // Fresh node array and bit set for n nodes (boundary words placed, bits 0).
  void Allocate(int32_t n);
  // Sets every leaf's own bit, bit -1 and bit n.
  void AllActive();
  // Lays sorted words out as nodes (a root stops growing at the builder's
  // or the merge's cut); returns the last position written before words[split].
  int32_t LayOut(const std::vector<Word>& words, bool merge_cut, std::size_t split = 0);
  void SetAcceptorBoundary(const PhoneTranslatorView* translator);
  // Takes n node words that start at bytes (the word 1 just before them);
  // in place when allowed and aligned, else copied. Checks the tree.
  int TakeNodes(const unsigned char* bytes, std::size_t available, bool in_place,
                const PhoneTranslatorView* translator);
  // Load checks of a tree from outside; false for a bad tree. Phones and
  // the silence phone must lie in the header's phone set and in the
  // translator's, when there is one.
  bool CheckTree(const PhoneTranslatorView* translator) const;
  int ReadFile(const char* path);
  int FailRead(const char* what, const char* path);
  // Leaves in node order with their phone paths; active_only takes only
  // leaves whose bit before is set.
  std::vector<Word> Words(bool active_only) const;

  std::unique_ptr<int32_t[]> node_store_;
  std::unique_ptr<uint32_t[]> bit_store_;
  std::vector<int32_t> first_lexeme_;
  std::vector<int32_t> lexeme_position_;
  std::vector<int32_t> offsets_;
  std::vector<int32_t> vocabs_;
};

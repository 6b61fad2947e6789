#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/growable_array.h"
#include "foundation/morvind.h"
#include "protocol/word_records.h"
#include "server/string_pool.h"

class TagMap;
struct sel;

// The alternates file of an utterance, one text line per record, newline
// ended, in delivery (so time) order. Frames and scores in decimal:
//
//   phrase line (one N-best alternative of text words):
//     "-99 <end> <n>" then per word " <start> <text> [<soundslike>] <score>",
//     with " -<previous end>" before a word that does not start where the
//     previous one ended; the last word ends at <end>.
//   word-alternates line (words found between two search stacks):
//     "<start> <end> <count>" then per word " <text> [<soundslike>] <score>".
//
// A text is the spelling after the word's flags (low 16 bits, when not 0)
// written one byte per hex digit, least significant first, as 0x10 + digit;
// texts are quoted with ~ when empty, starting with ~ or holding a blank
// (inner ~ doubled). A sounds-like text appears only when it differs from
// the spelling.

// Where save_alt_words takes the N-best alternatives from: the N-best
// store, or a source tests install.
class AltPhraseSource {
 public:
  virtual ~AltPhraseSource() = default;
  // The next alternative: its sels, last word first, its word count and
  // phrase score; null after the last.
  virtual sel** NextAlternative(int& n, short& score) = 0;
  // Back to before the first alternative.
  virtual void RewindAlternatives() = 0;
};

// Installs the source (null: the N-best store's alternatives, the default);
// returns the previous one. The caller keeps ownership.
AltPhraseSource* InstallAltPhraseSource(AltPhraseSource* source);

// Appends the delivery's lines to dc_files.altwd_file (nothing when it is
// not open): the N-best alternatives, then the alternative words between the
// stacks within DC-altword-fuzziness of the boundaries of the firm words
// words[0 .. nfirm-1] (oldest first), and flushes the file.
void save_alt_words(int nfirm, sel** words);

// One word read back from the file. Texts point into the map's string pool.
struct altWord {
  const char* spelling;
  const char* soundslike;  // or null
  int32_t score;
  uint32_t flags;
  int32_t start;
  int32_t end;
  uint32_t hash;  // of the spelling, to compare glued phrases quickly
};

// A phrase: read from a phrase line, made for a silence gap, or glued.
struct altphrase {
  static constexpr int kMaxWords = 20;
  altWord words[kMaxWords];
  int32_t count;
  int32_t score;
};

// Reads an utterance's alternates file back for a range of frames and
// builds the alternative phrases of the words queried. One object serves
// every query; its outputs are reused and valid until the next Get_List.
class AltMap : public Morvind {
 public:
  static constexpr int kResults = 16;
  static constexpr int kOutPhrases = 16;
  static constexpr int kOutWords = 340;
  static constexpr int kOutIndices = 18;
  static constexpr int kDecodedWords = 20;
  static constexpr int kRetrievalCap = 32000;
  static constexpr int32_t kPhraseBonus = 10000;
  // Gluing also stops after this many nodes: chains that end outside the
  // range cost work without counting as retrievals.
  static constexpr int kNodeCap = kRetrievalCap * altphrase::kMaxWords;
  static constexpr const char* kSilenceText = "<SILENCE>";

  // A node of the gluing search: a word and the chain back to its root.
  struct AltNode {
    altWord* word;
    AltNode* parent;
    AltNode* next;     // below it on the node stack
    int32_t children;
    int32_t nwords;    // real words from here to the root
    // Copies of the word's fields: retrieval walks chains of nodes only.
    int32_t start;
    int32_t end;
    int32_t score;
    uint32_t hash;
    bool real;         // not the silence word
  };

  AltMap();
  ~AltMap() override;
  AltMap(const AltMap&) = delete;
  AltMap& operator=(const AltMap&) = delete;

  // Alternates of the tags tagList[0 .. ntags-1] (read from tags) over
  // frames from .. to: phrases must start within from .. fromMax and end
  // within toMin .. to. Phrase 0 is the decoded words; *indices holds the
  // phrase boundaries (phrase k: words indices[k] .. indices[k+1]-1). 0, or
  // -1 with every output empty (bad range: KDZAE0002W; file not readable:
  // KDZAE0004W).
  int Get_List(const char* file, int from, int fromMax, int toMin, int to, TagMap* tags, int ntags,
               int* tagList, int* nphrases, int** indices, int* nwords, _TQ_WORD** words);

  // The flags of a text's prefix; *text moves past it.
  static uint32_t stripFlag(char** text);

  // Views of the last query, for traces and tests.
  int PhraseCount() const { return phrases_.size(); }
  const altphrase& Phrase(int i) const { return phrases_[i]; }
  int WordCount() const { return words_.size(); }
  const altWord& Word(int i) const { return words_[i]; }
  int Retrievals() const { return retrievals_; }
  int NodesMade() const { return nodes_made_; }
  int LinesRead() const { return lines_; }
  std::size_t NodeBlocksKept() const { return node_blocks_.size(); }
  std::size_t LineBytesKept() const { return line_.capacity(); }

  // Trace of the tables and results at the NBST level given.
  void logPrint(unsigned level);

 private:
  bool ReadFile(std::FILE* f);
  void ReadLine(char* line);
  void ReadPhraseLine(char* cursor, int end);
  bool ReadWordLine(char* cursor, int n1, int n2);
  // Text, optional sounds-like and score of one word; false when the line
  // runs out or holds no number where one belongs.
  bool ReadWord(char*& cursor, altWord& w);

  void setSilenceWord();
  void setEndNodeStack(int wordsToo);
  AltNode* newNode(altWord* w);
  void addOnTop(AltNode* n);
  AltNode* extend(altWord* w, AltNode* parent);
  void gluePhrase(int wordsToo);
  void retrievePhrases();
  void deleteNode(AltNode* n);
  void markTime(int s, int e);
  void IndexStarts();
  void FreeNodes();
  // Gives back what a query needed beyond what ordinary ones keep.
  void TrimKept();

  void BuildDecoded(TagMap* tags, int ntags, const int* tagList);
  bool SameAsDecoded(const altphrase& r) const;

  growable_array<altphrase> phrases_;
  growable_array<altWord> words_;
  std::vector<uint8_t> marks_;
  std::unique_ptr<altphrase[]> results_;
  int last_result_ = -1;
  uint32_t result_hash_[kResults] = {};  // of each result's spellings, while gluing
  AltNode* top_ = nullptr;
  std::unique_ptr<SessionStringPool> pool_;
  std::unique_ptr<_TQ_WORD[]> out_words_;
  std::unique_ptr<int[]> out_indices_;
  int out_count_ = 0;
  int from_ = 0, from_max_ = 0, to_min_ = 0, to_ = 0;
  int lines_ = 0;
  int nodes_made_ = 0;
  int retrievals_ = 0;
  altWord silence_{};
  // Starts of the word table and of the phrase records, in table order
  // within one frame: (start, index).
  std::vector<std::pair<int32_t, int32_t>> word_starts_;
  std::vector<std::pair<int32_t, int32_t>> phrase_starts_;
  // Nodes come from blocks; freed ones are reused.
  std::vector<std::unique_ptr<AltNode[]>> node_blocks_;
  std::vector<AltNode*> free_nodes_;
  int block_used_ = 0;
  std::vector<char> line_;
};

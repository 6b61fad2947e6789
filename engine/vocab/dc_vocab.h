#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/growable_area.h"
#include "foundation/growable_array.h"
#include "foundation/morvind.h"
#include "lm/fsgram.h"
#include "lm/lm_vocabulary.h"
#include "vocab/word_list.h"

class FM_Item;
class FilePKG;
class Resolve;
class Session;
class SharedFileImage;
class ViteCore;
struct _TQ_VOCWORD;
struct _TQ_WORD;

// One recognition vocabulary: its spellings (a word list), its lexemes
// (word, baseform) pairs and its fast-match tree. The vocabulary table owns
// every vocabulary and gives it its number.
class DC_Vocab : public Morvind {
 public:
  // Type bits.
  enum : int {
    kDictation = 0x1,
    kCommand = 0x2,
    kGrammar = 0x4,
    kAppendix = 0x8,
    kUpdate = 0x10,
    kFixedProt = 0x20,
    kNoHalt = 0x40,
    kGlobal = 0x80,
    kSystem = 0x100,
    kAttention = 0x200,
    kSelect = 0x400,
    kSharedList = 0x800,
    kTopic = 0x1000,
    kLoadOnly = 0x2000,
    kPermanent = 0x4000,
    kViterbi = 0x10000,
  };
  // Lexeme flag bits.
  static constexpr int32_t kExternalWord = 0x800000;
  static constexpr int32_t kSilenceFlag = 0x10000000;
  static constexpr int32_t kMumbleFlag = 0x20000000;
  static constexpr int32_t kInterwordSilence = static_cast<int32_t>(0xD0000000u);
  static constexpr int kMaxWords = 0x100000;  // word 0 included, one more than usable
  static constexpr uint16_t kNoNumber = 0xFFFF;
  // The longest grammar file a client may name; a longer one is refused
  // before anything is mapped.
  static constexpr uint64_t kMaxGrammarFileBytes = uint64_t{256} << 20;

  DC_Vocab(const char* name, int type);
  ~DC_Vocab() override;
  DC_Vocab(const DC_Vocab&) = delete;
  DC_Vocab& operator=(const DC_Vocab&) = delete;

  // Static, topic and load-only vocabularies from the resolver's current
  // file: 0, 2 external failed, 3 missing or bad data, 5 language model,
  // 6 fast match. Takes the resolver when it keeps what it loads.
  int DefineStatic(Resolve* resolve, const char* corrections, short pool, int externals);
  // 0, or 81 when no external word has the spelling.
  int Bind(int vocabulary, const char* spelling);
  void LogSummary();
  void LogDetail();
  void Set_Version(const char* version);
  // On a load-only copy of a topic: writes the topic's tree of the
  // pronunciations base lacks and its word map from base words, named in
  // derivedVid. 0, 1 a write failed, -1 no tree. Drop_Resolver leaves the
  // resolver DefineStatic took to its caller.
  int applyTopic(DC_Vocab* base, const char* poolPath, Resolve& derivedVid);
  void Drop_Resolver() { resolve_ = nullptr; }

  // Enabling, owner client (0 keeps it) and language-model weight (> 0).
  void SetState(int enabled, int owner, short weight);
  // The word's spelling, never null.
  const char* Spelling(int word);
  // Writes a changed corrections table: 0, -1 when the file cannot be
  // opened, else the bytes written when short.
  int Flush();

  // Lexeme tables.
  int FindBsfs(int n, int* words, int nflags, int* flags, int* missing, _TQ_VOCWORD** records);
  int LoadBsfs(int n, int* words, int nflags, int* flags, int* missing, _TQ_VOCWORD** records);
  int DefineFM(FilePKG* package);
  int UpdateFM(int first, int removed, int inserted);
  void Of_Expand(int capacity);
  int First_Lexeme(int word) const;
  int In_Vocab(int word) const;
  void Reset();

  // Grammar vocabularies from files, packages and phrases.
  int DefineGrammar(const char* path, int options, int* count, _TQ_VOCWORD** records, short* kind);
  int DefineGramBuff(const char* name, void* buffer, int length, int options, int* count,
                     _TQ_VOCWORD** records);
  // The shared step over a grammar in memory (an FSGram_); options holds
  // the caller's word, the grammar's own, and receives the default.
  int DefineGram(void* grammar, int* options, int* count, _TQ_VOCWORD** records, int kind);
  // Usable length, -1 not mapped, -2 unusable data.
  int ReadFSG(const char* path, int& kind);
  int ReadFile(int extra, int min);
  void Build_StateZeroFM();
  void PrintMach(FSGram_& grammar);
  void PrintArc(int index, FSGarc_& arc, FSGram_& grammar);
  void PrintArc(int index, FSGarcX_& arc, FSGram_& grammar);
  void PrintState(FSGarc_* arcs, int n, FSGram_& grammar);
  void PrintState(FSGarcX_* arcs, int n, FSGram_& grammar);
  void PrintMach(growable_array<fsgState*>* states, const char* note);

  // Word editing (command vocabularies, personal families, corrections).
  int DefineCommand(int n, _TQ_VOCWORD* records, int* missing, _TQ_VOCWORD** missingRecords);
  // 0 when done; 2 past the vocabulary's size, kAddUnsaved when its word
  // file cannot take the words (nothing added).
  static constexpr int kAddUnsaved = 3;
  int Add(int n, _TQ_VOCWORD* records, int* missing, _TQ_VOCWORD** missingRecords);
  // Lexemes of the word that hold a baseform afterwards, -1 nothing stored,
  // 1 when a SharedList vocabulary leaves the word to its owner.
  int Insert(const char* spelling, int word, int build);
  int Update(const char* spelling, int id);
  int Remove(int n, _TQ_VOCWORD* records);
  int Delete(int word);
  void Replace(int number);
  void Save(const char* mode, const char* spelling);
  // False when this vocabulary keeps its words in a file and what lies at
  // its name cannot take an append (not a regular file, a link out of its
  // directory); the door has traced why.
  bool WordFileWritable() const;
  int Contents(_TQ_WORD* records, int& skip, int max);
  int Frequent_Errors(int word, int expanse, int mark);
  int Frequent_Errors(const char* spelling, int mark);
  int SetPools(const char* name);
  // The family target of a spelling, with its word there or -1.
  DC_Vocab* whichVocab(const char* spelling, int& word);
  // Makes this the personal words vocabulary of base and creates its
  // personal pronunciations vocabulary.
  int DefineAppendix(const char* wordFile, const char* spellingsFile, DC_Vocab* base, int* count);

  // Grammars from client word lists.
  // Phrase grammar.
  int DefineGrammar(int n, _TQ_VOCWORD* words, int* count, _TQ_VOCWORD** records);
  // Select grammar, or enrollment grammar with 0x100000.
  int DefineGrammar(int n, const void* words, int options, int* count, _TQ_VOCWORD** records);
  int DefineEnrollGram(int n, _TQ_VOCWORD* words, int options, int* count, _TQ_VOCWORD** records);
  int UpdateGrammar();
  int AddGram(int n, _TQ_VOCWORD* words, int* count, _TQ_VOCWORD** records);

  // Accessors.
  int Wordnum(int lexeme) const { return words_[lexeme]; }
  int Wordnum(const char* spelling) {
    iterator_ = Word_ListIterator{};
    return spellings_->Find(iterator_, spelling);
  }
  int Bsfnum(int lexeme) const { return baseforms_[lexeme] | pool_bits_; }
  int Flags(int lexeme) const { return lexeme < flag_count_ ? flags_[lexeme] : 0; }
  int Total_Lexeme() const { return lexeme_count_; }
  int Total_Words() const { return word_count_; }
  const char* Get_Id() const { return name_ ? name_ : ""; }
  int Type(int mask) const { return type_ & mask; }
  void SetType(int bits, int on) { type_ = on ? (type_ | bits) : (type_ & ~bits); }
  int Is_Enabled() const { return enabled_; }
  int Number() const { return number_; }
  void Set_Suspended(unsigned char s) { suspended_ = s; }
  unsigned char Is_Suspended() const { return suspended_; }
  void Set_Expanse(unsigned short e) { expanse_ = e; }
  unsigned short Expanse() const { return expanse_; }
  bool Is_Empty() const { return baseform_count_ <= 0; }
  int Owner() const { return owner_vocab_->owner_; }
  int Prototypes() const { return prototypes_; }
  void SetPrototypes(int p) { prototypes_ = p; }
  bool In_Vocab(const char* spelling);
  int MapWord(int word) const { return word_map_[word]; }
  const char* Get_Version() const { return version_; }
  const int32_t* ExternVocs() const { return extern_slots_.empty() ? nullptr : extern_slots_.data(); }
  const int32_t* ExternWord() const { return extern_words_.empty() ? nullptr : extern_words_.data(); }
  void FindList(const char* prefix, growable_array<int>& out) { spellings_->FindList(prefix, out); }
  void* ParseHandle() const { return parse_handle_; }
  Session* SessionState() const { return session_; }
  ViteCore* GetViteCore() const { return vite_core_; }
  // The grammar core of a vocabulary defined from a graph (null: none).
  void* GraphCore() const { return grammar_handles_.graph; }

  // Set by the vocabulary table.
  void SetNumber(int number) { number_ = static_cast<uint16_t>(number); }
  void SetOwnerClient(int owner) { owner_ = owner; }
  DC_Vocab* OwnerVocab() const { return owner_vocab_; }
  void SetOwnerVocab(DC_Vocab* v) { owner_vocab_ = v ? v : this; }
  DC_Vocab* PersonalWords() const { return personal_words_; }
  DC_Vocab* PersonalPronunciations() const { return personal_prons_; }
  FM_Item* Tree() const { return fm_tree_; }
  FM_Item* StateZeroTree() const { return state_zero_tree_; }
  Word_List* Spellings() const { return spellings_; }
  int BaseformCount() const { return baseform_count_; }
  int FlagCount() const { return flag_count_; }
  int PoolSet() const { return pool_set_; }
  int PoolBits() const { return pool_bits_; }
  const char* FilePath() const { return file_path_; }

  // The language models' view of this vocabulary.
  LmVocabulary& LmView();

 private:
  // Answers the language models for this vocabulary.
  class LmSide final : public LmVocabulary {
   public:
    explicit LmSide(DC_Vocab& v) : v_(v) {}
    uint32_t TypeBits() const override;
    bool Suspended() const override;
    int Expanse() const override;
    int Owner() const override;
    int Number() const override;
    int WordCount() const override;
    int ExternalCount() const override;
    const int* ExternalSlots() const override;
    const int* ExternalWords() const override;
    int TopicWord(int ownerWord) const override;
    const char* Spelling(int word) const override;
    void SetWordActive(int word, bool on) override;
    int UpdateGrammar() override;
    bool SharesStateZero() const override;

   private:
    DC_Vocab& v_;
  };

  // Copies text into the string pool as a counted string; the text part.
  const char* PoolCopy(const char* text);

 protected:
  // Tests derive to set up tables without the loaders.

  growable_area<char> strings_{200};
  const char* name_ = nullptr;
  const char* version_ = nullptr;
  const char* file_path_ = nullptr;
  uint16_t number_ = kNoNumber;
  unsigned char suspended_ = 0;
  int32_t enabled_ = 0;
  int32_t owner_ = 0;
  uint16_t expanse_ = 0;
  int32_t word_count_ = 0;
  int32_t lexeme_count_ = 0;
  int32_t baseform_count_ = 0;
  int32_t flag_count_ = 0;
  int32_t lexeme_capacity_ = 0;
  Word_List* spellings_ = nullptr;  // owned unless SharedList
  Word_ListIterator iterator_;
  // The lexeme tables point into a resolver's buffers, a package, or the
  // owned vectors below.
  int32_t* baseforms_ = nullptr;
  int32_t* words_ = nullptr;
  int32_t* flags_ = nullptr;
  std::vector<int32_t> own_baseforms_;
  std::vector<int32_t> own_words_;
  std::vector<int32_t> own_flags_;
  const int32_t* word_map_ = nullptr;
  std::vector<int32_t> own_word_map_;
  int32_t type_ = 0;
  int32_t prototypes_ = 0;
  std::vector<unsigned char> file_buffer_;
  std::vector<int32_t> extern_slots_;  // [0] = n, [k] = vocabulary of slot k or -1
  std::vector<int32_t> extern_words_;  // [0] = n, [k] = word standing for slot k
  std::vector<int32_t> default_slots_;
  // A phrase grammar's states; its grammar model owns them once defined.
  growable_array<fsgState*>* grammar_states_ = nullptr;
  int32_t corrections_count_ = 0;
  int32_t corrections_capacity_ = 0;
  int32_t corrections_dirty_ = 0;
  int32_t correction_limit_ = 0;
  std::vector<uint32_t> corrections_;
  int32_t select_size_ = 0;
  Word_List* select_list_ = nullptr;  // owned
  Word_ListIterator select_iterator_;
  int32_t select_options_ = 0;
  int32_t pool_set_ = 0;
  int32_t pool_bits_ = 0;
  Resolve* resolve_ = nullptr;  // owned
  Session* session_ = nullptr;
  SharedFileImage* image_ = nullptr;  // owned
  FilePKG* package_ = nullptr;        // owned
  void* parse_handle_ = nullptr;
  ViteCore* vite_core_ = nullptr;  // owned
  DC_Vocab* personal_words_ = nullptr;
  DC_Vocab* personal_prons_ = nullptr;
  DC_Vocab* owner_vocab_ = this;
  FM_Item* fm_tree_ = nullptr;          // owned
  FM_Item* state_zero_tree_ = nullptr;  // owned
  LmSide lm_side_{*this};

  // Table and core (construction, state, traces, spellings).
  // The summary at the vocabulary trace's first level, the lexeme listing
  // at its second.
  void LogTables();

  // Static loading.
  // Steps of DefineStatic; each gives 0 or its result code.
  int LoadLexemeTables(Resolve* resolve, short pool);
  int LoadSpellings(Resolve* resolve, short pool);
  int LoadWordMap(Resolve* resolve);
  void MakeExternalArrays();
  int DefineStaticFM(Resolve* resolve, short pool);
  // Corrections table from "<prefix>.crc", else seeded from the function words.
  void SetUpCorrections(Resolve* resolve, const char* prefix);
  void growCorrect();
  // 32-bit table from a resolver buffer: in place when aligned and kept by
  // the resolver, else copied into own.
  int32_t* TableInPlace(Resolve* resolve, const void* buffer, int count, std::vector<int32_t>& own);
  bool keeps_resolver_buffers_ = true;
  std::vector<unsigned char> spell_map_copy_;  // when the resolver keeps nothing

  // Grammar reading.
  // A grammar's engine data laid out: the grammar, its parameter word, and
  // the externals and words sections.
  struct FsgView {
    FSGram_ grammar;
    int32_t parameter = 0;
    const char* externs = nullptr;
    int32_t externBytes = 0;
    int32_t externCount = 0;
    char* words = nullptr;
    int32_t wordBytes = 0;  // through the last word's NUL
    int32_t wordCount = 0;
  };
  enum : int { kFsgOk = 0, kFsgBadSignature = 1, kFsgBadSize = 2, kFsgBadExterns = 3 };
  // Checks the engine data at fsg_data_ (fsg_length_ bytes) and lays it
  // out; a scrambled kind 0 buffer is unscrambled first.
  int ParseFSG(int kind, FsgView& view);
  // The one-path grammar of a phrase; fills the word list.
  int BuildPhrase(const char* phrase, FSGram_& grammar);
  int DefineFromFsg(int kind, int options, int* count, _TQ_VOCWORD** records, short* kindOut);
  int DefineVid(int length);
  int BindExternals(const FsgView& view, int options, _TQ_VOCWORD** records, int& missing, short* kindOut);
  int InitGrammarWords(const FsgView& view);
  void SaveGrammarCopy();
  // Sets the parse handle and session from a package's "bgf" member.
  int OpenParseImage(const char* path, int kind, bool nested);
  const unsigned char* fsg_data_ = nullptr;  // engine data in file_buffer_, the image or a caller's buffer
  int32_t fsg_length_ = 0;
  struct GrammarHandles {
    void* parse = nullptr;
    void* graph = nullptr;
    Resolve* vid = nullptr;
    GrammarHandles() = default;
    GrammarHandles(const GrammarHandles&) = delete;
    GrammarHandles& operator=(const GrammarHandles&) = delete;
    ~GrammarHandles();
  } grammar_handles_;

  // Grammar definition.
  // Auto-loads and binds the external vocabularies of a static vocabulary:
  // 0, or 2 when one is already defined or cannot be loaded.
  int LoadExternals(Resolve* resolve, short pool);
  // The session's interword silence spelling ("<silence>" by default).
  const char* SilenceSpelling() const;

  // Word editing.
  // Text of every usable word, one line each, as Save writes it; warns
  // when the count disagrees with the word count.
  std::string UsableWordsText();
  // Rewrites the shared word file of a personal family: its personal words,
  // then the words with personal pronunciations.
  void RewritePersonalFile(DC_Vocab* base);
  // Copies borrowed lexeme tables before they are edited.
  void OwnTables();
  // Rebuilds the owner's state-zero tree after this vocabulary changed.
  void RefreshOwnerStateZero();
  // A grammar's phrase given as text: removes its arc, true when removed.
  bool RemovePhrase(const char* text);
  // A client record's spelling: its bytes up to the first NUL within the
  // given length (which counts the NUL).
  static std::string RecordText(const _TQ_VOCWORD& record);

  // Grammars from word lists.
  // The words of a phrase that all have baseforms: the whole spelling when
  // it has one, else its blank-separated words (at most 52, the text at most
  // limit bytes). False with the word lacking one, or the phrase when too
  // long, in missing.
  bool PhraseWords(const char* spelling, std::size_t limit, std::vector<std::string>& parts, std::string& missing);
  bool HasBaseform(const char* spelling);
  // Appends the chain of a phrase to the state list from state 0; numbers
  // receives its word numbers. False when the list or the word list has no
  // room for it within 16-bit numbers.
  bool AddPhrase(const std::vector<std::string>& parts, std::vector<int>& numbers);
  // Drops the fast-match tree and the lexeme tables before a rebuild.
  void DropLexemes();
  // Lays out a new select buffer for f verbs and n item places.
  void BuildSelectArcs(int f, int n);

  // Lexeme tables.
 private:
  // The word's text for lexeme traces and missing-word records.
  // Flag table for the first nflags input words (step shared by the two
  // loaders); ORs in liaison flags when the translator has liaisons.
  void MakeFlags(const int* words, int nflags, const int* flags);
  // Adopts package rows: in place when aligned, else copied.
  void TakeRows(const unsigned char* bytes, int rows, int32_t** table, std::vector<int32_t>& own);
};

// Arcs of a phrase grammar's state list (element s is state s, null once
// removed; next 0xFFFF is the final state).
void Add_Arc(growable_array<fsgState*>* states, int state, int word, int next);
// Removes arc of state 0 and frees the chain of states behind it.
void Remove_Arc(growable_array<fsgState*>* states, int arc);
// Index of the state-0 arc starting the phrase of n words, or -1.
int Find_Phrase(growable_array<fsgState*>* states, int n, int* words, Word_List* list);

// Spelling of word 0 of command and grammar vocabularies, and its length
// with the NUL.
extern const char unknown_spelling[];
extern const int unknown_len;

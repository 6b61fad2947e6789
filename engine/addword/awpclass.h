#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "addword/adwphones.h"
#include "addword/awqueue.h"
#include "addword/awrules.h"
#include "addword/awtree.h"
#include "addword/letteroutputs.h"
#include "addword/yqsnlk_api.h"
#include "match/fm_score.h"
#include "match/detailed_match.h"
#include "server/search_records.h"
#include "vocab/addword_builder.h"

class BsfCloud;
class BsfTrans;
class Resolve;
class Session;
namespace grammar {
class TFSG;
}

// The add-word baseform builder: candidate pronunciations of a new word
// from its spelling (letter-to-sound search scored by the fast and
// detailed match) or from a recording alone. The pronunciation service
// (BSI_Direct) creates one per opening, calls Initialize once and deletes
// it; it plugs in behind the service's AddwordBuilder.
//
// Data members are the builder's state as the search reads and writes it;
// members that the search alone uses are set up here and filled by it.
// The letter-to-sound file images (trees, probabilities, letter outputs,
// bigrams, transitions) belong to the resolver, which must outlive the
// builder; the builder owns every other table it makes.
class AWP_Class : public AddwordBuilder {
 public:
  // Result codes.
  static constexpr int kOk = 0;
  static constexpr int kInvalidSubtree = 1;
  static constexpr int kBadCharacter = 20;  // bad separator, invalid character, only separators
  static constexpr int kTimeLimit = 21;     // the hard time limit ended the search
  static constexpr int kNoMemory = 22;      // storage or a queue failed; a bad tree question
  static constexpr int kFastMatchFailed = 24;  // also a failed detailed match
  static constexpr int kFastMatchCollect = 25;
  static constexpr int kNoBuffers = 15;
  static constexpr int kBsfgenFailed = 17;
  static constexpr int kNoRoot = 18;
  static constexpr int kRootRefused = 19;
  static constexpr int kQueueFailed = 22;  // a node could not leave or join a queue
  static constexpr int kNoCompletePath = 23;
  static constexpr int kNoNode = 26;
  static constexpr int kFrontierOverflow = 27;  // answers ready all the same
  static constexpr int kOnlyNullLetters = 32;
  static constexpr int kLengthFails = 36;  // "Length Fail Lim" complete paths too short
  static constexpr int kLettersAlloc = 30;
  static constexpr int kTooLong = 31;  // spelling, token text or token count over its bound
  static constexpr int kUnreadable = 34;    // a recording that cannot be examined or read
  static constexpr int kTooFewFrames = 35;  // fewer than kMinFrames + 1 frames
  static constexpr int kMatchFailed = 36;   // the detailed match failed or gave no result
  static constexpr int kNoWord = 38;        // no labels left, silence only, or a short word
  static constexpr int kBigrams = 42;
  static constexpr int kTrees = 44;  // also an unusable phone file
  static constexpr int kProbabilities = 45;
  static constexpr int kAllocation = 46;
  static constexpr int kSettings = 47;  // no resolver, no translator, a setting or file missing
  static constexpr int kLetterOutputList = 48;
  static constexpr int kLetterSequences = 55;
  static constexpr int kLetterOutputs = 56;
  static constexpr int kAcronyms = 57;
  static constexpr int kNoSoundslike = 58;  // the sounds-like library gave nothing usable
  // The sounds-like library's load result when an entry point is missing.
  static constexpr int kMissingEntryPoint = 47;

  // Sizes.
  static constexpr int kMaxNoAnswerSeconds = 25;
  static constexpr int kAnswerLimitCap = 80;
  static constexpr int kLeafCopies =
      1500;  // matched leaves kept per collection, end record included
  static constexpr int kPathBytes = 1000;  // phone strings of the path being prepared
  static constexpr int kPronBytes = 257;   // one letter-to-sound pronunciation
  static constexpr int kMaxBaseformLength = 256;
  static constexpr int kGrammarSlots = 100;
  static constexpr int kSubtreeMaxDepth = 127;  // seven depth bits of a subtree word
  static constexpr int kSpellingBytes = 100;     // a spelling after character replacement
  static constexpr int kTokenTextBytes = 257;    // one tokenised alternative
  static constexpr int kMaxTokens = 50;          // tokens of one alternative
  static constexpr int kMaxBestProns = 20;       // rewritten pronunciations per call
  static constexpr int kMaxFoundIds = 20;        // known baseforms of one token
  static constexpr int kMaxPerSpelling = 99;     // what add-word stores under one spelling
  static constexpr int kSoundslikeTexts = 32;    // library answers kept
  static constexpr int kSoundslikeChars = 80;    // characters kept of each
  static constexpr int kMaxLtsLetters = kPathBytes;  // spelling of the letter-to-sound search
  static constexpr int kContextEntries = 16;
  static constexpr int kMinFrames = 30;      // a recording needs more than this
  static constexpr int kMinWordMsec = 300;   // shorter words are not words
  static constexpr int kMaxWordPhones = 200;  // phones MakeWord returns at most
  // leafoff and leafoffT after a letter outside the root table or a bad
  // question: no leaf, and the expansion gets no distribution.
  static constexpr int32_t kNoLeaf = -1;

  // Subtree word fields.
  static constexpr uint16_t kLeafBit = 0x80;
  static constexpr uint16_t kDepthMask = 0x7f;

  // Search time accumulators (trace only).
  enum Timer : int {
    kExpandTime = 0,
    kReexpandTime,
    kTreeWalkTime,
    kTableTime,
    kBuildTime,
    kFmWaitTime,
    kFmSendTime,
    kFinishTime,
    kLevelTwoTime,
    kTimerCount
  };

  // One letter-to-sound pronunciation: a 0-ended phone string and its score.
  struct Pron {
    unsigned char phones[kPronBytes];
    double score;
  };

  // One expansion buffer of the acoustically scored search: the candidates
  // of the next letter of the node being expanded. Before read_lm a
  // candidate's fast-match state is 1 when it is allowed, 0 when excluded;
  // read_lm fills lm_probs (-32768 for excluded ones) and normalization.
  struct Expansion {
    std::vector<int16_t> lm_probs;
    int16_t normalization = 0;  // the node's lm_score minus the allowed candidates' log-sum
    int16_t fm_unit = 0;
    std::vector<int16_t> scores;     // combined
    std::vector<int16_t> fm_scores;  // fast match
    std::vector<int16_t> fm_states;
    std::vector<int16_t> outputs;  // candidate outputs, then 0
    int16_t count = 0;
    // The node the buffer was built for and, during a re-expansion, the
    // output and score of the child that triggered it.
    tree* node = nullptr;
    int16_t ceiling = 0;
    int16_t ceiling_score = 0;
  };

  // One alternative of a tokenised spelling. The caller owns the first
  // record; Check_4_Acronyms hangs further ones on next.
  struct translation_output {
    int16_t token_count = 0;
    char text[kTokenTextBytes] = {};  // blank-separated tokens
    // Per token: 0 a word, 1 consider spelling it out, 2 spell it out.
    uint8_t kinds[kMaxTokens] = {};
    std::unique_ptr<translation_output> next;
  };

  AWP_Class();
  ~AWP_Class() override;

  // The builder interface.
  int Initialize(Resolve* resolver, BsfTrans* translator, Session* session, short type) override;
  // Pronunciations of spelling into the session's pools (awlookup.cpp):
  // per token into the user pool (the store's temporary pool, which its
  // lookups fill), the whole text into target_pool. kTooLong,
  // kNoSoundslike, 0 when nothing was stored at the last step, else the
  // code of the last store or search. kNotAllowed without letter-to-sound
  // data or a store.
  int Check_Baseform(const char* spelling, int target_pool, int pool_kind, int pool_set,
                     BsfCloud* cloud) override;
  // Whether a stored pronunciation of spelling fits the recorded word
  // (frames frames from start, the boundary of Set_Boundary): 1 when none
  // scores above "DM Check Thresh", 0 when one does or the detailed match
  // fails (KDZAE0229W), else the LoadFenemes code (awcheck.cpp).
  int Check_Pronunciation(const char* spelling, const char* audio, int frames, int start,
                          BsfCloud* cloud) override;
  // The acoustically scored search (awsearch.cpp): pronunciations of
  // spelling scored by letter to sound, the fast match over the recorded
  // word (total_frames from the boundary's first frame, speech_frames of
  // speech) and finally the detailed match; 0 or kFrontierOverflow with
  // answers ready, else a code of the table above.
  int Do_Word(const char* spelling, const char* audio, short total_frames, int enforce_limit,
              short speech_frames, BsfTrans* translator) override;
  // The letter-to-sound-only search (awltsonly.cpp): 0 when it ran
  // (pron_count may be 0), kTimeLimit, kNoMemory, kTooLong, a letter
  // conversion code, or kNotAllowed without letter-to-sound data. When
  // normalised is given and the conversion rewrote the spelling, it
  // receives the rewritten text.
  int Do_Word_LM_only(const char* spelling) override { return Do_Word_LM_only(spelling, nullptr); }
  int Do_Word_LM_only(const char* spelling, std::string* normalised);
  // The best answer's phone string (get_phones form 2 when marked, else
  // as finished); empty when there is none. The queue keeps its answers.
  std::string BestBaseformB(int marked) override;
  // The best answer's phone names separated by blanks; empty when none.
  std::string BestBaseformH(int marked);
  // A pronunciation of prons after the rules (awbest.cpp): index 0 the
  // best of the first n (0: all, 1: one, else at most 20) within
  // max_delta of the best, which also cuts pron_count to those; index k
  // the k-th of them. Empty when there is none, index is beyond
  // pron_count or kMaxBestProns or more, or the rules fail (KDZAE0241W).
  std::string BestTreeBaseformB(const char* spelling, int n, int index) override;
  // The recorded word (awbdy.cpp). Makebdy finds the word between the
  // leading silence and trailing noise of a recording: its first frame
  // (start), length and the frames from its start to the recording's end
  // (remaining); with search_more a later louder stretch may replace or
  // extend it. 0, kNoWord, kMatchFailed or a LoadFenemes code; 0 at once in
  // the tree-only mode.
  int Makebdy(const char* path, short& remaining, short& start, short& length,
              short search_more) override;
  // The acoustic-only baseform of the recorded word: at most
  // kMaxWordPhones phones (longer strings are cut), the word's first and
  // end frame. kNotAllowed without the acoustic-only builder.
  int MakeWord(const char* path, unsigned char* phones, int& phone_count, unsigned& end,
               unsigned& start) override;
  // Stores the boundary of the next match; at most bndy::kMaxScores labels.
  void Set_Boundary(int first_frame, int last_frame, short n, const short* scores) override;
  // Loads frames first onward (count of them, plus the labeller's context
  // when first is not 0) of a recording's cepstra and labels them into
  // labels / label_count. 0, kUnreadable, kTooFewFrames or kAllocation.
  int LoadFenemes(const char* path, int first, short count);
  // Silence, then the mumble model, matched from b on by the session's
  // detailed match; result points at the match's record.
  int Silence_Match(bndy* b, dmResStruct*& result);
  int Mumble_Match(bndy* b, dmResStruct*& result);
  // Mean energy per frame above the floor of frames [from, to) for a
  // mumble result starting at start with count labels; false when the
  // divisor is not positive.
  bool MumbleEnergy(int from, int to, int start, int count, double* energy) const;
  // Frees the labels of the last LoadFenemes.
  void FreeLabels();
  // Best score of the answers; kEmptyQueue when there is none.
  int16_t BestScore() const override;

  // Releases what the letter-to-sound load made and the session's
  // acoustic-only builder.
  void Free_Delayed();
  // Resolves a file tag of the current stanza into path: 0, kSettings when
  // it does not resolve, kAllocation when the copy cannot be made.
  int rslv_file(const char* tag, std::string& path, int optional);

  // Letter-to-sound data.
  int Read_Delayed();
  int init_lo2ph();
  // spelling into letters (up to its end or a line feed); cleaned, when
  // given, holds a copy of spelling in which replaced characters become
  // separator_char. 0, kBadCharacter or kLettersAlloc.
  int init_lseq(const char* spelling, char* cleaned);
  bool is_separator(int16_t letter) const;

  // Letter-to-sound trees and distributions (awlts.cpp).
  // Leaf offset in the probabilities of the tree whose roots and image are
  // given, for the letter at node's position; the context is built when
  // build_context is set (tree 1) and reused otherwise. kNoLeaf after
  // KDZAE0236W or KDZAE0227E (question_fault then holds kNoMemory).
  int32_t leafoff(const tree* node, const uint8_t* roots, const uint8_t* data, int build_context);
  // The same for the letter-to-sound-only search over path_phones, in tree
  // 0 or 1; kNoLeaf after KDZAE0234W.
  int32_t leafoffT(int position, int which_tree);
  // Fills buffer's log probabilities for current's next letter; returns
  // their log-sum over the allowed candidates.
  int16_t read_lm(Expansion& buffer, bool acronym_context);
  // Normalised log probabilities of the count outputs at position from
  // one tree (0 or 1); all -32768 when the letter has no distribution.
  void read_lm_tree(int position, int count, const int16_t* outputs, int16_t* probs,
                    bool acronym_context, int which_tree);
  // Whether the letter at node's position (or at position) stands alone.
  bool is_acro_context(const tree* node) const;
  bool is_acro_context(int position) const;
  // The letter's acronym lists (log probabilities, outputs ending in 0);
  // true when it has acronym outputs.
  bool is_acronym(int letter, const int16_t** probs, const int16_t** outputs) const;
  // The unruled phones of node's path, 0-ended, into phones (kPathBytes);
  // their number.
  int get_phones_norules(const tree* node, unsigned char* phones) const;

  // Letter-to-sound-only search (awltsonly.cpp).
  int getProb(int position, int phone_length, double probability, int which_tree);
  // Index of the best of values (ties: the later); -1 when count < 1.
  static int getBestProb(const double* values, int count);

  // Tokeniser (awtokens.cpp).
  // spelling with replaced characters into out (size bytes): 0 or kTooLong.
  int replaceExotics(const char* spelling, char* out, int size) const;
  // 3 remove-join, 4 break-join, 2 remove, 1 tokenize, 0 letter.
  int Get_Char_Type(unsigned char character) const;
  // Alternatives of spelling from first on: their number, or -kTooLong
  // when one does not fit an alternative.
  int Check_4_Acronyms(const char* spelling, translation_output* first);
  // The first translation of text by a grammar from start on, without
  // leading blanks; empty when none translates. Words are the whole text,
  // or each non-blank character with per_character. *slot, when given,
  // receives the translating grammar's slot.
  std::string RunGrammarTokenizers(const char* text, int length, bool per_character, int start,
                                   int* slot = nullptr);

  // Translation grammars and the sounds-like library (awsnlk.cpp).
  // 0, or the listing's negative result.
  int LoadFSTGrammars(const char* directory);
  // 0 loaded, -1 not loadable (KDZAE0249W), kMissingEntryPoint (KDZAE0111E).
  int LoadYqsnlkDLL(const char* name);
  void* GetFP(void* library, const char* name);
  int SetYqsnlkState(int use);
  // Asks the library for sounds-like spellings of word into
  // soundslike_texts; their number (0 when the library is not in use).
  int GenerateSoundslike(const char* word);
  void CloseYqsnlk();

  // Baseform lookup (awlookup.cpp): stores the last letter-to-sound-only
  // search's pronunciations of word in pool; the number looked at (1 or
  // more). *stored, when given, counts those stored.
  int AddBaseformsToPool(const char* word, const char* soundslike, int pool, int top_n,
                         const int* found_ids, int found_count, BsfCloud* cloud,
                         int* stored = nullptr);

  // Candidate pronunciations for the fast match.
  // node's ruled phone string into phones (kPathBytes); sets path_len and
  // firm_len; the rules' result, or a negative one when it does not fit.
  int get_phones(const tree* node, unsigned char* phones, int mode);
  // Appends output's phones in reverse order to phones at path_len.
  bool add_phones(int output, unsigned char* phones);
  void init_awtree();
  // 1 when the candidate's path went into the subtree, -1 when it gives no
  // phones (or too many to add).
  int aw_fmscore(int output);
  // Adds one 0-ended phone path to the subtree; false when it was not added
  // (empty, or deeper than kSubtreeMaxDepth).
  bool aw_score(const unsigned char* phones);
  // 0 when words[0, count) form a valid subtree, else 1.
  static int check_tree(const uint16_t* words, int count);
  int send_tree(int buffer);
  int wait_tree(int buffer);

  // The search's steps (awsearch.cpp), on current and one buffer.
  int do_word(int enforce_limit, BsfTrans* translator);
  int build_tree(int buffer, int prune);
  int process_tree(int buffer);
  int add_node(int candidate);
  // Finishing (awfinish.cpp): the leaves' final phone strings and scores
  // into answers; 0, or kFastMatchFailed when the detailed match failed.
  int FinishAnswers();
  // node's final phone string (ending with the silence phone) into phones
  // (kPathBytes), with the glottals the fast match prefers.
  void glottalize(tree* node, unsigned char* phones);

  // --- State (names as the search uses them) ---
  int32_t questions_on_phones = 0;
  std::unique_ptr<AW_Queue> frontier;
  std::unique_ptr<AW_Queue> answers;
  std::unique_ptr<AW_Queue> leaf_answers;
  std::unique_ptr<bndy> boundary;
  Resolve* resolver = nullptr;
  BsfTrans* translator = nullptr;
  int16_t buffer_top = 1;
  const uint8_t* tree1_image = nullptr;
  const uint8_t* tree2_image = nullptr;
  int32_t tree1_size = 0;
  int32_t tree2_size = 0;
  std::array<double, kTimerCount> timers{};
  int32_t reexpansions = 0;
  int16_t letter_output_count = 0;
  int16_t acro_output_count = 0;
  int16_t max_outputs_per_letter = 0;
  int32_t letter_count = 0;
  std::vector<int16_t> char_to_letter;  // "Lseq File": letter sequence per byte value
  std::vector<int16_t> letters;
  const uint8_t* tree1_roots = nullptr;
  const uint8_t* tree2_roots = nullptr;
  int16_t null_output = 0;
  const uint8_t* prob1_image = nullptr;
  const uint8_t* prob2_image = nullptr;
  int32_t prob1_size = 0;
  int32_t prob2_size = 0;
  int16_t stack_scale = 0;
  int16_t stack_floor = 0;
  int16_t tree_scale = 0;
  int16_t tree_floor = 0;
  int16_t stack_limit = 0;
  int16_t stack_limit2 = 0;
  std::vector<tree*> node_list1;
  std::vector<tree*> node_list2;
  float lm_weight = 0.0f;
  float fm_weight = 0.0f;
  float dm_weight = 0.0f;
  float acro_weight = 0.0f;
  int16_t lts_log_weight = 0;
  int16_t frontier_limit = 0;
  int16_t answer_limit = 0;
  float dm_check_thresh = 0.0f;
  float ps2_time_limit = 0.0f;
  float time_limit = 0.0f;
  float no_answer_time_limit = 0.0f;
  float no_answer_limit = 0.0f;
  float no_answer_multiplier = 0.0f;
  std::vector<const int16_t*> letter_output_lists;
  std::vector<int16_t> letter_output_image;  // "Letter Output List"
  const uint8_t* letter_outputs_image = nullptr;
  int32_t letter_outputs_size = 0;
  int16_t loaded = 0;
  int16_t acoustic_available = 0;
  const uint8_t* bigram_bits = nullptr;
  std::vector<FM_ScoreStruct> work_area;  // matched-leaf copies
  std::vector<int16_t> work_area2;        // their end frames
  std::vector<const uint8_t*> output_phones;
  std::vector<uint8_t> first_phones;
  std::vector<uint8_t> last_phones;
  float speech_noise_ratio = 1.5f;
  int32_t length_fails = 0;
  int32_t length_fail_lim = 0;
  std::unique_ptr<ruleSystem> rules;
  int16_t bigrams_present = 0;
  float speech_use_factor = 0.0f;
  int32_t silence_phone = -1;
  int16_t acronym_mix_in = 0;
  std::vector<int16_t> acronym_image;  // "Acronym File"
  const int16_t* acronym_offsets = nullptr;
  const int16_t* acronym_list1 = nullptr;
  const int16_t* acronym_list2 = nullptr;
  int32_t acronym_list_length = 0;
  int16_t acro_log_weight = 0;
  std::vector<int16_t> separators{0};  // count, then separator letter sequences
  int16_t map_size = 0;
  int16_t tree_format = 0;
  int32_t phone_count = 0;
  int32_t bigram_row_bytes = 0;
  int32_t tree_count = 0;
  std::vector<int16_t> survivors;
  std::vector<std::string> baseform_texts;  // finished phone strings of the answers
  double min_lo_score = 0.0;
  double min_path_score = 0.0;
  double path_score_scale = 0.0;
  double max_delta = 0.0;
  int32_t max_prons = 0;
  int32_t topn_prons = 0;
  Pron* prons = nullptr;  // max_prons + 1 entries, owned
  int32_t prons_size = 0;
  std::string phone_file;
  adwPhones phone_inventory;
  std::string phone_text;
  AW_Tree node_pool;
  LOs los;
  char separator_char = ' ';
  std::optional<std::string> remove_join_chars, break_join_chars, remove_chars, replace_chars,
      replacement_chars, tokenize_chars;
  int32_t grammar_capacity = 0;
  std::array<grammar::TFSG*, kGrammarSlots> grammars{};
  std::string grammar_directory;  // where the translation grammars come from
  int32_t snlk_use = 0;
  int32_t snlk_settable = 0;
  Session* session = nullptr;
  FILE* autoadd_log = nullptr;
  const int32_t* transition_data = nullptr;  // "Transition File", A x A
  // The recording being worked on: cepstra and energies grow and stay for
  // the next one; labels (Cep_To_Ranks', label_count rows) live for one
  // operation.
  std::vector<float> ceps;
  int32_t ceps_capacity = 0;
  std::vector<float> energies;
  std::unique_ptr<int16_t[]> labels;
  int32_t label_count = 0;
  std::vector<int32_t> transition_copy;      // when the image is not aligned

  // Acoustically scored search state.
  std::vector<Expansion> buffers;
  tree* root = nullptr;
  int16_t send_index = 0;
  int16_t wait_index = 0;
  int16_t queue_min = -32768;
  int16_t ceiling_output = 0;
  int16_t child_added = 0;
  int16_t frontier_overflow = 0;
  int16_t process_index = 0;  // the buffer process_tree works on, for add_node
  int16_t min_speech_frames = 0;
  int32_t speech_frames = 0;

  // Letter-to-sound search state.
  tree* current = nullptr;  // the node being expanded
  std::array<int16_t, kContextEntries> context{};
  int32_t question_fault = 0;  // kNoMemory after a question outside 0-15
  // pron_count is the interface's count of the last letter-to-sound search.
  int& pron_count = tree_count_;
  std::array<unsigned char, kPathBytes> path_phones{};  // 0-ended at the path's length
  double path_threshold = 0.0;
  double search_started = 0.0;  // process seconds at the start of the search
  // Process seconds; tests put a clock of their own here.
  std::function<double()> process_seconds;

  // Sounds-like library.
  void* snlk_library = nullptr;
  int32_t snlk_missing = 0;
  YqSnlkOpenFn snlk_open = nullptr;
  YqSnlkCloseFn snlk_close = nullptr;
  YqSnlkGenerateFn snlk_generate = nullptr;
  int32_t snlk_loaded = 0;
  void* snlk_handle = nullptr;
  int32_t snlk_opened = 0;  // YqSnlkOpen succeeded
  YqSnlkEntry* snlk_list = nullptr;
  int32_t snlk_count = 0;
  std::array<std::array<char, kSoundslikeChars + 1>, kSoundslikeTexts> soundslike_texts{};
  std::array<int32_t, kSoundslikeTexts> soundslike_scores{};

  // Fast-match exchange.
  std::array<unsigned char, kPathBytes> fm_phones{};
  std::array<unsigned char, kPathBytes> raw_phones{};
  int16_t raw_count = 0;
  int16_t path_len = 0;
  int16_t firm_len = 0;
  int16_t last_letter = 0;
  std::vector<uint16_t> subtree;
  int32_t subtree_count = 0;
  int32_t subtree_start = -1;
  std::array<unsigned char, kSubtreeMaxDepth + 1> subtree_path{};
  const FM_ScoreStruct* fm_leaves = nullptr;
  const int16_t* fm_ends = nullptr;
  int16_t sp_index = 0;

 private:
  // Initialize's steps after the acoustic part.
  int InitializePhonetic(short type);
  int ReadBuildtimeSettings();
  int ReadPhoneticSettings();
  int ReadTestreeSettings();
  void NormaliseAutoAddword();
  void ReadTokenizerSettings(int flags);
  int MakeTables();
  void FindGrammarDirectory();
  void OpenYqsnlk();
  void TraceRunTimeParameters() const;
  int InitializeAcoustic(short type);
  // Letter-to-sound loads and their checks (awpclass_data.cpp).
  const void* LoadImage(const char* tag, int item_size, int& count, bool optional);
  int LoadBigrams();
  int LoadLetterSequences();
  int ConvertSeparators();
  int LoadTrees();
  int LoadLetterOutputList();
  int LoadAcronyms();
  int LoadProbabilities();
  int CheckTree(const uint8_t* image, int32_t size, const uint8_t* probs, int32_t prob_size,
                int which);
  void TraceBigrams() const;
  void OpenAutoaddLog();
  void ReleaseImages();
  const char* PhoneName(int phone) const;
  // Appends a 0-ended phone string's names to the trace.
  void TracePhones(const char* title, const unsigned char* phones) const;
  // phones' names, blank-separated, into phone_text.
  void PhoneText(const unsigned char* phones);
  // Letter-to-sound helpers (awlts.cpp).
  void BuildContext(const tree* node, int position);
  void BuildContextT(int position);
  int32_t WalkTree(const uint8_t* roots, int32_t size, int position, bool fatal_question);
  int16_t LeafValue(const uint8_t* probs, int32_t size, int32_t offset, int i) const;
  bool AcronymContext(int position, bool alone, const int16_t** probs,
                      const int16_t** outputs) const;
  // The outputs letter may take: the acronym list in an acronym context
  // without mix-in, else its own list. *outputs at the first; the count.
  int LetterOutputs(int16_t letter, bool acronym_context, const int16_t* acro_outputs,
                    const int16_t** outputs) const;
  double Now() const;
  // Now() read afresh: every search starts its clock with it.
  double StartClock() const;
  double PathFloor(int position);

  std::vector<const void*> unkept_images_;  // images the resolver hands over instead of keeping
  // path_threshold to the power position + 1, per position, and the
  // threshold they belong to.
  std::vector<double> floors_;
  double floor_threshold_ = -1.0;
  mutable uint32_t clock_reads_ = 0;  // Now() calls, for reading the process clock
  mutable double process_clock_ = 0.0;
};

#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "addword/adwphones.h"
#include "addword/awqueue.h"
#include "addword/awrules.h"
#include "addword/awtree.h"
#include "addword/letteroutputs.h"
#include "match/fm_score.h"
#include "server/search_records.h"
#include "vocab/addword_builder.h"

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
  static constexpr int kFastMatchFailed = 24;
  static constexpr int kFastMatchCollect = 25;
  static constexpr int kLettersAlloc = 30;
  static constexpr int kBigrams = 42;
  static constexpr int kTrees = 44;  // also an unusable phone file
  static constexpr int kProbabilities = 45;
  static constexpr int kAllocation = 46;
  static constexpr int kSettings = 47;  // no resolver, no translator, a setting or file missing
  static constexpr int kLetterOutputList = 48;
  static constexpr int kLetterSequences = 55;
  static constexpr int kLetterOutputs = 56;
  static constexpr int kAcronyms = 57;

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

  AWP_Class();
  ~AWP_Class() override;

  // The builder interface. Building comes with the search; until then
  // every build is refused with kNotAllowed.
  int Initialize(Resolve* resolver, BsfTrans* translator, Session* session, short type) override;
  int Check_Baseform(const char*, int, int, int, BsfCloud*) override { return kNotAllowed; }
  int Check_Pronunciation(const char*, const char*, int, int, BsfCloud*) override {
    return kNotAllowed;
  }
  int Do_Word(const char*, const char*, short, int, short, BsfTrans*) override {
    return kNotAllowed;
  }
  int Do_Word_LM_only(const char*) override { return kNotAllowed; }
  std::string BestBaseformB(int) override { return std::string(); }
  std::string BestTreeBaseformB(const char*, int, int) override { return std::string(); }
  int Makebdy(const char*, short&, short&, short&, short) override { return kNotAllowed; }
  int MakeWord(const char*, unsigned char*, int& length, unsigned&, unsigned&) override {
    length = 0;
    return kNotAllowed;
  }
  void Set_Boundary(int, int, short, const short*) override {}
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
  std::vector<int32_t> transition_copy;      // when the image is not aligned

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

  std::vector<const void*> unkept_images_;  // images the resolver hands over instead of keeping
};

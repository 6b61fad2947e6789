#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vocab/addword_builder.h"
#include "vocab/bsf_cloud.h"

class BsfPool;
class DC_Vocab;
class DC_Vocab_List;
class Resolve;
class Session;
class SessionRecoParms;
class StrLst;
class TagMap;

// A session's pronunciation service: lists, adds and deletes the personal
// and temporary pronunciations, builds new ones through the add-word
// builder, corrects recognized words and converts sounds-like texts by the
// language's conversion table. Kept by the session (Session::getBSI_Dir);
// the pools, the cloud and the session belong to others.
//
// The builder an opening makes stays owned here and is installed in the
// cloud until the next opening or Close_Session.
class BSI_Direct {
 public:
  // Opening kinds.
  static constexpr int kPhonetic = 0;
  static constexpr int kAcoustic = 1;
  static constexpr int kTree = 2;
  // Longest sounds-like text taken from a spelling, and the longest text
  // the conversion is meant for.
  static constexpr int kMaxSoundslike = 80;

  BSI_Direct();
  ~BSI_Direct();
  BSI_Direct(const BSI_Direct&) = delete;
  BSI_Direct& operator=(const BSI_Direct&) = delete;

  // Service.
  // 0 or the builder's initialisation code; -1 or 61 on failure.
  int Open_Session(const char* file, int pool, Session* session, int kind);
  int Close_Session();
  // 0, 1 while the decoder is not halted, or 63 when the personal pool
  // file could not be rewritten (the pool then keeps the baseforms).
  int Delete_Baseform(const char* spelling, const char* soundsLike, int tempOnly);
  // Parallel lists, one row per distinct spelling and sounds-like; valid
  // until the next call. 0 or 61.
  int Query_Baseforms(int* count, const char* const** spellings, const char* const** soundsLikes,
                      int temp);
  // Sounds-likes and phone texts of each distinct baseform of spelling;
  // with count null only whether it has one. 0, 61 or 81.
  int Query_Pronunciation(const char* spelling, int temp, const char* vocab, int client, int* count,
                          const char* const** soundsLikes, const char* const** phoneTexts);
  // Lists baseform id unless an identical one is listed already.
  void Copy_Prons(int id, StrLst* soundsLikes, StrLst* phoneTexts, std::vector<std::string>* listed);
  // Empties the temporary pool but for the silence word. 0, or 1 without one.
  int Reset_Temp_Pool();
  // 0 when the state now equals value, else 40.
  int SetAutoAddword(int value);
  int QueryAutoAddword(int* value);
  int Set(int item, int value);
  int Query(int item, int* value);
  // Refreshes spelling in every grammar or updatable vocabulary of list.
  int Update_Vocabs(DC_Vocab_List* list, const char* spelling, int id);

  // Adding pronunciations.
  int Build_Baseform(const char* recording, int repetitions, int mode, const char* spelling,
                     const char* text, int* first, int* second);
  int Construct_Baseform(int replace, const char* spelling, const char* soundsLike,
                         const char* recording, int f1, int f2);
  int Construct_Tree_Baseform(int mode, const char* spelling, const char* text);
  int Acoustic_Construct_Baseform(const char* recording, unsigned char* phones, int* length,
                                  unsigned* first, unsigned* second);

  // Word corrections.
  int Correct_Word(int client, int n, const int* tags, int kind, int mustBeKnown, int m,
                   const char* const* spellings, const char* const* soundsLikes, int* cacheUpdated);

  // Sounds-like conversion.
  // Looks the language's conversion table up; absent when anything fails.
  void slsInitialize(const char* language);
  // 0 with the result in ConvertedText(), or -1.
  int slsConvert(const char* text, int quiet);
  const char* ConvertedText() const { return output_.c_str(); }
  // The sounds-like part of spelling (blanks for underscores), or spelling.
  const char* extractSoundslike(const char* spelling);
  // 0, or -1 when the conversion fails.
  int Make_Soundslike(const char* text, std::string* soundsLike, std::string* converted, int quiet);
  bool HasConversionTable() const { return pair_texts_ != nullptr; }
  // Loads a conversion table image; false (no table) when it does not hold.
  bool LoadConversionTable(const unsigned char* data, std::size_t size);

  AddwordBuilder* Builder() const;
  BsfPool* PersonalPool() const { return personal_pool_; }
  int BuildMode() const { return build_mode_; }
  float RejectThreshold() const { return reject_thresh_; }
  float RejectThresholdScale() const { return reject_scale_; }

 private:
  void FreeConversion();
  // Looks the table up once per opening.
  void EnsureConversion();
  // Uninstalls and frees the builder this service installed.
  void DropBuilder();

  // Adding pronunciations.
  // True while some client's recognition runs.
  static bool DecoderRunning();
  // Pool store result, tracing an identical one; negative on failure.
  int StoreIn(BsfPool* pool, const char* spelling, const char* soundsLike, const unsigned char* phones,
              int limit, int length);
  // First baseform id of spelling in pool set 0, or negative.
  int FirstBaseform(const char* spelling);
  // Keep and replace rules before phones are stored in the personal pool
  // for spelling, whose first baseform is id (0 or more). True when an
  // identical baseform makes the store needless. Otherwise *stored is the
  // spelling to store under and *copied the number of standard baseforms
  // copied into the personal pool first (-1 when none were to copy).
  bool ExistingBaseforms(int replace, const char* spelling, const char* soundsLike, const std::string& phones,
                         int id, std::string* stored, int* copied);
  // Marks spelling handled when a correction reported it as frequent.
  void FrequentErrorStep(const char* spelling);

  std::unique_ptr<Resolve> resolver_;
  int sls_loaded_ = 0;
  std::vector<std::pair<const char*, const char*>> pairs_;  // into pair_texts_
  int pair_count_ = 0;
  std::string output_;
  std::unique_ptr<char[]> pair_texts_;
  BsfCloud* cloud_ = nullptr;
  BsfPool* personal_pool_ = nullptr;
  Session* session_ = nullptr;
  BsfCloudIterator iterator_;
  DC_Vocab* frequent_error_vocab_ = nullptr;
  float reject_thresh_ = 0;
  float reject_scale_ = 0;
  std::string last_spelling_;
  std::string frequent_error_spelling_;
  int build_mode_ = 0;
  SessionRecoParms* reco_parms_ = nullptr;
  std::string extracted_;
  std::unique_ptr<AddwordBuilder> builder_;
};

// Builder codes as TQ return codes.
int MapBuilderCode(int code);

// The boundary of words first .. last of tag map for the builder: start
// window, end offset and pre-silence offset. 0, or 1 when the tags are not
// in the map or there is no recording.
int Create_Bndy(TagMap* map, const char* recording, int first, int last, int* start,
                short* endOffset, short* preSilence, AddwordBuilder* builder);

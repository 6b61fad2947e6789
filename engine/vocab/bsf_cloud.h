#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/morvind.h"
#include "match/baseform_view.h"
#include "vocab/baseform_grower.h"
#include "vocab/bsf_pool.h"
#include "vocab/bsf_trans.h"
#include "vocab/spell_check.h"
#include "vocab/word_list.h"

class FilePKG;
class SessionContext;

// A lookup's state: the pool's word-list position and the pool of the
// current match (negative once the search has ended).
struct BsfCloudIterator {
  Word_ListIterator words;
  int pool = -1;
};

// A session's baseform store: numbers its pools, groups them into
// reference-counted pool sets, makes baseform ids (pool << 20 | entry) and
// finds, glues or fills the baseforms of spellings. Also renders baseforms
// with cross-word context for the match.
class BsfCloud : public Morvind, public BaseformView {
 public:
  static constexpr int kUseTempPool = 1;
  static constexpr int kUsePersPool = 2;
  static constexpr int kMaxPools = 2048;
  static constexpr int kMaxSpelling = 80;
  static constexpr int kMaxBuiltWords = 50;
  static constexpr int kGlueSegments = 50;
  static constexpr int kMumble = 0x7FFFFFFF;
  static constexpr int kWorkArea = 149;  // phones a word renders into alloarcs with

  using PoolList = std::vector<short>;

  BsfCloud(SessionContext* session, const char* langAlpha);
  ~BsfCloud() override;

  // Pool number or -1 bad path or extension, -3 no file, -2/-4 bad data,
  // -5 language, -6 alphabet, -7 too many pools. A null set means set 0.
  int Add_Pool(const char* path, int kind, PoolList* set = nullptr, FilePKG* package = nullptr);
  int AddPools(const char* directory, PoolList* set);
  int AddPathPools(const char* pathList, const char* language);
  int GetPoolSet(const char* name);
  void ReleasePoolSet(int set);
  int Remove_Pool(int pool);

  int Find_Baseform(BsfCloudIterator& it, const char* spelling, int mode, int glue, int set, int build);
  int Glue_Baseform(const char* spelling, int pool);
  void HandleBlanks(const char* spelling, int words);

  // Rendering.
  const uint8_t* PPhones(int id) override;
  const char* SoundsLike(int id);
  bool SameBaseform(int a, int b);
  std::string PhoneString(int id);
  int Set_Context(int side, int id) override;
  int Set_ContextX(int side, const uint8_t* phones, int n) override;
  int Copy_Baseform(int id, int16_t* out, int type, int liaison) override;
  int Copy_BaseformX(int n, const int16_t* phones, int16_t* out) override;
  const char* PoolName(int id) override;

  BsfPool* Pool(int n) const;
  BsfPool* TempPool() const { return Pool(temp_pool_); }
  int TempPoolNum() const { return temp_pool_; }
  int PersonalPoolNum() const { return personal_pool_; }
  int PoolCount() const { return static_cast<int>(pools_.size()); }
  const char* LangAlpha() const { return lang_alpha_; }
  int GetMaxGlueSize() const { return phrase_limit_; }
  int SegmentLimit() const { return segment_limit_; }
  // Users of a pool set (0: free or unknown) and its pools.
  int SetUsers(int set) const;
  const PoolList* SetPools(int set) const;
  BaseformGrower* getGrower() const { return grower_; }
  // Installs g (null: no builder; the cloud then never grows a baseform);
  // the previous one.
  BaseformGrower* setGrower(BaseformGrower* g);
  BsfTrans* getBsfTrans() const { return trans_; }
  BsfTrans* setBsfTrans(BsfTrans* t);
  SpellCheck* getSpellCheck() const { return spell_.get(); }
  // Context entry at position (-left .. -1, 1 .. right); 0 without a buffer.
  int16_t ContextAt(int position) const;

  static int MakeId(int pool, int entry) { return (pool << 20) | entry; }

 private:
  struct PoolSet {
    std::unique_ptr<PoolList> list;
    std::string name;
    int users = 0;
  };

  // Drops one user; deletes the pool at 0. Remaining users or -1 missing.
  int DropUser(int pool);
  void AddUser(int pool);
  int FindInSet(BsfCloudIterator& it, const char* spelling, int set);
  int FillFrom(BsfCloudIterator& it, const char* spelling, int fill, int glue);
  // Every baseform of spelling found with mode in set 0, as phone bytes.
  std::vector<std::string> AllBaseforms(const char* spelling, int mode);
  void CopyBaseforms(const std::string& bare, const std::string& target);
  bool MakeContext();
  int RenderPhones(const uint8_t* b, int16_t* out, int liaison) const;
  int16_t& At(int position) { return context_[static_cast<std::size_t>(left_ + position)]; }

  std::vector<PoolSet> sets_;
  int exact_case_ = 1;
  int left_ = 0;
  int right_ = 0;
  std::vector<int16_t> context_;  // left + 2 x right + 150 entries
  int16_t temp_pool_ = -1;
  int16_t personal_pool_ = -1;
  int16_t segment_limit_ = 0;
  int16_t phrase_limit_ = 0x7FFF;
  int32_t glue_counter_ = 0;  // saturates
  int16_t first_app_pool_ = 0;
  int16_t app_pools_end_ = 0;
  int16_t last_task_pool_ = -1;
  std::vector<std::unique_ptr<BsfPool>> pools_;
  BsfTrans* trans_ = nullptr;
  const char* lang_alpha_;
  NoBaseformGrower no_grower_;
  BaseformGrower* grower_ = nullptr;
  std::unique_ptr<SpellCheck> spell_;
  SessionContext* session_;
};

// Liaison class of a word in bits 24-26 and, in bit 27, that its baseform
// begins with an acceptor phone.
int liaisonFlags(BsfCloud& cloud, const char* spelling, int baseformId);
// The same through the current session's cloud; 0 without one.
int liaisonFlags(const char* spelling, int baseformId);

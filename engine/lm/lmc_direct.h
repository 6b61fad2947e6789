#pragma once

#include <cstdint>

#include "server/lm_cache_side.h"

struct _TQ_WORD;

// The language-model cache service of the engine: correct-text documents
// by client and document id, and the session caches' reset and merge when
// clients end.
class LMC_Direct final : public LmCacheSide {
 public:
  // Request flags of a correct-text request; 0 stands for kDefault.
  static constexpr unsigned kOpen = 0x01;
  static constexpr unsigned kReplace = 0x02;
  static constexpr unsigned kClose = 0x04;
  static constexpr unsigned kDiscard = 0x08;
  static constexpr unsigned kCommit = 0x10;
  static constexpr unsigned kDefault = kOpen | kReplace | kClose | kCommit;

  LMC_Direct() = default;
  ~LMC_Direct() override;
  LMC_Direct(const LMC_Direct&) = delete;
  LMC_Direct& operator=(const LMC_Direct&) = delete;

  // 0 done, 1 document already committed, 107 unknown document, 177 all
  // of the document's trigrams are already cached.
  int Update_Cache(int client, unsigned flags, int document, int count, const _TQ_WORD* words);

  void Reset_Cache() override;
  void Merge_Cache() override;
  // A client's documents end with it.
  void ForgetClient(int appid) override;

  // Number of open document records (all clients).
  int DocumentCount() const;

  struct DocRecord;

 private:
  DocRecord* Find(int client, int document) const;
  void Unlink(DocRecord* doc);

  DocRecord* doc_head_ = nullptr;  // newest first; owned
};

// The engine's one cache service.
extern LMC_Direct LMC_Dir;

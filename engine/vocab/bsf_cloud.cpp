/*
 * Keeps baseform pools in numbered slots, shared by user count, and groups their numbers into pool
 * sets. Add_Pool finds a pool already loaded under the same path or loads a new one; the number it
 * returns is what Pool, AddUser and DropUser take. Dropping the last user frees the pool but
 * leaves its slot empty, so the other numbers stay valid and a later Add_Pool can fill the gap.
 */
#include "vocab/bsf_cloud.h"

#include <cstring>

#include "foundation/log_report.h"
#include "foundation/logfile.h"

namespace {

const char kAddPool[] = "BsfCloud::Add_Pool";
const char kDestroy[] = "BsfCloud::~BsfCloud";

}  // namespace

BsfCloud::BsfCloud(SessionContext* session, const char* langAlpha)
    : lang_alpha_(langAlpha), spell_(std::make_unique<SpellCheck>()), session_(session) {
  sets_.reserve(25);
  pools_.reserve(25);
  // Set 0 has a user from the start, so it counts as live; Add_Pool uses it when given no set.
  sets_.push_back(PoolSet{std::make_unique<PoolList>(), std::string(), 1});
  grower_ = &no_grower_;
}

BsfCloud::~BsfCloud() {
  for (std::size_t s = 1; s < sets_.size(); ++s) {
    if (sets_[s].users <= 0) continue;
    LogMessage(KDZAE0012W, kDestroy, "Deleting pool set %d in use.", static_cast<int>(s));
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d has %d %s.\n", "BsfCloud::~BsfCloud: Error!", "Pool set",
              static_cast<int>(s), sets_[s].users, "users when deleting cloud?");
  }
  for (std::size_t n = 0; n < pools_.size(); ++n) {
    // One user is the count a pool gets when first added; any other is logged, and the pool is
    // freed regardless.
    if (pools_[n] == nullptr || pools_[n]->UserCount() == 1) continue;
    LogMessage(KDZAE0013W, kDestroy, "Deleting pool %d in use.", static_cast<int>(n));
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d but has %d users.\n", "BsfCloud::~BsfCloud: Error!",
              "Deleting pool", static_cast<int>(n), pools_[n]->UserCount());
  }
}

BsfPool* BsfCloud::Pool(int n) const {
  if (n < 0 || n >= static_cast<int>(pools_.size())) return nullptr;
  return pools_[static_cast<std::size_t>(n)].get();
}

// The returned grower may be the cloud's own no_grower_ member, so the caller may put it back but
// must not delete it.
BaseformGrower* BsfCloud::setGrower(BaseformGrower* g) {
  BaseformGrower* previous = grower_;
  // Without a pronunciation service the cloud grows nothing.
  grower_ = g != nullptr ? g : &no_grower_;
  return previous;
}

// Pools take their phone count from the translator as they are added, so set it before Add_Pool.
BsfTrans* BsfCloud::setBsfTrans(BsfTrans* t) {
  BsfTrans* previous = trans_;
  trans_ = t;
  return previous;
}

int BsfCloud::SetUsers(int set) const {
  if (set < 0 || set >= static_cast<int>(sets_.size())) return 0;
  return sets_[static_cast<std::size_t>(set)].users;
}

const BsfCloud::PoolList* BsfCloud::SetPools(int set) const {
  if (SetUsers(set) <= 0) return nullptr;
  return sets_[static_cast<std::size_t>(set)].list.get();
}

void BsfCloud::AddUser(int pool) {
  if (BsfPool* p = Pool(pool)) p->SetUserCount(p->UserCount() + 1);
}

int BsfCloud::DropUser(int pool) {
  BsfPool* p = Pool(pool);
  if (p == nullptr) return -1;
  const int users = p->UserCount() - 1;
  p->SetUserCount(users);
  if (users > 0) return users;
  pools_[static_cast<std::size_t>(pool)].reset();
  // Both shortcuts are cleared because the next Add_Pool may give this number to an unrelated
  // pool.
  if (temp_pool_ == pool) temp_pool_ = -1;
  if (personal_pool_ == pool) personal_pool_ = -1;
  return 0;
}

int BsfCloud::Add_Pool(const char* path, int kind, PoolList* set, FilePKG* package) {
  if (path == nullptr) return -1;
  // Application pools of another alphabet are skipped quietly.
  const bool silent = set == nullptr && kind == -1;
  // silent is worked out before this, as set and later kind are overwritten.
  if (set == nullptr) set = sets_[0].list.get();

  int free_number = -1;
  for (int n = 0; n < static_cast<int>(pools_.size()); ++n) {
    BsfPool* p = pools_[static_cast<std::size_t>(n)].get();
    if (p == nullptr) {
      // The scan goes on past a gap, since the same path may still be loaded in a higher slot; the
      // last gap found is used.
      free_number = n;
      continue;
    }
    if (p->Name() == nullptr || std::strcmp(p->Name(), path) != 0) continue;
    if (package == nullptr) {
      bool listed = false;
      for (short s : *set) listed = listed || s == n;
      if (!listed) set->push_back(static_cast<short>(n));
    }
    AddUser(n);
    return n;
  }

  const bool temporary = path[0] == '\0';
  if (temporary) {
    // For an empty path, kind packs two limits, the tens for the phrase and the last digit for the
    // segment: 42 gives phrase 4, segment 2; 30 gives 3 and 3; 35 cuts the segment to 3; 5 leaves
    // the phrase unlimited at 0x7FFF.
    int segment = kind % 10;
    int phrase = kind / 10;
    if (segment < 1) segment = phrase;
    if (phrase == 0) {
      phrase = 0x7FFF;
    } else if (segment > phrase) {
      segment = phrase;
    }
    segment_limit_ = static_cast<int16_t>(segment);
    phrase_limit_ = static_cast<int16_t>(phrase);
    KEL_TRACE(Logfile::ENG, 2, "    %-24s %s %d.\n", kAddPool, "Maximum baseforms per glued segment", segment);
    if (phrase != 0x7FFF)
      KEL_TRACE(Logfile::ENG, 2, "    %-24s %s %d.\n", kAddPool, "Maximum glued baseforms per phrase", phrase);
    kind = 1;
  } else if (kind == -1) {
    const std::size_t len = std::strlen(path);
    // A bare ".ppl" is refused too: something must precede the four-character suffix.
    if (len <= 4 || path[len - 4] != '.') return -1;
    if (std::strcmp(path + len - 3, "ppl") == 0) {
      kind = 1;
    } else if (std::strcmp(path + len - 3, "pol") == 0) {
      kind = 0;
    } else {
      return -1;
    }
  }

  const int phones = trans_ != nullptr ? trans_->count() : 256;
  auto pool = std::make_unique<BsfPool>(phones, session_);
  char lang[kLangAlphaSize] = {};
  if (lang_alpha_ != nullptr) std::strncpy(lang, lang_alpha_, sizeof lang - 1);
  // The first five characters, the language, stay; the personal alphabet replaces what follows.
  if (kind == 2 && trans_ != nullptr && std::strlen(lang) >= 5)
    std::snprintf(lang + 5, sizeof lang - 5, "%s", trans_->PersonalAlphabet());
  int rc;
  if (kind == 1 || kind == 2) {
    rc = pool->Load(path, 1, lang);
  } else if (package != nullptr) {
    rc = pool->Load(package, lang);
  } else {
    rc = pool->Load(path, lang, nullptr);
  }
  int number = -1;
  if (rc == 0) {
    number = free_number >= 0 ? free_number : static_cast<int>(pools_.size());
    // Only a new slot can reach the limit; a reused gap is always below it.
    if (number >= kMaxPools) rc = -7;
  }
  if (rc != 0) {
    if (rc == -6) {
      if (!silent)
        LogMessage(KDZAE0008W, kAddPool, "Bad value '%s' for tag '%s' in file '%s'.", AsText(lang),
                   AsText("Alphabet"), AsFileName(path));
    } else if (rc == -5) {
      const std::string language(lang, strnlen(lang, 5));
      LogMessage(KDZAE0008W, kAddPool, "Bad value '%s' for tag '%s' in file '%s'.", AsText(language.c_str()),
                 AsText("Language"), AsFileName(path));
    } else if (rc == -7) {
      LogMessage(KDZAE0010W, kAddPool, "Exceeded limit of %d pools.", kMaxPools);
    } else if (rc == -3) {
      LogMessage(KDZAE0004W, kAddPool, "Failed to open file '%s'.", AsFileName(path));
    } else {
      LogMessage(KDZAE0009W, kAddPool, "Bad data in file '%s'.", AsFileName(path));
    }
    return rc;
  }
  if (number == static_cast<int>(pools_.size())) pools_.emplace_back();
  pool->SetUserCount(1);
  pools_[static_cast<std::size_t>(number)] = std::move(pool);
  // A pool from a package joins no set, so the returned number is the caller's only handle on it.
  if (package == nullptr) set->push_back(static_cast<short>(number));
  if (kind == 2) personal_pool_ = static_cast<int16_t>(number);
  if (temporary) temp_pool_ = static_cast<int16_t>(number);
  return number;
}

/*
 * Sets up a cache model from its stanza: the kind, the size limit, the three interpolation weights
 * and the file name. The hash is initialized empty, and a personal cache then loads its saved
 * counts while a session cache stops there. A file that cannot be read is moved out of the way and
 * its error is returned. The model is made through a constructor registered for its type.
 */
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "foundation/resolve.h"
#include "lm/lm_cache.h"
#include "lm/lm_list.h"
#include "lm/lm_models.h"
#include "lm/lm_trigram.h"

namespace {

constexpr const char* kRoutine = "LM_Cache::Define_Static";

std::unique_ptr<LM_Base> MakeCache(int) { return std::make_unique<LM_Cache>(); }

// Reads a weight as a probability and returns its log score in steps of 1/256. The limits passed
// leave the value unrestricted, so a weight of 0 or less gets through and Lookup has to leave out
// its term.
int16_t ReadLambda(Resolve* resolve, const char* tag, double def, int k) {
  float p = static_cast<float>(def);
  resolve->Parameter(tag, p, def, -DBL_MAX, DBL_MAX);
  const int16_t s = TrigramProbScore(p);
  // Going through uint16_t keeps a negative score at four hex digits in the trace.
  KEL_TRACE(Logfile::LM, 3, "LM_Cache::Init: lambda%d %f log %f ilog %x\n", k, double{p}, s / 256.0,
            static_cast<unsigned>(static_cast<uint16_t>(s)));
  return s;
}

}  // namespace

// Has to run before a mixture creates its first cache model; lm_caller.cpp calls it during static
// initialization.
void RegisterCache() { RegisterLmConstructor(kLmCache, MakeCache); }

LM_Cache::LM_Cache() : table_(kInitialRecords) {
  type_ = kLmCache;
  mass_ = 1;
  // records_ mirrors the size of table_, and Fetch updates it whenever it may have grown the
  // table.
  records_ = kInitialRecords;
}

LM_Cache::~LM_Cache() = default;

LmCacheKind LM_Cache::CacheKind() const {
  if (cache_type_ == kPersonal) return LmCacheKind::kPersonal;
  if (cache_type_ == kSession) return LmCacheKind::kSession;
  return LmCacheKind::kNone;
}

// The pointer refers to file_name_ itself, so it goes stale when the model is defined again or
// destroyed.
const char* LM_Cache::CacheFileName() const {
  return file_name_.empty() ? nullptr : file_name_.c_str();
}

int LM_Cache::Reset() { return Reset_Hash(); }

int LM_Cache::Define_Static(LM_List* list, int, Resolve* resolve, const char* name) {
  if (list != nullptr) boundary_ = list->Sent_Bndy();
  if (resolve == nullptr) return kBadType;
  const char* type = nullptr;
  if (resolve->Parameter("Cache-Type", type, nullptr) != 0 || type == nullptr) return kBadType;
  if (std::strcmp(type, "Personal") == 0) {
    cache_type_ = kPersonal;
  } else if (std::strcmp(type, "Session") == 0) {
    cache_type_ = kSession;
  } else {
    LogMessage(KDZAE0008W, kRoutine, "Bad value '%s' for tag '%s' in file '%s'.", AsText(type),
               AsText("Cache-Type"), AsFileName(resolve->FileName()));
    return kBadType;
  }
  resolve->Parameter("Cache_Max_Size", max_size_, 4000, -2147483647, 2147483647);
  lambda1_ = ReadLambda(resolve, "Cache_Lambda1", 0.5, 1);
  lambda2_ = ReadLambda(resolve, "Cache_Lambda2", 0.25, 2);
  lambda3_ = ReadLambda(resolve, "Cache_Lambda3", 0.25, 3);
  const char* suffix = nullptr;
  resolve->Parameter("Filename-Suffix", suffix, cache_type_ == kPersonal ? "pc" : "sc");
  // Name "user" gives "user.pc" for a personal cache by default. The trailing "h" of the file on
  // disk is not part of file_name_ and is added wherever the file is used.
  file_name_ = std::string(name != nullptr ? name : "") + "." + (suffix != nullptr ? suffix : "");
  // The hash must be set up with its size before ReadHash fills it.
  Initialize_Hash(max_size_, 0);
  if (cache_type_ == kSession) return 0;

  KEL_TRACE(Logfile::ENG, 2, "    %-24s %sh\n", "Personal Cache", file_name_.c_str());
  const int r = ReadHash(file_name_.c_str(), "h", kCacheSignature);
  if (r != 0) {
    TraceRead(r);
    return r;
  }
  if (total() > 0) KEL_TRACE(Logfile::ENG, 2, "    %-24s %d\n", "Number of words loaded", total());
  return 0;
}

// Does more than trace: it also empties the hash and renames the file, "user.pch" becoming
// "user.pcX". If the rename fails, the file stays where it is and nothing is reported.
void LM_Cache::TraceRead(int result) {
  if (result == kCacheBadSignature) {
    LogMessage(KDZAE0093W, kRoutine, "Cache file '%s' has invalid format.",
               AsFileName(file_name_.c_str()));
    KEL_TRACE(Logfile::ENG, 1, ">> ERROR: Incorrect cache format (wrong version)\n");
  } else {
    LogMessage(KDZAE0088W, kRoutine, "Failed to read file '%s'.", AsFileName(file_name_.c_str()));
    KEL_TRACE(Logfile::ENG, 1, ">> ERROR %d reading hashed counts\n", result);
  }
  // A refused set may have left part of the file behind.
  Reset_Hash();
  // Set the bad file aside so that the next definition starts empty.
  const std::string bad = file_name_ + "h";
  const std::string aside = file_name_ + "X";
  if (std::rename(bad.c_str(), aside.c_str()) == 0)
    KEL_TRACE(Logfile::ENG, 1, ">> Bad file renamed as %s\n", aside.c_str());
}

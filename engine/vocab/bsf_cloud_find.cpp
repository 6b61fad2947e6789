/*
 * Answers baseform lookups over a pool set in stages: an existing entry first, then gluing or the
 * spelling matcher into a fill pool, and last the grower. Find_Baseform drives the stages, and a
 * success leaves the iterator and exact_case_ set so that a call with a null spelling continues in
 * the same pool. The blank helpers copy baseforms of bare words to spellings with outer blanks,
 * which lets the following glue step find those parts. exact_case_ belongs to the cloud and not to
 * the iterator, so finish one walk before starting another lookup.
 */
#include <cstring>
#include <string>
#include <vector>

#include "foundation/codepage.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "vocab/bsf_cloud.h"

int BsfCloud::FindInSet(BsfCloudIterator& it, const char* spelling, int set) {
  const PoolList* list = SetPools(set);
  if (list == nullptr) return -1;
  // The exact pass covers the whole set before the loose one begins, so an exact match in a later
  // pool wins over a loose match in an earlier pool.
  for (int exact = 1; exact >= 0; --exact) {
    for (short n : *list) {
      BsfPool* p = Pool(n);
      if (p == nullptr) continue;
      it.words = Word_ListIterator();
      const int e = p->Find(it.words, spelling, exact);
      if (e < 0) continue;
      exact_case_ = exact;
      it.pool = n;
      return MakeId(n, e);
    }
  }
  return -1;
}

int BsfCloud::FillFrom(BsfCloudIterator& it, const char* spelling, int fill, int glue) {
  BsfPool* pool = Pool(fill);
  if (glue && Glue_Baseform(spelling, fill) >= 0) {
    it.words = Word_ListIterator();
    const int e = pool->Find(it.words, spelling, 0);
    exact_case_ = 1;
    if (e >= 0) {
      it.pool = fill;
      return MakeId(fill, e);
    }
  }
  std::string form = spelling;
  int exact = 1;
  const unsigned char* b = spell_->Match(spelling);
  if (b == nullptr) {
    // The lower-cased retry stores and finds the entry under the lower-case form, and exact 0 is
    // then kept for continuing the walk.
    zv_strlwr(form.data(), session_);
    b = spell_->Match(form.c_str());
    if (b != nullptr) exact = 0;
    else form = spelling;
  }
  bool failed = false;
  for (; b != nullptr; b = spell_->Match()) {
    // Byte 0 is the phone count and the phones follow it; an empty baseform is passed over.
    if (b[0] == 0) continue;
    if (pool->Add(form.c_str(), "", b + 1, phrase_limit_, b[0]) < 0) failed = true;
  }
  // One refused baseform makes the whole fill report -2, even if others were stored; the caller
  // then skips the build step.
  if (failed) return -2;
  it.words = Word_ListIterator();
  const int e = pool->Find(it.words, form.c_str(), exact);
  if (e < 0) return -1;
  exact_case_ = exact;
  it.pool = fill;
  return MakeId(fill, e);
}

int BsfCloud::Find_Baseform(BsfCloudIterator& it, const char* spelling, int mode, int glue, int set, int build) {
  if (spelling == nullptr) {
    BsfPool* p = Pool(it.pool);
    if (p == nullptr) return -1;
    const int e = p->Find(it.words, nullptr, exact_case_);
    if (e >= 0) return MakeId(it.pool, e);
    it.pool = -1;
    return -1;
  }
  const std::size_t len = std::strlen(spelling);
  it.pool = -1;
  if (len == 0 || len > kMaxSpelling) return -1;

  int id = FindInSet(it, spelling, set);
  if (id >= 0) return id;

  // Other modes give -1, no pool to fill, so such a lookup adds nothing unless build is set.
  const int fill = mode == kUseTempPool ? temp_pool_ : mode == kUsePersPool ? personal_pool_ : -1;
  if (Pool(fill) != nullptr) {
    id = FillFrom(it, spelling, fill, glue);
    if (id >= 0 || id == -2) {
      if (id < 0) it.pool = id;
      return id;
    }
  }

  if (build && grower_ != nullptr && grower_->AutoAddword()) {
    // The builder works word by word; blanks and multi-word spellings are
    // then filled by copying and gluing.
    std::string copy = spelling;
    int words = 0;
    std::size_t at = 0;
    while (at < copy.size() && words < kMaxBuiltWords) {
      while (at < copy.size() && copy[at] == ' ') ++at;
      if (at >= copy.size()) break;
      const std::size_t end = std::min(copy.find(' ', at), copy.size());
      const std::string word = copy.substr(at, end - at);
      grower_->Check_Baseform(word.c_str(), temp_pool_, mode, set, this);
      ++words;
      at = end;
    }
    HandleBlanks(spelling, words);
    // With build 0 the repeated lookup cannot enter this branch again, so building happens once
    // per call.
    id = Find_Baseform(it, spelling, mode, 1, set, 0);
    if (id == -2)
      LogMessage(KDZAE0011W, "BsfCloud::Find_Baseform", "Exceeded limit of %d baseforms in pool.", kPoolMaxEntries);
    if (id < 0) it.pool = id;
    return id;
  }
  it.pool = -1;
  return -1;
}

std::vector<std::string> BsfCloud::AllBaseforms(const char* spelling, int mode) {
  std::vector<std::string> out;
  BsfCloudIterator it;
  for (int id = Find_Baseform(it, spelling, mode, 0, 0, 0); id >= 0; id = Find_Baseform(it, nullptr, 0, 0, 0, 0)) {
    const uint8_t* b = PPhones(id);
    if (b != nullptr) out.emplace_back(reinterpret_cast<const char*>(b + 1), b[0]);
  }
  return out;
}

void BsfCloud::CopyBaseforms(const std::string& bare, const std::string& target) {
  BsfPool* temp = TempPool();
  if (temp == nullptr) return;
  // Collected first: adding to the pool moves its search positions.
  for (const std::string& phones : AllBaseforms(bare.c_str(), kUseTempPool))
    temp->Add(target.c_str(), bare.c_str(), reinterpret_cast<const unsigned char*>(phones.c_str()), 99, -1);
}

void BsfCloud::HandleBlanks(const char* spelling, int words) {
  if (spelling == nullptr || spelling[0] == '\0') return;
  const std::string s = spelling;
  const bool lead = s.front() == ' ';
  const bool trail = s.back() == ' ';
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return;
  const std::size_t last = s.find_last_not_of(' ');
  // For ' cat ' the whole spelling gets the baseforms of 'cat'. With two words, ' new york '
  // instead yields ' new' and 'york ', the two parts that gluing looks for.
  if (lead && trail && words == 1) {
    CopyBaseforms(s.substr(first, last + 1 - first), s);
    return;
  }
  BsfCloudIterator it;
  if (lead) {
    const std::size_t end = std::min(s.find(' ', first), s.size());
    const std::string part = s.substr(0, end);
    // Mode 0 keeps this probe from filling a pool; a part already known gets no copies.
    if (Find_Baseform(it, part.c_str(), 0, 0, 0, 0) < 0) CopyBaseforms(s.substr(first, end - first), part);
  }
  if (trail) {
    std::size_t begin = s.rfind(' ', last);
    begin = begin == std::string::npos ? 0 : begin + 1;
    const std::string part = s.substr(begin);
    if (Find_Baseform(it, part.c_str(), 0, 0, 0, 0) < 0) CopyBaseforms(s.substr(begin, last + 1 - begin), part);
  }
}

/*
 * Builds baseforms for a multi-word spelling by cutting it at blanks into known parts and joining
 * their phones with a boundary phone. Glue_Baseform takes the longest known part first and backs
 * up when the rest cannot be covered, then trims the parts' lists and lets Enumerate write the
 * combinations into the target pool. glue_counter_ first holds the product of the part sizes and
 * later the number of entries added. The part lookups ask for no fill, glue or build, so they do
 * not come back into gluing.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/logfile.h"
#include "vocab/bsf_cloud.h"

namespace {

constexpr int kGlueRoom = 300;
// Checked for parts that do not reach the end of the text, so a final part may still follow as
// number 49.
constexpr std::size_t kMaxPartsBeforeLast = 48;

struct GluePart {
  std::size_t start;
  std::size_t end;  // exclusive
  std::vector<std::string> baseforms;
};

int32_t SaturatingProduct(int32_t a, int32_t b) {
  const int64_t p = static_cast<int64_t>(a) * b;
  return p > INT32_MAX ? INT32_MAX : static_cast<int32_t>(p);
}

// Writes the combinations of parts[0 .. k] before `end`, part k's
// baseforms in the outer loop; add receives each complete combination
// and returns false to stop.
template <typename Add>
bool Enumerate(const std::vector<GluePart>& parts, int k, unsigned char* buffer, int end, uint8_t boundary,
               Add& add) {
  // The buffer fills from its end, so the tail already written serves the choices for earlier
  // parts. With room 300, a last part of 4 phones starts at 296, the boundary sits at 295 and a
  // 3-phone part before it starts at 292.
  for (const std::string& b : parts[static_cast<std::size_t>(k)].baseforms) {
    const int need = static_cast<int>(b.size()) + (k > 0 ? 1 : 0);
    if (need > end) continue;  // no room for this one
    int at = end - static_cast<int>(b.size());
    std::memcpy(buffer + at, b.data(), b.size());
    if (k == 0) {
      if (!add(buffer + at, kGlueRoom - at)) return false;
      continue;
    }
    buffer[--at] = boundary;
    if (!Enumerate(parts, k - 1, buffer, at, boundary, add)) return false;
  }
  return true;
}

}  // namespace

int BsfCloud::Glue_Baseform(const char* spelling, int pool) {
  BsfPool* target = Pool(pool);
  if (spelling == nullptr || std::strchr(spelling, ' ') == nullptr || target == nullptr || segment_limit_ < 1)
    return -1;
  const std::string glued = spelling;
  glue_counter_ = 1;
  std::vector<GluePart> parts;

  // Baseforms of text[start, end) from every pool, up to the segment limit.
  auto lookup = [&](std::size_t start, std::size_t end, GluePart* part) {
    if (end <= start) return false;
    const std::string text = glued.substr(start, end - start);
    BsfCloudIterator it;
    part->start = start;
    part->end = end;
    part->baseforms.clear();
    for (int id = Find_Baseform(it, text.c_str(), 0, 0, 0, 0);
         id >= 0 && static_cast<int>(part->baseforms.size()) < segment_limit_;
         id = Find_Baseform(it, nullptr, 0, 0, 0, 0)) {
      const uint8_t* b = PPhones(id);
      if (b != nullptr) part->baseforms.emplace_back(reinterpret_cast<const char*>(b + 1), b[0]);
    }
    return !part->baseforms.empty();
  };

  std::size_t pos = 0;
  std::size_t limit = glued.size();  // the next part ends before a blank below this
  bool done = false;
  while (!done) {
    GluePart part;
    bool found = false;
    // The whole rest is tried just for a later part on its first attempt; the full spelling by
    // itself would be no gluing.
    if (!parts.empty() && limit == glued.size() && lookup(pos, glued.size(), &part)) {
      found = true;
      done = true;
    }
    for (std::size_t blank = glued.rfind(' ', limit - 1); !found && blank != std::string::npos && blank > pos;
         blank = blank == 0 ? std::string::npos : glued.rfind(' ', blank - 1)) {
      found = lookup(pos, blank, &part);
    }
    if (!found) {
      // Back to the previous part, one word shorter.
      if (parts.empty()) return -1;
      // In 'new york city' with 'city' unknown, the part 'new york' is dropped and the scan
      // resumes below its end, giving 'new' and then a try at 'york city'. The division is never
      // by zero because a part without baseforms is not stored.
      const GluePart previous = parts.back();
      parts.pop_back();
      glue_counter_ = glue_counter_ / static_cast<int32_t>(previous.baseforms.size());
      pos = previous.start;
      limit = previous.end;
      continue;
    }
    if (!done && parts.size() >= kMaxPartsBeforeLast) return -1;
    glue_counter_ = SaturatingProduct(glue_counter_, static_cast<int32_t>(part.baseforms.size()));
    pos = part.end + 1;
    limit = glued.size();
    parts.push_back(std::move(part));
    if (pos >= glued.size()) done = true;
  }

  // Sizes 4, 3 and 2 make 24 combinations. Under a limit of 10, cap 3 gives 18 and cap 2 gives 8,
  // which fits; as 8 is below 10 the cap goes back to 3, and add stops at the tenth entry.
  if (glue_counter_ > phrase_limit_) {
    std::size_t largest = 0;
    for (const GluePart& p : parts) largest = std::max(largest, p.baseforms.size());
    int cap = static_cast<int>(largest);
    int32_t product = 0;
    for (; cap >= 1; --cap) {
      product = 1;
      for (const GluePart& p : parts)
        product = SaturatingProduct(product, std::min(static_cast<int32_t>(p.baseforms.size()), cap));
      if (product <= phrase_limit_) break;
    }
    if (cap < 1) cap = 1;
    if (product < phrase_limit_) ++cap;
    for (GluePart& p : parts)
      if (static_cast<int>(p.baseforms.size()) > cap) p.baseforms.resize(static_cast<std::size_t>(cap));
    KEL_TRACE(Logfile::VOC, 2, "BsfCloud::Glue_Baseform - '%s' limited to %d per part\n", spelling, cap);
  }

  const uint8_t boundary = trans_ != nullptr && trans_->boundary_phone > 0 ? static_cast<uint8_t>(trans_->boundary_phone) : 0;
  unsigned char buffer[kGlueRoom];
  int result = -1;
  glue_counter_ = 0;
  auto add = [&](const unsigned char* phones, int length) {
    // A phone 0 ends the text.
    const void* nul = std::memchr(phones, 0, static_cast<std::size_t>(length));
    if (nul != nullptr) length = static_cast<int>(static_cast<const unsigned char*>(nul) - phones);
    // A result of 0 goes on without counting; a negative one ends the enumeration.
    result = target->Add(glued.c_str(), "", phones, phrase_limit_, length);
    if (result > 0 && glue_counter_ < INT32_MAX) ++glue_counter_;
    return result >= 0 && glue_counter_ < phrase_limit_;
  };
  Enumerate(parts, static_cast<int>(parts.size()) - 1, buffer, kGlueRoom, boundary, add);
  return result;
}

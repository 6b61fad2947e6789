/*
 * Turns baseform ids into phones, names and strings, and renders a baseform between its
 * neighbours' phones. Set_Context or Set_ContextX fills the context first, then Copy_Baseform
 * places the phones between both sides and has the translator make alloarcs. One buffer holds the
 * left context, the work area and, at its very end, the stored right context; it is made on first
 * need, once a translator exists. Rendering overwrites the work area, while the stored right side
 * stays for the next word.
 */
#include <cstring>
#include <string>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "vocab/bsf_cloud.h"

namespace {

const uint8_t kMumbleBaseform[1] = {0};

// Eleven bits cover pools 0 to 2047: id 3145733 is pool 3, entry 5. kMumble would decode to a pool
// and entry as well, so callers test for it first.
int PoolOf(int id) { return (id >> 20) & 0x7FF; }
int EntryOf(int id) { return id & 0xFFFFF; }

}  // namespace

const uint8_t* BsfCloud::PPhones(int id) {
  if (id == kMumble) return kMumbleBaseform;
  if (id < 0) return nullptr;
  const BsfPool* p = Pool(PoolOf(id));
  return p != nullptr ? p->Phones(EntryOf(id)) : nullptr;
}

const char* BsfCloud::SoundsLike(int id) {
  if (id < 0 || id == kMumble) return nullptr;
  const BsfPool* p = Pool(PoolOf(id));
  return p != nullptr ? p->SoundsLike(EntryOf(id)) : nullptr;
}

const char* BsfCloud::PoolName(int id) {
  if (id < 0 || id == kMumble) return nullptr;
  const BsfPool* p = Pool(PoolOf(id));
  return p != nullptr ? p->Name() : nullptr;
}

// Equal ids match without a look at the pools, even negative ones; different ids match if length
// and phones agree.
bool BsfCloud::SameBaseform(int a, int b) {
  if (a == b) return true;
  if (a < 0 || b < 0) return false;
  const uint8_t* x = PPhones(a);
  const uint8_t* y = PPhones(b);
  if (x == nullptr || y == nullptr) return false;
  return x[0] == y[0] && std::memcmp(x + 1, y + 1, x[0]) == 0;
}

std::string BsfCloud::PhoneString(int id) {
  std::string out;
  const uint8_t* b = PPhones(id);
  if (b == nullptr || trans_ == nullptr) return out;
  for (int i = 1; i <= b[0]; ++i) {
    const char* name = trans_->Phone(static_cast<int16_t>(b[i]));
    out += ' ';
    out += name != nullptr ? name : "";
  }
  return out.empty() ? out : out.substr(1);
}

// With left 2 and right 3 the buffer has 158 entries: position -1 is index 1, and positions 1 to 3
// are indexes 155 to 157.
int16_t BsfCloud::ContextAt(int position) const {
  if (context_.empty()) return 0;
  if (position < 0 && -position <= left_) return context_[static_cast<std::size_t>(left_ + position)];
  if (position > 0 && position <= right_)
    return context_[context_.size() - static_cast<std::size_t>(right_) + static_cast<std::size_t>(position - 1)];
  return 0;
}

bool BsfCloud::MakeContext() {
  if (!context_.empty()) return true;
  if (trans_ == nullptr) {
    LogMessage(KDZAE0015W, "BsfCloud::Set_Context", "No baseform translator available.");
    return false;
  }
  int left = 0;
  int right = 0;
  trans_->ContextBounds(left, right);
  left_ = left > 0 ? left : 0;
  right_ = right > 0 ? right : 0;
  // Right counts twice: one share for the stored context, one for its copy directly behind the
  // rendered phones, so that a full work area cannot run into the store.
  context_.assign(static_cast<std::size_t>(left_ + 2 * right_ + kWorkArea + 1), 0);
  return true;
}

// Returns the position where a further word may be added, or 0 when the side is full or the id has
// no baseform. With left 5 and phones 7 9, side -1 writes boundary, 9, 7, boundary at -1 to -4 and
// returns -5.
int BsfCloud::Set_Context(int side, int id) {
  if (!MakeContext()) return 0;
  const int16_t boundary = trans_->boundary_phone;
  int16_t* right_store = context_.data() + context_.size() - right_;  // position 1 at [0]
  if (side == 0) {
    if (left_ > 0) At(-1) = boundary;
    for (int p = 2; p <= left_; ++p) At(-p) = 0;
    for (int p = 0; p < right_; ++p) right_store[p] = 0;
    return 0;
  }
  const uint8_t* b = PPhones(id);
  const int n = b != nullptr ? b[0] : 0;
  if (side < 0) {
    int at = side;
    const bool fresh = side == -1;
    if (fresh) {
      if (left_ < 1) return 0;
      At(-1) = boundary;
      at = -2;
    }
    for (int i = n; i >= 1 && -at <= left_; --i, --at) At(at) = b[i];
    if (-at <= left_) At(at--) = boundary;
    if (fresh)
      for (int p = at; -p <= left_; --p) At(p) = 0;
    return b == nullptr || -at > left_ ? 0 : at;
  }
  int at = side;
  const bool fresh = side == 1;
  if (fresh) {
    if (right_ < 1) return 0;
    right_store[0] = boundary;
    at = 2;
  }
  for (int i = 1; i <= n && at <= right_; ++i, ++at) right_store[at - 1] = b[i];
  if (at <= right_) right_store[(at++) - 1] = boundary;
  if (fresh)
    for (int p = at; p <= right_; ++p) right_store[p - 1] = 0;
  return b == nullptr || at > right_ ? 0 : at;
}

int BsfCloud::Set_ContextX(int side, const uint8_t* phones, int n) {
  if (!MakeContext()) return 0;
  int16_t* right_store = context_.data() + context_.size() - right_;
  if (side == 0) {
    for (int p = 2; p <= left_; ++p) At(-p) = 0;
    for (int p = 0; p < right_; ++p) right_store[p] = 0;
    return 0;
  }
  if (side < 0) {
    // The entry at side itself is left as it was: phones go from side - 1 outward, the last phone
    // nearest. phones[0] is not read.
    int at = side - 1;
    for (int i = n; i >= 1 && -at <= left_; --i, --at) At(at) = phones[i];
    for (; -at <= left_; --at) At(at) = 0;
    return 0;
  }
  int at = side + 1;
  for (int i = 1; i <= n && at <= right_; ++i, ++at) right_store[at - 1] = phones[i];
  if (side == 1)
    for (; at <= right_; ++at) right_store[at - 1] = 0;
  return 0;
}

int BsfCloud::RenderPhones(const uint8_t* b, int16_t* out, int liaison) const {
  // Needs at least one phone, since the first and last are read at once.
  const int n = b[0];
  const int16_t f = b[1];
  const int16_t l = b[n];
  const int16_t link = liaison >= 1 && liaison <= PhoneTranslatorView::kMaxLiaisons
                           ? static_cast<int16_t>(trans_->liaison_phones[liaison - 1])
                           : static_cast<int16_t>(-1);
  int k = 0;
  if (trans_->TPhone(0)) {
    const int16_t before = trans_->TPhone(0, f);
    // A link phone stands before the first phone if TPhone(0, f) is positive and replaces it
    // otherwise.
    if (link >= 0) {
      out[k++] = link;
      if (before > 0) out[k++] = f;
    } else if (before > 0) {
      out[k++] = before;
      out[k++] = f;
    } else {
      out[k++] = trans_->TPhone(1) ? trans_->TPhone(1, f) : f;
    }
    for (int i = 2; i <= n; ++i) out[k++] = b[i];
    if (trans_->TPhone(3)) out[k - 1] = trans_->TPhone(3, l);
    if (trans_->TPhone(2) && trans_->TPhone(2, l) != 0) out[k++] = trans_->TPhone(2, l);
    out[k++] = trans_->silence_phone;
    return k;
  }
  if (link >= 0) {
    out[k++] = link;
    for (int i = trans_->onset_mode ? 2 : 1; i <= n; ++i) out[k++] = b[i];
    return k;
  }
  for (int i = 1; i <= n; ++i) out[k++] = b[i];
  return k;
}

int BsfCloud::Copy_Baseform(int id, int16_t* out, int type, int liaison) {
  if (trans_ == nullptr || trans_->name() == nullptr) return -1;
  if (id >= 0 && id != kMumble && Pool(PoolOf(id)) == nullptr) {
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d %s %d.\n", "BsfCloud::Copy_Baseform: Warning!",
              "Invalid pool number", PoolOf(id), "for baseform", id);
    if (LoggerP != nullptr) LoggerP->Flush();
    return 0;
  }
  const uint8_t* b = PPhones(id);
  if (b == nullptr || b[0] == 0) return 0;
  // Up to 255 phones plus at most three added ones, a leading phone, a tail phone and silence,
  // make 258.
  int16_t rendered[256 + 4];
  const int count = RenderPhones(b, rendered, liaison);
  // With an out buffer the phones go straight there and the context is not touched; with a null
  // out they stay in the work area.
  if (type == kPhones && out != nullptr) {
    std::memcpy(out, rendered, sizeof(int16_t) * static_cast<std::size_t>(count));
    return count;
  }
  if (!MakeContext()) return 0;
  if (count > kWorkArea) {
    // Long glued baseforms do not fit the work area.
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d %s %d.\n", "BsfCloud::Copy_Baseform: Warning!", "Baseform", id,
              "renders too many phones:", count);
    return 0;
  }
  int16_t* work = &At(0);
  std::memcpy(work, rendered, sizeof(int16_t) * static_cast<std::size_t>(count));
  if (type == kPhones) return count;
  const int16_t* right_store = context_.data() + context_.size() - right_;
  // The work area follows position -1 directly, so left context, phones and right context now lie
  // in one run.
  for (int p = 0; p < right_; ++p) work[count + p] = right_store[p];
  return trans_->Phones2Alloarcs(count, work, out);
}

int BsfCloud::Copy_BaseformX(int n, const int16_t* phones, int16_t* out) {
  if (trans_ == nullptr || trans_->name() == nullptr) return -1;
  if (n < 1 || n - 1 > kWorkArea || !MakeContext()) return 0;
  // phones[0] is the left neighbour and not part of the word: n of 4 renders three phones, with
  // zeros as right context.
  if (left_ > 0) At(-1) = phones[0];
  int16_t* work = &At(0);
  for (int i = 1; i < n; ++i) work[i - 1] = phones[i];
  for (int p = 0; p < right_; ++p) work[n - 1 + p] = 0;
  return trans_->Phones2Alloarcs(n - 1, work, out);
}

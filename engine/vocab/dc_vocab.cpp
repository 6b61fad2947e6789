#include "vocab/dc_vocab.h"

#include <cstring>

#include "foundation/resolve.h"
#include "foundation/shared_file_image.h"
#include "lm/lm_caller.h"
#include "match/fm_item.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"
#include "vocab/file_pkg.h"

DC_Vocab::DC_Vocab(const char* name, int type) : type_(type) {
  session_ = sessionState();
  name_ = PoolCopy(name ? name : "");
  file_path_ = PoolCopy("");
  if (!(type & kSharedList)) spellings_ = new Word_List("DC_Vocab", session_);
}

DC_Vocab::~DC_Vocab() {
  if (number_ != kNoNumber) LM.Discard_Vocab(number_);
  Flush();
  delete select_list_;
  if (!(type_ & kSharedList)) delete spellings_;
  BsfCloud* cloud = session_ ? session_->getBaseformCloud() : nullptr;
  if (cloud) {
    if (pool_set_ >= 1)
      cloud->ReleasePoolSet(pool_set_);
    else if (pool_bits_ >= 1)
      cloud->Remove_Pool((pool_bits_ >> 20) & 0x7FF);
  }
  // The parse handle and the Viterbi core belong to the grammar subsystems;
  // nothing opens them yet.
  // Tables may point into the resolver's buffers or the package: drop the
  // pointers before their owners go.
  baseforms_ = words_ = flags_ = nullptr;
  delete resolve_;
  delete package_;
  delete image_;
  delete fm_tree_;
  delete state_zero_tree_;
}

const char* DC_Vocab::PoolCopy(const char* text) {
  // A counted string: 16-bit length, the characters and a NUL, padded to
  // an even size.
  const std::size_t len = std::strlen(text);
  const std::size_t clipped = len > 0xFFFF ? 0xFFFF : len;
  const std::size_t bytes = (2 + clipped + 1 + 1) & ~std::size_t{1};
  char* p = strings_.take(static_cast<int32_t>(bytes));
  const uint16_t n = static_cast<uint16_t>(clipped);
  std::memcpy(p, &n, 2);
  std::memcpy(p + 2, text, clipped);
  p[2 + clipped] = '\0';
  return p + 2;
}

void DC_Vocab::Set_Version(const char* version) { version_ = PoolCopy(version ? version : ""); }

bool DC_Vocab::In_Vocab(const char* spelling) {
  const int word = Wordnum(spelling);
  return word > 0 && In_Vocab(word);
}

LmVocabulary& DC_Vocab::LmView() { return lm_side_; }

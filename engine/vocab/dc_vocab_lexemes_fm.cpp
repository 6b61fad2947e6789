/*
 * Turns the lexeme rows of a vocabulary into its fast-match tree. DefineFM replaces the whole
 * tree, from a package or from the rows, while UpdateFM builds a small tree for changed rows and
 * merges the old one into it. Both take the translator from the session and return 0, or 6 when
 * the tree cannot be defined.
 */
#include <vector>

#include "foundation/log_report.h"
#include "lm/lm_caller.h"
#include "match/fm_item.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"
#include "vocab/dc_vocab.h"
#include "vocab/file_pkg.h"

namespace {

// The translator of the session's acoustic data, else the cloud's.
BsfTrans* SessionTranslator(Session* session) {
  if (session == nullptr) return nullptr;
  if (session->getProtData().ProtBsfTrans != nullptr) return session->getProtData().ProtBsfTrans;
  BsfCloud* cloud = session->getBaseformCloud();
  return cloud != nullptr ? cloud->getBsfTrans() : nullptr;
}

// Baseform ids of rows [first, first + count) with the pool bits applied;
// tables without pool bits are passed as they are.
const int* WholeIds(const int32_t* stored, int first, int count, int pool_bits, std::vector<int>& scratch) {
  if (pool_bits == 0) return stored + first;
  scratch.resize(static_cast<std::size_t>(count > 0 ? count : 0));
  for (int i = 0; i < count; ++i) {
    // With pool bits 0x300000 a stored 0x12 becomes 0x300012. Negative entries mean no baseform
    // and pass unchanged. The result may point into scratch, which must therefore outlive its use.
    const int v = stored[first + i];
    scratch[static_cast<std::size_t>(i)] = v >= 0 ? (v | pool_bits) : v;
  }
  return scratch.data();
}

}  // namespace

// The old tree is deleted first, so the pointer changes even when the definition fails.
int DC_Vocab::DefineFM(FilePKG* package) {
  delete fm_tree_;
  fm_tree_ = new FM_Item(number_, Get_Id());
  BsfTrans* trans = SessionTranslator(session_);
  int rc;
  if (package != nullptr) {
    rc = fm_tree_->Define_Vocab(package->reader(), trans);
  } else {
    std::vector<int> scratch;
    BsfCloud* cloud = session_ != nullptr ? session_->getBaseformCloud() : nullptr;
    // Vocabularies loaded from a package also come through here when they are rebuilt without it,
    // which is why the pool bits must be added.
    rc = fm_tree_->Define_Vocab(lexeme_count_, WholeIds(baseforms_, 0, lexeme_count_, pool_bits_, scratch), 0, cloud,
                                trans);
  }
  if (rc != 0) {
    LogMessage(KDZAE0156W, "DC_Vocab::DefineFM", "FM define failed with return code %d for '%s'.", rc,
               AsText(Get_Id()));
    return 6;
  }
  return 0;
}

// The rows from first on must already hold the inserted lexemes. The new tree is built aside, so a
// failure leaves the old one in use.
int DC_Vocab::UpdateFM(int first, int removed, int inserted) {
  BsfTrans* trans = SessionTranslator(session_);
  BsfCloud* cloud = session_ != nullptr ? session_->getBaseformCloud() : nullptr;
  auto* tree = new FM_Item(number_, Get_Id());
  std::vector<int> scratch;
  const int rc = tree->Define_Vocab(inserted, WholeIds(baseforms_, first, inserted, pool_bits_, scratch), first, cloud,
                                    trans);
  if (rc != 0) {
    LogMessage(KDZAE0157W, "DC_Vocab::UpdateFM", "FM update failed with return code %d for '%s'.", rc,
               AsText(Get_Id()));
    delete tree;
    return 6;
  }
  if (fm_tree_ != nullptr) {
    // The old tree must learn of the shifted row numbers before the merge, or its lexemes would no
    // longer agree with the rows.
    fm_tree_->resetLexemes(first, removed, inserted);
    tree->Merge_Tree(fm_tree_, number_, trans);
    delete fm_tree_;
  }
  fm_tree_ = tree;
  if (type_ & kGrammar) {
    fm_tree_->initActive(words_, lexeme_count_);
    LM.Set_StateZero(number_, 0);
  }
  return 0;
}

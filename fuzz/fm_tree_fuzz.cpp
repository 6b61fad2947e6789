// Fast-match trees from outside bytes: an FM Tree file image (selector byte
// even) or a package whose "fmc" entry holds the bytes (odd), both read
// against the acoustic fixture's toy model. A tree that loads must then walk
// in bounds of the model's phone-score rows: select every word, and follow
// the active leaves and the skip offsets.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/model_set.h"
#include "acoustic_fixture/package_writer.h"
#include "foundation/morvind.h"
#include "foundation/package.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "match/fm_item.h"
#include "match/fm_item_layout.h"
#include "match/phone_translator_view.h"
#include "server/session.h"
#include "vocab/bsf_trans.h"

#include "fuzz_util.h"

namespace {

Morvind g_log_holder;

using fuzz_util::Check;

// The toy model's phone translator, loaded once for the process.
struct Model {
  Session session;
  std::unique_ptr<Resolve> resolve;
  std::unique_ptr<BsfTrans> trans;
};

BsfTrans& Translator() {
  static Model* m = [] {
    const std::string models = fuzz_util::ScratchDirectory("/tmp/fm_tree_fuzz.XXXXXX");
    acoustic_fixture::ModelSetOptions options;
    Check(acoustic_fixture::WriteModelSet(models, options));
    const std::string aid = acoustic_fixture::ModelSetPaths(models, options).aid;
    auto* made = new Model;  // lives for the process
    made->resolve = std::make_unique<Resolve>("acoustic", 14, 30);
    Check(made->resolve->open(aid.c_str(), kStanzaReadOnly) == 0);
    made->resolve->SetStanza("Parameters");
    made->session.setResolve(made->resolve.get());
    made->trans = std::make_unique<BsfTrans>(&made->session);
    Check(made->trans->Initialize(&made->session, *made->resolve, aid.c_str()) == 0);
    Check(made->trans->GetPhoneNum() > 0 && made->trans->GetPhoneNum() < 256);
    return made;
  }();
  return *m->trans;
}

void Walk(FM_Item& tree, const PhoneTranslatorView& model) {
  using namespace fm_layout;
  const int32_t n = tree.node_count();
  const int32_t lexemes = tree.lexeme_count();
  Check(n >= 0 && tree.nodes[-1] == 1 && tree.nodes[n] == 0);
  // The search reads the model's phone-score rows with these.
  const int32_t silence = tree.header[FM_Item::kSilencePhone];
  Check(silence >= -1 && silence < model.GetPhoneNum());
  // Roots through their offsets.
  for (int32_t p = 0; p < n;) {
    const int32_t w = tree.nodes[p];
    Check(IsLeaf(w) || (Skip(w) >= 1 && p + Skip(w) < n && IsLeaf(tree.nodes[p + Skip(w)])));
    p += IsLeaf(w) ? 1 : Skip(w) + 1;
  }
  // The header's lexeme count is outside data; the leaves bound what the
  // selection reads.
  int32_t used = 0;
  for (int32_t p = 0; p < n; ++p)
    if (IsLeaf(tree.nodes[p]) && Lexeme(tree.nodes[p]) >= used) used = Lexeme(tree.nodes[p]) + 1;
  std::vector<int> word_of(static_cast<std::size_t>(used > 0 ? used : 1));
  for (std::size_t i = 0; i < word_of.size(); ++i) word_of[i] = static_cast<int>(i / 2);
  if (lexemes > 0) tree.initActive(word_of.data(), static_cast<int>(word_of.size()));
  for (int32_t l = 0; l < used && l < lexemes; ++l) tree.setActive(l);
  // Every active leaf: the first leaf after each set bit.
  int32_t level = 1;
  int32_t visited = 0;
  for (int32_t p = 0; p < n; ++p) {
    const int32_t w = tree.nodes[p];
    Check(level >= 1 && level <= kMaxLevels);
    if (!IsLeaf(w)) {
      Check(Phone(w) < tree.header[FM_Item::kPhoneCount] && Phone(w) < model.GetPhoneNum());
      ++level;
      continue;
    }
    Check(Lexeme(w) >= 0 && Lexeme(w) < lexemes);
    level = ReturnLevel(w);
    ++visited;
  }
  Check(level == 1 || n == 0);
  Check(visited <= n);
  // The active leaves as the search finds them: the first leaf after each
  // set bit; bit n - 1 ends the walk.
  for (int32_t p = -1; p < n; ++p) {
    if (!TestBit(tree.active, p)) continue;
    int32_t q = p + 1;
    while (q < n && !IsLeaf(tree.nodes[q])) ++q;
    Check(q <= n);
    if (q < n) Check(Lexeme(tree.nodes[q]) < lexemes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 18)) return 0;
  BsfTrans& translator = Translator();
  FM_Item tree(0, "fuzz");
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  int rc;
  std::string package_bytes;
  PackageReader package;
  if ((data[0] & 1) == 0) {
    rc = tree.ReadImage(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &translator);
    if (rc == FM_Item::kReady) tree.getSilence(&translator);
  } else {
    package_bytes = acoustic_fixture::PackageBytes({{"fmc", bytes}});
    Check(package.Open(reinterpret_cast<const unsigned char*>(package_bytes.data()), package_bytes.size()) ==
          kPackageOk);
    rc = tree.Define_Vocab(&package, &translator);
  }
  if (rc != FM_Item::kReady) {
    Check(tree.nodes == nullptr || rc == FM_Item::kOldFormat);
    return 0;
  }
  Walk(tree, translator);
  // A loaded tree also merges into a state-zero tree.
  FM_Item zero(1, "zero");
  zero.Init_Merge(1, &translator);
  Check(zero.Merge_Tree(&tree, 0, &translator) == 0);
  return 0;
}

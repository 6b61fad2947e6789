// BNF text compiled (includes refused) within a size bound, each root
// written as an FSG file in every version, read back and matched against
// sentences built from its own words. Failures (too deep, too large
// included) must arrive as grammar errors.
// Input: a selector byte (version, annotation mode, null arcs), then text.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "grammar/fsg_file.h"
#include "grammar/grammar_diag.h"
#include "grammar/tbnf.h"
#include "grammar/tfsg.h"
#include "grammar/trule.h"

namespace {

using namespace grammar;
using fuzz_util::Check;

// Rule expansion grows with nesting: keep the texts small, and the states
// and arcs one compilation may make low enough that a refusal ("grammar too
// large") is reached quickly.
constexpr size_t kMaxText = 1024;
constexpr int64_t kSizeLimit = 50000;

void MatchOwnWords(TFSG& fsg) {
  TStringList words;
  for (int i = 1; i < fsg.words.count() && words.count() < 6; ++i) {
    words.Add(TextOr(fsg.words[i]->text.c_str()));
  }
  TStringList translation;
  int more = 0;
  double p = fsg.Match(words, nullptr, translation, &more);
  Check(p >= 0.0);
  SubStrsHandler finds;
  for (int s = 0; s < words.count(); ++s) {
    fsg.SubStrs(words, &finds, s, s, 1.0, fsg.Initial(), nullptr);
  }
  while (SubStrsHandler::Node* n = finds.getNext()) Check(n->first <= n->last);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxText + 1) return 0;
  static const std::string dir = fuzz_util::ScratchDirectory("/tmp/grammar_bnf.XXXXXX");
  const std::string path = dir + "/g.fsg";
  const int selector = data[0];
  ResetGrammarDiagnostics();
  ClearExternRegistry();
  GrammarOutputCapture quiet;
  std::vector<std::unique_ptr<TGrammar>> grammars;
  try {
    TBNFStream stream(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    stream.NoIncludes(1);
    stream.Annotations(selector & 1);
    stream.Compile(grammars);
  } catch (const GrammarError&) {
    return 0;
  }
  for (auto& grammar : grammars) {
    TFSG* fsg = nullptr;
    try {
      grammar->SetSizeLimit(kSizeLimit);
      fsg = grammar->Compile((selector >> 1) & 1, selector & 1, 0, 0, TSubFSG::kEqNone);
    } catch (const GrammarError&) {
      continue;
    }
    Retain(fsg);
    try {
      fsg->SetFSGVersion(1 + (selector >> 2) % 3);
      fsg->WriteFile(path.c_str());
      TFSG back("back", TSubFSG::kEqNone);
      back.ReadFile(path.c_str(), 0);
      Check(back.stateCount() == fsg->stateCount());
      MatchOwnWords(back);
    } catch (const GrammarError&) {
    }
    Release(fsg);
  }
  return 0;
}

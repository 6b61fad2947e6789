// A static vocabulary from a "PKG1" package, the form a client's grammar
// package takes: member "vid" is the stanza text, whose tags name the other
// members as "[name]". Whatever defines must answer lookups over every
// lexeme and word inside its tables.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/morvind.h"
#include "foundation/package.h"
#include "foundation/resolve.h"
#include "foundation/shared_file_image.h"
#include "lm/lm_base.h"
#include "lm/lm_models.h"
#include "server/session.h"
#include "vocab/dc_vocab.h"

#include "fuzz_util.h"

namespace {

Morvind g_log_holder;

using fuzz_util::Check;

constexpr int kNumber = 3;

// The mixture's member, without n-gram files.
class FlatLm final : public LM_Base {
 public:
  int Fetch(LM_List*, pathx*, int, int) override { return 1; }
  int Lookup(LM_List*, int, short, int, int*, short, short*) override { return 0; }
};

const std::string& Prefix() {
  static const std::string prefix = fuzz_util::ScratchDirectory("/tmp/static_vocab_fuzz.XXXXXX") + "/user";
  return prefix;
}

void Lookups(DC_Vocab& v) {
  const int lexemes = v.Total_Lexeme();
  const int words = v.Total_Words();
  Check(lexemes >= 1 && words >= 1 && words <= DC_Vocab::kMaxWords);
  const int first_lexeme = 0;
  Check(v.Wordnum(first_lexeme) == 0);
  for (int l = 1; l < lexemes; ++l) {
    Check(v.Wordnum(l) >= v.Wordnum(l - 1) && v.Wordnum(l) < words);
    v.Bsfnum(l);
    v.Flags(l);
  }
  Word_List* list = v.Spellings();
  for (int w = 0; w < words; ++w) {
    const char* spelling = list->Get(w);
    Check(spelling != nullptr);
    const int found = v.Wordnum(spelling);
    Check(found >= -1 && found < list->count());
    v.In_Vocab(spelling);
    const int first = v.First_Lexeme(w);
    Check(first < lexemes);
    if (first > 0) Check(v.Wordnum(first) == w);
  }
  if (const int32_t* externals = v.ExternWord()) {
    for (int k = 1; k <= externals[0]; ++k) Check(externals[k] >= 0 && externals[k] < words);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > (1u << 18)) return 0;
  static Session session;
  static const bool ready = [] {
    setSessionState(&session);
    RegisterLmConstructor(kLmTrigram, [](int) -> std::unique_ptr<LM_Base> { return std::make_unique<FlatLm>(); });
    return true;
  }();
  (void)ready;

  // The package stays put while the resolver maps it.
  std::string package(reinterpret_cast<const char*>(data), size);
  PackageReader reader;
  if (reader.Open(reinterpret_cast<const unsigned char*>(package.data()), package.size()) != 0) return 0;
  PackageEntry vid;
  const int at = reader.Find("vid");
  if (at == 0 || !reader.Entry(at, &vid)) return 0;
  const std::string text(reinterpret_cast<const char*>(vid.data), vid.length);

  auto resolve = std::make_unique<Resolve>("Static-Vocab", 6, 20);
  auto image = std::make_unique<SharedFileImage>(static_cast<int>(package.size()), package.data());
  if (resolve->open("/fuzz/static.pkg", std::move(image), static_cast<int>(text.size()), text.c_str()) != 0)
    return 0;
  ::unlink((Prefix() + ".crc").c_str());
  const int type = (size & 1) ? DC_Vocab::kTopic | DC_Vocab::kPermanent : DC_Vocab::kFixedProt | DC_Vocab::kPermanent;
  auto vocab = std::make_unique<DC_Vocab>("fuzz", type);
  vocab->SetNumber(kNumber);
  const int rc = vocab->DefineStatic(resolve.release(), Prefix().c_str(), -1, 1);
  Check(rc == 0 || rc == 2 || rc == 3 || rc == 5 || rc == 6);
  // Past the tables, every later step has checked tables to work on.
  if (rc == 0 || rc == 5 || rc == 6) Lookups(*vocab);
  return 0;
}

// FSG files from arbitrary bytes, bare and as the "fsg" entry of a
// package: read (silently and with the full listing), then matched,
// searched for sub-strings, enumerated and measured. Failures must arrive
// as grammar errors; nothing may read outside the bytes.
// Input: a selector byte (package or bare), then the file.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "grammar/fsg_file.h"
#include "grammar/grammar_diag.h"
#include "grammar/tfsg.h"

namespace {

using namespace grammar;
using fuzz_util::Check;

std::string Package(const uint8_t* bytes, size_t size) {
  std::string out = "PKG1";
  const int32_t table = 16;
  const int32_t end = table + static_cast<int32_t>(size);
  out.append(reinterpret_cast<const char*>(&table), 4);
  out.append("fsg\0", 4);
  out.append(reinterpret_cast<const char*>(&end), 4);
  out.append(reinterpret_cast<const char*>(bytes), size);
  return out;
}

void Exercise(TFSG& fsg) {
  TStringList words;
  for (int i = 1; i < fsg.words.count() && words.count() < 6; ++i) {
    words.Add(TextOr(fsg.words[i]->text.c_str()));
  }
  TStringList translation;
  int more = 0;
  Check(fsg.Match(words, nullptr, translation, &more) >= 0.0);
  SubStrsHandler finds;
  for (int s = 0; s < words.count(); ++s) {
    fsg.SubStrs(words, &finds, s, s, 1.0, fsg.Initial(), nullptr);
  }
  // Enumeration prints every path: only small grammars.
  int arcs = 0;
  for (int i = 0; i < fsg.stateCount(); ++i) arcs += fsg.state(i)->arcCount();
  if (arcs <= 32) fsg.Enumerate(1, 1, 0, 1, 4);
  FSGComplexity summary;
  fsg.GetComplexity(summary);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  static const std::string dir = fuzz_util::ScratchDirectory("/tmp/grammar_fsg.XXXXXX");
  const std::string path = dir + "/in.fsg";
  const bool packaged = (data[0] & 1) != 0;
  const std::string bytes = packaged ? Package(data + 1, size - 1)
                                     : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  Check(fuzz_util::WriteAll(path, bytes.data(), bytes.size()));
  ResetGrammarDiagnostics();
  GrammarOutputCapture quiet;
  for (int verbose : {0, 3}) {
    TFSG fsg("in", TSubFSG::kEqNone);
    try {
      fsg.ReadFile(path.c_str(), verbose);
      Exercise(fsg);
    } catch (const GrammarError&) {
    }
  }
  return 0;
}

// Grammar parse and semantic-tag expansion over builder images.
// Targets: yqgpMatchN over a digit loop with 30 words <= 20 us; over an
// optional-heavy nested grammar with 10 words <= 50 us; yqgpExpand of a
// 30-word semantics/1.0 parse <= 20 us.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fixtures/lbg_builder.h"
#include "yqgp.h"

namespace {

using lbg::Alt;
using lbg::LbgBuilder;
using lbg::Ref;
using lbg::Tag;
using lbg::W;

// Builds two small grammars in memory, opens each through a Parser, and times matching and tag
// expansion. Words become numbers through the same handle that later matches them, and this lookup
// stays outside the timed loops. A match or expansion that does not return 1 marks the run as
// failed.
const char* const kDigits[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};

LbgBuilder DigitLoop() {
  LbgBuilder b;
  std::vector<Alt> digits;
  for (int i = 0; i < 10; ++i) digits.push_back({W(kDigits[i]), Tag("$ = " + std::to_string(i))});
  b.Rule("number", {{Ref("digit").Rep(3)}}).Rule("digit", digits);
  return b;
}

// Each level: an optional word, an optional sub-level, a word, an optional
// word; the sentence uses every other optional part.
LbgBuilder Nested() {
  LbgBuilder b;
  const int levels = 5;
  for (int i = 0; i < levels; ++i) {
    const std::string n = std::to_string(i);
    Alt alt = {W("pre" + n).Rep(1)};
    // The last level gets no sub-level, which ends the nesting at level4.
    if (i + 1 < levels) alt.push_back(Ref("level" + std::to_string(i + 1)).Rep(1));
    alt.push_back(W("word" + n));
    alt.push_back(W("post" + n).Rep(1));
    b.Rule("level" + n, {alt, {W("other" + n)}});
  }
  return b;
}

struct Parser {
  explicit Parser(const LbgBuilder& b, int options) : image(b.Image()) {
    yqgpOpen(image.data(), static_cast<int>(image.size()), options, &handle);
  }
  // The destructor body runs before the members are destroyed, so the image bytes outlive the open
  // handle.
  ~Parser() { yqgpClose(handle); }
  std::vector<int> Numbers(const std::vector<std::string>& words) const {
    std::vector<int> numbers;
    for (const std::string& w : words) numbers.push_back(yqgpFind(handle, w.c_str()));
    // yqgpMatchN is given no length, so a final 0 ends the list: 30 words give 31 entries.
    numbers.push_back(0);
    return numbers;
  }
  std::string image;
  fsgHandle* handle = nullptr;
};

void RunMatch(benchmark::State& state, const Parser& p, const std::vector<int>& numbers) {
  const char* const none[] = {nullptr};
  for (auto _ : state) {
    int more = 0;
    char* text = nullptr;
    const int rc = yqgpMatchN(p.handle, numbers.data(), none, &more, &text);
    if (rc != 1) state.SkipWithError("no parse");
    // Each pass frees its own text, so the release is part of the measured time.
    yqgpDelete(text);
    benchmark::DoNotOptimize(more);
  }
}

std::vector<std::string> ThirtyDigits() {
  std::vector<std::string> words;
  // 7 and 10 share no factor, so the order 0, 7, 4, 1, 8, 5, 2, 9, 6, 3 repeats and each digit
  // occurs three times.
  for (int i = 0; i < 30; ++i) words.push_back(kDigits[(i * 7) % 10]);
  return words;
}

void BM_MatchDigitLoop30(benchmark::State& state) {
  Parser p(DigitLoop(), 0);
  RunMatch(state, p, p.Numbers(ThirtyDigits()));
}
BENCHMARK(BM_MatchDigitLoop30);

void BM_MatchNestedOptional10(benchmark::State& state) {
  Parser p(Nested(), 0);
  // Levels 0, 1 and 3 use their pre word, levels 2 and 4 their post word; the sub-levels nest
  // between pre and word, so word4 comes first and word0 last.
  RunMatch(state, p,
           p.Numbers({"pre0", "pre1", "pre3", "word4", "post4", "word3", "word2", "post2", "word1", "word0"}));
}
BENCHMARK(BM_MatchNestedOptional10);

void BM_ExpandSemantics30(benchmark::State& state) {
  Parser p(DigitLoop(), 0);
  const std::vector<int> numbers = p.Numbers(ThirtyDigits());
  const char* const none[] = {nullptr};
  int more = 0;
  char* text = nullptr;
  if (yqgpMatchN(p.handle, numbers.data(), none, &more, &text) != 1) {
    state.SkipWithError("no parse");
    return;
  }
  // Copied before the text is released, so that the timed passes all expand the same parse.
  const std::string parse = text;
  yqgpDelete(text);
  for (auto _ : state) {
    char* script = nullptr;
    if (yqgpExpand(parse.c_str(), &script) != 1) state.SkipWithError("no script");
    yqgpDelete(script);
  }
}
BENCHMARK(BM_ExpandSemantics30);

}  // namespace

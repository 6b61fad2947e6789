// Add-word spelling fuzz target: a client's spelling, as arbitrary bytes in
// code page 850 or 932, through the tokenizer (character replacement,
// acronym marking, a translation grammar), the letter sequences and the
// letter-to-sound-only search with its best pronunciations, on the add-word
// fixture's data. Input: byte 0 picks the code page (bit 0: 932) and the
// tokenizer (bit 1: blanks only); the rest is the spelling.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/phone_translator_files.h"
#include "addword/awpclass.h"
#include "addword_fixture/addword_set.h"
#include "foundation/codepage.h"
#include "foundation/morvind.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "fuzz_util.h"
#include "grammar/fsg_file.h"
#include "grammar/grammar_diag.h"
#include "grammar/zv.h"
#include "server/session.h"
#include "vocab/bsf_trans.h"

namespace {

using fuzz_util::Check;

// The first input builds a fixture with two builders that differ in their tokenizer setting, and
// byte 0 picks one of them. The spelling goes through character replacement, then through
// Check_4_Acronyms, whose alternatives come back as a linked list. The first alternative is turned
// into letters and searched, and finally the spelling itself is searched without tokenizing. Both
// builders share one session, so the code page is set again for each input before the builder is
// used.
constexpr std::size_t kMaxSpelling = 300;

// The builders are given plain pointers to the session, the translator and their resolvers. They
// are declared last so that they would be destroyed first.
struct Builders {
  Morvind log_holder;
  Session session;
  std::unique_ptr<BsfTrans> trans;
  std::unique_ptr<Resolve> resolvers[2];
  std::unique_ptr<AWP_Class> builders[2];  // tokenizer, blanks only
};

// Writes the fixture's data (short time limits), a translation grammar and
// the toy translator; initialises one builder per tokenizer flag.
Builders* Make() {
  auto* b = new Builders;
  setSessionState(&b->session);
  const std::string dir = fuzz_util::ScratchDirectory("/tmp/addword_spelling.XXXXXX");
  std::string text;
  Check(acoustic_fixture::WriteTranslatorFiles(dir + "/model",
                                               acoustic_fixture::ToyTranslatorFiles(), &text));
  Check(fuzz_util::WriteAll(dir + "/model/model.prm", text.data(), text.size()));
  b->trans = std::make_unique<BsfTrans>(nullptr);
  Check(b->trans->Initialize(nullptr, (dir + "/model/model.prm").c_str(), nullptr) == 0);

  const std::string grammars = dir + "/grammars";
  Check(std::filesystem::create_directories(grammars));
  const std::string bnf = grammars + "/numbers.bnf";
  // The digit 2 has a rule alone and as a pair, and the quoted token contains a blank, so both
  // single and multiple tokens can match.
  const char kNumbers[] = "<<numbers>> = 2 -> two | 2 2 -> twenty two | \"Dr .\" -> doctor .\n";
  // The length leaves out the terminating NUL.
  Check(fuzz_util::WriteAll(bnf, kNumbers, sizeof kNumbers - 1));
  // The path travels as an integer, so bnf must stay alive and unchanged until the compile
  // returns.
  grammar::ZvArg options[] = {{"bnfFile", reinterpret_cast<intptr_t>(bnf.c_str())}, {"trMode", 1}};
  Check(grammar::ZvCompileGrammar(2, options) != grammar::kZvFailed);
  // Diagnostics and zvTranslate are process-wide, so they are put back before the builders run.
  grammar::ResetGrammarDiagnostics();
  grammar::zvTranslate = 0;
  const std::string config = dir + "/engine.cfg";
  // The stanza name matches the language given to Define_Session, and SPCH_CFG must be set before
  // that call for the grammar path to be found.
  const std::string cfg_text =
      acoustic_fixture::StanzaText({{"EnUS", "Addword-FST-Grammar-Path", grammars}});
  Check(fuzz_util::WriteAll(config, cfg_text.data(), cfg_text.size()));
  setenv("SPCH_CFG", config.c_str(), 1);
  Check(b->session.Define_Session(0, "EnUS", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr) == 0);

  for (int i = 0; i < 2; ++i) {
    addword_fixture::AddwordSetOptions o;
    // Index 0 is the full tokenizer and index 1 blanks only, matching bit 1 of the input's first
    // byte.
    o.allow_auto_addword = i == 0 ? 1 : 2;
    // Keeps one input from searching for long, which makes kTimeLimit an ordinary result below.
    o.overrides = {{"Phonetic Baseform Builder", "PS2 Time Limit", "0.02"}};
    addword_fixture::AddwordSetLayout layout;
    const std::string data = dir + "/addword" + std::to_string(i);
    Check(addword_fixture::WriteAddwordSet(data, o, &layout));
    b->resolvers[i] = std::make_unique<Resolve>("Addword", 10, 12);
    Check(b->resolvers[i]->open(layout.addword.c_str(), kStanzaReadOnly) == 0);
    b->builders[i] = std::make_unique<AWP_Class>();
    Check(b->builders[i]->Initialize(b->resolvers[i].get(), b->trans.get(), &b->session,
                                     AWP_Class::kPhonetic) == 0);
    // Shows that the compiled translation grammar was found and loaded; without it the fuzzing
    // would miss that path unnoticed.
    Check(b->builders[i]->grammars[0] != nullptr);
  }
  return b;
}

// The codes an arbitrary spelling may bring about. Any other means that the search itself failed.
bool SearchResult(int rc) {
  return rc == AWP_Class::kOk || rc == AWP_Class::kBadCharacter || rc == AWP_Class::kTimeLimit ||
         rc == AWP_Class::kTooLong;
}

void Search(AWP_Class& b, const char* spelling) {
  const int rc = b.Do_Word_LM_only(spelling);
  Check(SearchResult(rc));
  // Checked before the early return, so the count must be in range after a failed search too.
  Check(b.pron_count >= 0 && b.pron_count <= b.max_prons);
  if (rc != AWP_Class::kOk) return;
  for (int i = 0; i < b.pron_count; ++i)
    Check(std::strlen(reinterpret_cast<const char*>(b.prons[i].phones)) <=
          static_cast<std::size_t>(AWP_Class::kMaxBaseformLength));
  const int n = b.pron_count;
  // Runs one past the last pronunciation: with three, indexes 0 to 3 are asked for, and the last
  // must also give a result within the length limit.
  for (int i = 0; i <= n; ++i)
    Check(b.BestTreeBaseformB(spelling, b.topn_prons, i).size() <=
          static_cast<std::size_t>(AWP_Class::kMaxBaseformLength));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Builders* builders = Make();
  if (size < 1) return 0;
  AWP_Class& b = *builders->builders[(data[0] & 2) != 0 ? 1 : 0];
  zv_set_cp((data[0] & 1) != 0 ? kCodePage932 : kCodePage850, &builders->session);
  std::string spelling(reinterpret_cast<const char*>(data + 1),
                       std::min(size - 1, kMaxSpelling));
  // Cuts at the first NUL, so the string's size agrees with what the C-string calls see: "ab",
  // NUL, "c" becomes "ab".
  spelling.resize(std::strlen(spelling.c_str()));

  char replaced[AWP_Class::kSpellingBytes];
  const int rc = b.replaceExotics(spelling.c_str(), replaced, sizeof replaced);
  Check(rc == AWP_Class::kOk || rc == AWP_Class::kTooLong);
  AWP_Class::translation_output first;
  const int alternatives = b.Check_4_Acronyms(spelling.c_str(), &first);
  // An error comes back negated, which keeps it apart from a count of alternatives.
  Check(alternatives >= 1 || alternatives == -AWP_Class::kTooLong);
  int seen = 0;
  // The first alternative lies on the stack and the others hang from its next pointers; after an
  // error the list is not walked.
  for (const AWP_Class::translation_output* a = &first; alternatives > 0 && a != nullptr;
       a = a->next.get()) {
    ++seen;
    Check(std::strlen(a->text) < static_cast<std::size_t>(AWP_Class::kTokenTextBytes));
    Check(a->token_count >= 0 && a->token_count <= AWP_Class::kMaxTokens);
    for (int k = 0; k < a->token_count; ++k) Check(a->kinds[k] <= 1);
    if (seen == 1) {
      // A copy serves as the output buffer, so the text searched below stays as the tokenizer left
      // it.
      std::string cleaned = a->text;
      if (b.init_lseq(a->text, cleaned.data()) == AWP_Class::kOk)
        for (int i = 0; i < b.letter_count; ++i)
          Check(b.letters[static_cast<std::size_t>(i)] >= 0 &&
                b.letters[static_cast<std::size_t>(i)] < b.map_size);
      Search(b, a->text);
    }
  }
  // The returned count must equal the length of the list.
  Check(alternatives < 0 || seen == alternatives);
  // Untokenized text reaches the search here, including characters that replacement might have
  // changed.
  Search(b, spelling.c_str());
  return 0;
}

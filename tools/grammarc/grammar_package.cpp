/*
 * Turns a BNF grammar into a package of two images, both made from the same source file.
 * BuildGraphImage compiles it to a state network and expands each word into chains of states, with
 * pronunciations from the caller. BuildParseImage reads the BNF again and restates its rules, with
 * their annotations, for the parse image. BuildGrammarPackage runs the two in turn and joins their
 * results. Failures are reported as false with a text in error; VitError from the graph build and
 * GrammarError from the BNF reader are turned into that form.
 */
#include "grammarc/grammar_package.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "acoustic_fixture/package_writer.h"
#include "grammar/grammar_diag.h"
#include "grammar/tbnf.h"
#include "grammar/tfsg.h"
#include "grammar/trule.h"
#include "grammar/zv.h"
#include "grammarc/lbg_builder.h"
#include "vitdec/arc_graph.h"
#include "vitdec/lex_vocab.h"
#include "vitdec/vit_error.h"
#include "vocab/bsf_cloud.h"
#include "vocab/bsf_trans.h"

namespace grammarc {

namespace {

constexpr char kSilenceWord[] = "~SIL";
constexpr char kEpsilonWord[] = "<epsilon>";
constexpr int kMaxRendered = 1024;
// Cost of an arc whose probability is not positive.
constexpr float kNoProbability = -30.0f;

// A compiled grammar, unloaded with the holder.
struct Loaded {
  // Stays null until a load succeeds; the destructor then covers every return of the function that
  // holds it.
  grammar::TFSG* fsg = nullptr;
  ~Loaded() {
    if (fsg != nullptr) grammar::ZvUnloadFSG(fsg);
  }
};

// Compiles bnf_path as the compiler's defaults do into a scratch file and
// loads it.
bool Compile(const std::string& bnf_path, Loaded* out, std::string* error) {
  char scratch[] = "/tmp/grammarc_XXXXXX";
  // mkstemp reserves a unique name. The descriptor is closed at once because the compiler and the
  // loader both take a path.
  const int fd = ::mkstemp(scratch);
  if (fd < 0) {
    *error = "cannot make a scratch file";
    return false;
  }
  ::close(fd);
  const std::string fsg = std::string(scratch);
  // The arguments carry bare pointers into bnf_path and fsg, so both strings must outlive the
  // compile call.
  grammar::ZvArg args[] = {{"bnfFile", reinterpret_cast<intptr_t>(bnf_path.c_str())},
                           {"fsgFile", reinterpret_cast<intptr_t>(fsg.c_str())}};
  int rc = grammar::ZvCompileGrammar(2, args);
  if (rc != grammar::kZvFailed) rc = grammar::ZvLoadFSG(fsg.c_str(), &out->fsg);
  std::error_code ec;
  // Done before rc is examined, so the scratch file goes on failure too. The ec overload reports
  // an error instead of throwing, and a failed removal is ignored.
  std::filesystem::remove(fsg, ec);
  if (rc == grammar::kZvFailed || out->fsg == nullptr) {
    *error = grammar::ZvMsgBuf;
    return false;
  }
  if (out->fsg->externs.count() > 0) {
    *error = "externs are not allowed in a grammar package";
    return false;
  }
  return true;
}

std::string Unquoted(const char* text) {
  std::string s = text != nullptr ? text : "";
  // Strips one pair of quotes and only a full pair. The size test keeps a lone quote from counting
  // as both ends.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// "<name>" and "<<name>>" as the parse image names them.
std::string Bare(const char* name) {
  std::string s = name != nullptr ? name : "";
  size_t from = 0, to = s.size();
  while (from < to && s[from] == '<') ++from;
  while (to > from && s[to - 1] == '>') --to;
  return s.substr(from, to - from);
}

// One pronunciation of one word. The alloarcs become graph states, the phones go into the lexicon,
// and the index in the lexemes vector is the label in the graph.
struct Lexeme {
  std::string spelling;
  std::vector<int16_t> alloarcs;
  std::vector<int16_t> phones;  // left context first
};

}  // namespace

bool CloudPronunciations::Find(const std::string& spelling, std::vector<Entry>* out) {
  out->clear();
  BsfCloudIterator it;
  int16_t rendered[kMaxRendered];
  // The first call names the spelling; later ones pass null with the same iterator to get further
  // matches, until a negative id ends them.
  for (int id = cloud_->Find_Baseform(it, spelling.c_str(), 0, 0, 0, 0); id >= 0;
       id = cloud_->Find_Baseform(it, nullptr, 0, 0, 0, 0)) {
    const uint8_t* p = cloud_->PPhones(id);
    const int n = cloud_->Copy_Baseform(id, rendered, BaseformView::kAlloarcs, 0);
    // An unusable baseform is skipped, not fatal: the word fails only if none of its baseforms is
    // left.
    if (p == nullptr || n <= 0 || n > kMaxRendered) continue;
    Entry e;
    e.alloarcs.assign(rendered, rendered + n);
    // The first byte is the count: {3, a, b, c} yields a, b, c.
    e.phones.assign(p + 1, p + 1 + p[0]);
    out->push_back(std::move(e));
  }
  return !out->empty();
}

// Empty when there is no silence phone or its rendering does not fit; BuildGraphImage then leaves
// out the silence chains.
std::vector<int16_t> CloudPronunciations::SilenceAlloarcs() {
  const int16_t s = SilencePhone();
  int16_t phones[2] = {s, s};
  int16_t rendered[kMaxRendered];
  const int n = s >= 0 ? cloud_->Copy_BaseformX(2, phones, rendered) : 0;
  return n > 0 && n <= kMaxRendered ? std::vector<int16_t>(rendered, rendered + n) : std::vector<int16_t>{};
}

int16_t CloudPronunciations::SilencePhone() {
  BsfTrans* t = cloud_->getBsfTrans();
  return t != nullptr ? t->silence_phone : -1;
}

bool BuildGraphImage(const std::string& bnf_path, Pronunciations& pronunciations, std::string* image,
                     std::string* error) {
  // The stages depend on their order: collect lexemes, lay out the lexicon, count states, add
  // arcs. Lexeme indexes serve as arc labels, and words enter the lexicon in the same order, so
  // the vector must not be reordered once filled. image is assigned only at the very end.
  Loaded g;
  if (!Compile(bnf_path, &g, error)) return false;
  grammar::TFSG* fsg = g.fsg;

  // Lexemes: each word's pronunciations, then silence and epsilon.
  std::vector<Lexeme> lexemes;
  std::map<std::string, std::vector<int32_t>> of_word;
  const int16_t silence_phone = pronunciations.SilencePhone();
  for (int s = 0; s < fsg->stateCount(); ++s) {
    grammar::TState* st = fsg->state(s);
    for (int a = 0; a < st->arcCount(); ++a) {
      grammar::TArc* arc = st->arc(a);
      // Empty words get no lexeme here; their arcs become epsilon arcs below.
      if (arc->word == nullptr || grammar::IsEmptyWord(arc->word)) continue;
      if (arc->word->kind != grammar::kWordPlain) {
        *error = std::string("externs are not allowed in a grammar package: ") + grammar::TextOr(arc->word->text.c_str());
        return false;
      }
      const std::string word = arc->word->text.c_str();
      // A word met on an earlier arc keeps its lexemes. Adding all of them at the first meeting is
      // also what makes them adjacent.
      if (of_word.count(word) != 0) continue;
      std::vector<Pronunciations::Entry> found;
      if (!pronunciations.Find(word, &found)) {
        *error = "no pronunciation for word '" + word + "'";
        return false;
      }
      std::vector<int32_t>& ids = of_word[word];
      for (const Pronunciations::Entry& e : found) {
        ids.push_back(static_cast<int32_t>(lexemes.size()));
        Lexeme l{word, e.alloarcs, {silence_phone}};
        l.phones.insert(l.phones.end(), e.phones.begin(), e.phones.end());
        lexemes.push_back(std::move(l));
      }
    }
  }
  const std::vector<int16_t> silence = pronunciations.SilenceAlloarcs();
  // Taken before the push, so it is the index silence is about to get; -1 means there is none.
  const int32_t silence_lexeme = silence.empty() ? -1 : static_cast<int32_t>(lexemes.size());
  if (!silence.empty()) lexemes.push_back({kSilenceWord, silence, {silence_phone, silence_phone}});
  const int32_t epsilon = static_cast<int32_t>(lexemes.size());
  lexemes.push_back({kEpsilonWord, {}, {}});

  // Lexicon: words in lexeme order (a word's lexemes are adjacent), phone
  // strings behind the spelling text.
  size_t text = 0;
  for (size_t i = 0; i < lexemes.size(); ++i) {
    // Each run of equal spellings is counted once, with a terminating zero: "yes", "yes", "no"
    // need 4 + 3 = 7 bytes.
    if (i == 0 || lexemes[i].spelling != lexemes[i - 1].spelling) text += lexemes[i].spelling.size() + 1;
  }
  // Where the phone strings begin in the lexicon image: after header, entries and text. The
  // baseform offsets count from the image's start, so all three sizes must be final here.
  const size_t base = sizeof(vitdec::_LVHeader) + lexemes.size() * sizeof(vitdec::LexemeEntry) + text;
  std::string remainder;
  std::vector<int32_t> baseform(lexemes.size(), -1);
  auto put16 = [&](int16_t v) {
    remainder.push_back(static_cast<char>(v & 0xff));
    remainder.push_back(static_cast<char>((static_cast<uint16_t>(v) >> 8) & 0xff));
  };
  for (size_t i = 0; i < lexemes.size(); ++i) {
    if (lexemes[i].phones.empty()) continue;
    // The offset is taken before the string is written. Two phones plus the left context are
    // stored as the count 3 and three values, 8 bytes in all. Lexemes without phones keep -1.
    baseform[i] = static_cast<int32_t>(base + remainder.size());
    put16(static_cast<int16_t>(lexemes[i].phones.size()));
    for (int16_t p : lexemes[i].phones) put16(p);
  }
  while ((base + remainder.size()) % 4 != 0) remainder.push_back('\0');
  vitdec::LexImageBuilder lex;
  for (size_t i = 0; i < lexemes.size();) {
    // Gathers the run of lexemes with one spelling into a single word with several baseforms.
    size_t j = i;
    std::vector<int32_t> ids;
    while (j < lexemes.size() && lexemes[j].spelling == lexemes[i].spelling) ids.push_back(baseform[j++]);
    lex.AddWord(lexemes[i].spelling, ids);
    i = j;
  }
  lex.SetRemainder(remainder);

  // States: emitting chains first, then a null state per grammar state,
  // the start, the end of the grammar and the final state.
  int32_t emitting = 0;
  // Must visit the same arcs by the same tests as the loop that adds chains, because chain numbers
  // its states from this count. Chains are not shared: a word of 6 alloarcs on two arcs counts 12.
  for (int s = 0; s < fsg->stateCount(); ++s) {
    grammar::TState* st = fsg->state(s);
    for (int a = 0; a < st->arcCount(); ++a) {
      grammar::TArc* arc = st->arc(a);
      if (arc->word == nullptr || grammar::IsEmptyWord(arc->word)) continue;
      for (int32_t id : of_word[arc->word->text.c_str()])
        emitting += static_cast<int32_t>(lexemes[static_cast<size_t>(id)].alloarcs.size());
    }
  }
  // Silence may stand both before and after the grammar, and each place has its own chain.
  if (silence_lexeme >= 0) emitting += 2 * static_cast<int32_t>(silence.size());
  const int32_t grammar_states = fsg->stateCount();
  // With 20 emitting states and 3 grammar states, the nulls are 20 to 22, start is 23, end 24 and
  // final 25.
  const int32_t start = emitting + grammar_states;
  const int32_t end = start + 1;
  const int32_t final_state = start + 2;
  vitdec::GraphBuilder b(emitting, grammar_states + 3);
  int32_t next = 0;
  // Links from and to through one new state per alloarc. Three alloarcs give from-0, 0-1, 1-2 and
  // then 2-to, which carries the lexeme. The cost is charged once, on the first arc into a state,
  // so alloarcs must not be empty.
  auto chain = [&](int32_t from, int32_t to, float cost, const std::vector<int16_t>& alloarcs, int32_t lexeme) {
    int32_t at = from;
    for (size_t k = 0; k < alloarcs.size(); ++k) {
      const int32_t state = next++;
      b.Arc(at, state, k == 0 ? cost : 0.0f, alloarcs[k]);
      at = state;
    }
    b.Arc(at, to, 0.0f, lexeme);
  };
  // Arcs point at their target state, while the graph needs its number.
  std::map<const grammar::TState*, int32_t> index;
  for (int s = 0; s < fsg->stateCount(); ++s) index[fsg->state(s)] = s;
  const auto null_of = [&](int s) { return emitting + s; };
  for (int s = 0; s < fsg->stateCount(); ++s) {
    grammar::TState* st = fsg->state(s);
    // A state without arcs ends the grammar.
    if (st->arcCount() == 0) b.Arc(null_of(s), end, 0.0f, epsilon);
    for (int a = 0; a < st->arcCount(); ++a) {
      grammar::TArc* arc = st->arc(a);
      // As the grammar file holds it: 256 x log10 p.
      const float cost = arc->probability > 0.0f ? static_cast<float>(fsg->prob2logp(arc->probability)) / 256.0f
                                                 : kNoProbability;
      // An arc without target leaves the grammar after its word.
      const int32_t to = arc->target == nullptr ? end : null_of(index[arc->target]);
      if (arc->word == nullptr || grammar::IsEmptyWord(arc->word)) {
        b.Arc(null_of(s), to, cost, epsilon);
      } else {
        // Pronunciations run in parallel between the same two nulls, each at the arc's full cost,
        // not a share of it.
        for (int32_t id : of_word[arc->word->text.c_str()])
          chain(null_of(s), to, cost, lexemes[static_cast<size_t>(id)].alloarcs, id);
      }
    }
  }
  // These two epsilon arcs run beside the silence chains, which makes silence optional at both
  // ends. Grammar state 0 is the entry.
  b.Arc(start, null_of(0), 0.0f, epsilon);
  b.Arc(end, final_state, 0.0f, epsilon);
  if (silence_lexeme >= 0) {
    chain(start, null_of(0), 0.0f, silence, silence_lexeme);
    chain(end, final_state, 0.0f, silence, silence_lexeme);
  }
  b.Start(start);
  b.Final(final_state, 0.0f);
  b.Lexicon(lex.Image());
  try {
    vitdec::ArcGraph graph;
    b.Build(&graph);
    int32_t size = 0;
    std::unique_ptr<char[]> bytes = graph.dump_float(size);
    // Assigned with its length, since the image is binary and may hold zero bytes.
    image->assign(bytes.get(), static_cast<size_t>(size));
  } catch (const vitdec::VitError& e) {
    *error = e.what();
    return false;
  }
  return true;
}

namespace {

// Rule names of the reader's dictionary as the parse image names them:
// generated (group) rules become anonymous ones.
class ParseRules {
 public:
  // Both pointers are borrowed and must outlive this object.
  ParseRules(grammar::TDictionary* d, lbg::LbgBuilder* b) : d_(d), b_(b) {}

  // The token that refers to rule name, emitting the rule when first met.
  bool Reference(const std::string& name, lbg::LbgToken* out, std::string* error) {
    // Walks depth first: every rule an item refers to is handled before the rule that holds the
    // item is emitted. Each name is expanded once; later references only build a token.
    grammar::TRuleList* rules = nullptr;
    const int defined = d_->Lookup(name.c_str(), rules, 0);
    if (defined == 0 || rules == nullptr) {
      *error = "externs are not allowed in a grammar package: " + name;
      return false;
    }
    const bool generated = Generated(name);
    auto it = done_.find(name);
    if (it == done_.end()) {
      // A named rule that refers to itself finds the pending mark and is referred to by name,
      // which ends the recursion. A group has no number until AnonRule returns, so the same case
      // is an error for it.
      std::vector<lbg::Alt> alts;
      done_[name] = -1;  // a recursive reference sees it pending
      for (int r = 0; r < rules->count(); ++r) {
        lbg::Alt alt;
        grammar::TRule* rule = (*rules)[r].get();
        for (int k = 0; k < rule->count(); ++k) {
          grammar::TPhraseItem* item = (*rule)[k].get();
          lbg::LbgToken t;
          if (item->terminal != 0) {
            t = lbg::W(item->text.c_str());
          } else if (!Reference(item->text.c_str(), &t, error)) {
            return false;
          }
          if (item->op == grammar::kOpOptional) t = t.Rep(1);
          if (item->op == grammar::kOpZeroOrMore) t = t.Rep(2);
          if (item->op == grammar::kOpOneOrMore) t = t.Rep(3);
          alt.push_back(t);
          // The tag is a token of its own after the word. Any repeat was already set on the word,
          // so it does not cover the tag.
          if (item->terminal != 0 && !item->annotation.null()) alt.push_back(lbg::Tag(Unquoted(item->annotation.c_str())));
        }
        alts.push_back(std::move(alt));
      }
      if (generated) {
        done_[name] = b_->AnonRule(alts);
      } else {
        b_->Rule(Bare(name.c_str()), alts);
        done_[name] = 0;
      }
      // The earlier lookup found nothing, so the iterator is fetched again now that the entry
      // exists.
      it = done_.find(name);
    }
    if (generated) {
      if (it->second < 0) {
        *error = "recursive group in " + name;
        return false;
      }
      *out = lbg::Anon(it->second);
    } else {
      *out = lbg::Ref(Bare(name.c_str()));
    }
    return true;
  }

 private:
  // A name without an entry counts as not generated. The null test comes first because a string
  // cannot be compared with a null pointer.
  bool Generated(const std::string& name) const {
    for (int i = 0; i < d_->entries.count(); ++i) {
      const grammar::TDictionaryEntry* e = d_->entries[i].get();
      if (e->name.c_str() != nullptr && name == e->name.c_str()) return e->generated != 0;
    }
    return false;
  }

  grammar::TDictionary* d_;
  lbg::LbgBuilder* b_;
  // By rule name: -1 while its alternatives are being walked, then the anonymous rule's number for
  // a group, or 0 for a named rule.
  std::map<std::string, int> done_;
};

}  // namespace

bool BuildParseImage(const std::string& bnf_path, const std::string& language, std::string* image,
                     std::string* error) {
  try {
    std::vector<std::unique_ptr<grammar::TGrammar>> grammars;
    // Works from the BNF text rather than the compiled network, since it needs the rules, groups
    // and annotations as written.
    grammar::TBNFStream stream(bnf_path.c_str(), nullptr);
    stream.Compile(grammars);
    if (stream.NeedTr() != 0) {
      *error = "translations are not allowed in a grammar package";
      return false;
    }
    if (grammars.size() != 1 || grammars[0]->root() == nullptr) {
      *error = "a grammar package needs one root rule";
      return false;
    }
    lbg::LbgBuilder b("semantics/1.0", language);
    const std::string root = grammars[0]->root()->name.c_str();
    ParseRules rules(grammars[0]->dictionary(), &b);
    lbg::LbgToken unused;
    // Called for its effect: it emits the root and every rule reached from it. Rules that the root
    // does not reach stay out of the image.
    if (!rules.Reference(root, &unused, error)) return false;
    // Bare must be applied here as it was when the rule was emitted, or the names would not match.
    b.Root(Bare(root.c_str()));
    *image = b.Image();
  } catch (const grammar::GrammarError& e) {
    *error = e.what();
    return false;
  }
  return true;
}

bool BuildGrammarPackage(const PackageOptions& options, Pronunciations& pronunciations, std::string* package,
                         std::string* error) {
  std::string graph, parse;
  // The graph comes first, so a word without pronunciation is reported before any fault in the
  // parse image. package is left alone unless both succeed.
  if (!BuildGraphImage(options.bnf_path, pronunciations, &graph, error)) return false;
  if (!BuildParseImage(options.bnf_path, options.language, &parse, error)) return false;
  *package = acoustic_fixture::PackageBytes({{"fsm", graph}, {"bgf", parse}});
  return true;
}

}  // namespace grammarc

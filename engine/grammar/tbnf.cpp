/*
 * Parses BNF grammar text into a rule dictionary by recursive descent, working straight on the
 * characters with no separate token pass. Compile sets the dictionary, which the statement readers
 * need, and runs GetStatement until the text ends; GetRuleList and GetRule then call each other
 * for bracketed groups. Token readers collect characters in the stream's kept list, which GetKept
 * turns into text and empties. A 0 from the rule readers travels up to ReadStatements, which
 * raises the syntax error.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include "grammar/grammar_diag.h"
#include "grammar/tbnf.h"

namespace grammar {

int ruleno = 0;

namespace {

const char kSpecial[] = ":<|.*+?=(){}\"";
// Deeper nesting is refused: every level is a recursive call.
constexpr int kMaxNesting = 200;

bool IsSpace(unsigned c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

TBNFStream::TBNFStream(const char* path, const char* extension)
    : TStream(path, extension), special_(kSpecial) {}

TBNFStream::TBNFStream(const char* text, int length) : TStream(text, length), special_(kSpecial) {}

TBNFStream::~TBNFStream() { Release(dictionary_); }

void TBNFStream::UseDictionary(TDictionary* dictionary) {
  // Retain comes first so that setting the same dictionary again cannot drop its last count and
  // destroy it.
  Retain(dictionary);
  Release(dictionary_);
  dictionary_ = dictionary;
}

void TBNFStream::Skip() {
  for (;;) {
    while (!End() && IsSpace(Peek())) Next();
    if (!Peek("//") && !Peek(";")) return;
    // Raw characters to the end of the line: a comment holds no escapes.
    while (!End() && !Next("\n")) {
      // The backslash is taken as a raw byte, because Next() would decode an escape: it could fail
      // on an invalid one, or swallow the newline and run the comment into the next line.
      if (Next("\\")) continue;
      Next();
    }
  }
}

bool TBNFStream::PeekSpace() { return IsSpace(Peek()); }

bool TBNFStream::PeekSpecial() {
  if (End()) return true;
  unsigned c = Peek();
  if (IsSpace(c)) return true;
  // strchr also finds the terminating NUL, hence the test for 0. Escaped characters carry kEscaped
  // and so lie above 0x100, which makes \| an ordinary word character.
  if (c != 0 && c < 0x100 && std::strchr(special_.c_str(), static_cast<int>(c)) != nullptr) {
    return true;
  }
  return Peek("->");
}

bool TBNFStream::PeekRuleTerminator() const {
  return Peek("|") || Peek(".") || Peek("}") || Peek(")");
}

bool TBNFStream::GetLiteral(const char* s) {
  Skip();
  return Next(s);
}

int TBNFStream::GetDelimited(mbstring& text, const char* open, const char* close) {
  Skip();
  // The delimiters are kept as part of the text, so <a> and <<a>> remain different names and
  // GetRuleList can tell a root by its second character.
  if (Keep(open) == 0) return 0;
  for (;;) {
    if (End()) {
      ClearKept();
      return 0;
    }
    if (Keep(close) != 0) {
      text = mbstring(GetKept());
      return 1;
    }
    if (Peek() == '\n') SyntaxError();
    Keep();
  }
}

int TBNFStream::GetNonterminal(mbstring& name) {
  // The double form is tried first, since a single < would match the start of << as well.
  return GetDelimited(name, "<<", ">>") != 0 || GetDelimited(name, "<", ">") != 0 ? 1 : 0;
}

int TBNFStream::GetTerminal(mbstring& text) {
  Skip();
  if (Peek() == '"') {
    Next();
    for (;;) {
      if (End()) SyntaxError();
      unsigned c = Peek();
      if (c == '"') {
        Next();
        break;
      }
      if (c == '\n') SyntaxError();
      Keep();
    }
    text = mbstring(GetKept());
    return 1;
  }
  while (!PeekSpecial()) Keep();
  if (!HaveKept()) return 0;
  text = mbstring(GetKept());
  return 1;
}

int TBNFStream::GetNumber(float& value) {
  while (!End() && !IsSpace(Peek())) Keep();
  const char* text = GetKept();
  char* stop = nullptr;
  value = std::strtof(text, &stop);
  // Text without a leading number gives 0, which GetRule refuses as a weight.
  if (stop == text) value = 0.0f;
  return 1;
}

int TBNFStream::GetAnnotation(mbstring& text) {
  Skip();
  if (Peek() == '"') {
    if (numOnly_ != 0) ErrorMsg("non-numeric annotation");
    Keep();
    while (!End()) {
      unsigned c = Peek();
      if (c == '"') {
        Keep();
        break;
      }
      if (c == '\n') {
        int line = 0;
        int column = 0;
        Where(line, column);
        Warning("newline in annotation, line %d, column %d", line, column);
      }
      Keep();
    }
    text = mbstring(GetKept());
    return 1;
  }
  while (!PeekSpecial()) {
    unsigned c = Peek();
    if (numOnly_ != 0 && (c < '0' || c > '9')) ErrorMsg("non-numeric annotation");
    Keep();
  }
  if (!HaveKept()) return 0;
  text = mbstring(GetKept());
  return 1;
}

void TBNFStream::TooDeep() {
  const std::string text =
      "groups and translations nested more than " + std::to_string(kMaxNesting) + " deep";
  ErrorMsg(text.c_str());
}

// The caller has already taken the opening bracket. Nested brackets recurse with keep 1, so they
// stay in the text: with keep 0, reading a (b) c) keeps a (b) c. Brackets inside quotes or behind
// a backslash do not count. Returns 0 when the text ends first.
int TBNFStream::GetBalanced(const char* close, int keep) {
  if (nesting_ >= kMaxNesting) TooDeep();
  struct Level {
    int& n;
    explicit Level(int& depth) : n(depth) { ++n; }
    ~Level() { --n; }
  } level(nesting_);
  bool quoted = false;
  for (;;) {
    if (End()) return 0;
    if (!quoted && Peek(close)) {
      if (keep != 0) {
        Keep(close);
      } else {
        Next(close);
      }
      return 1;
    }
    unsigned c = Keep();
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '(' && GetBalanced(")", 1) == 0) return 0;
    if (c == '{' && GetBalanced("}", 1) == 0) return 0;
  }
}

const char* TBNFStream::MakeRuleName() {
  // The process-wide counter keeps names made for an included file apart from those of the
  // including file, as both go into one dictionary.
  std::string name = "<_rule" + std::to_string(ruleno++) + ">";
  return pool_.Add(name.c_str());
}

void TBNFStream::SetIncludes(const TStringList& list) {
  includes_.Clear();
  for (int i = 0; i < list.count(); ++i) includes_.Add(list.at(i).c_str());
}

int TBNFStream::GetStatement() {
  if (GetLiteral("extern") || GetLiteral("EXTERN")) {
    do {
      mbstring name;
      if (GetNonterminal(name) == 0) return 0;
      dictionary_->AddExtern(name.c_str());
    } while (GetLiteral(","));
    GetLiteral(".");
    return 1;
  }
  if (GetLiteral("include") || GetLiteral("INCLUDE")) {
    mbstring file;
    if (GetTerminal(file) == 0) return 0;
    if (noIncludes_ != 0) ErrorMsg("syntax error");
    const PathParts parts = _splitpath(path());
    const std::string included = _makepath(nullptr, parts.dir.c_str(), file.c_str(), "");
    for (int i = 0; i < includes_.count(); ++i) {
      if (std::strcmp(includes_[i].c_str(), included.c_str()) == 0) {
        GetLiteral(".");
        return 1;
      }
    }
    // Listed before reading and passed to the inner stream, so that an include leading back to the
    // same path is stopped by the test above. The inner list is copied back afterwards, so what it
    // read is skipped here too.
    includes_.Add(included.c_str());
    TBNFStream inner(included.c_str(), "bnf");
    inner.SetIncludes(includes_);
    inner.Compile(dictionary_);
    if (inner.annotationsSeen_ != 0) annotationsSeen_ = 1;
    for (int i = 0; i < inner.roots_.count(); ++i) roots_.Add(inner.roots_[i].c_str());
    SetIncludes(inner.includes_);
    GetLiteral(".");
    return 1;
  }
  mbstring name;
  if (GetNonterminal(name) == 0) return 0;
  TRuleList* rules = nullptr;
  if (dictionary_->Lookup(name.c_str(), rules, 0) != 0) Error("%s is multiply defined", name.c_str());
  if (!GetLiteral("=")) return 0;
  int marked = 0;
  const char* kept = pool_.Add(name.c_str());
  if (GetRuleList(kept, marked, 0) == 0) return 0;
  return GetLiteral(".") ? 1 : 0;
}

int TBNFStream::GetRuleList(const char* name, int& marked, int generated) {
  // Set before any alternative is read, so it is a named rule: groups get their generated names
  // later, inside GetRule.
  if (firstRule_ == nullptr) firstRule_ = name;
  if (name[0] != '\0' && name[1] == '<') roots_.Add(name);
  do {
    TRule* rule = nullptr;
    if (GetRule(rule, marked) == 0) return 0;
    dictionary_->Add(name, rule, generated);
  } while (GetLiteral("|"));
  return 1;
}

int TBNFStream::GetRule(TRule*& result, int& marked) {
  auto rule = std::make_unique<TRule>();
  rule->weight = 1.0f;
  Skip();
  int line = 0;
  int column = 0;
  Where(line, column);
  rule->Where(line, column);
  if (Next("+")) {
    GetNumber(rule->weight);
    // Written this way round, the test refuses NaN as well as zero and negative weights.
    if (!(rule->weight > 0.0f)) SyntaxError();
  }
  for (;;) {
    Skip();
    TPhraseItem* item = nullptr;
    const bool brace = Peek("{");
    if (brace || Peek("(")) {
      Next(brace ? "{" : "(");
      if (nesting_ >= kMaxNesting) TooDeep();
      ++nesting_;
      const char* name = MakeRuleName();
      int inner = 0;
      const int read = GetRuleList(name, inner, 1);
      --nesting_;
      if (read == 0) return 0;
      if (!GetLiteral(brace ? "}" : ")")) return 0;
      item = rule->AddNonterminal(name);
      // Braces mark their item, and the mark spreads outward through groups: in ( a { b } ) the
      // inner list sets inner, so the parenthesised item is marked too.
      if (brace || inner != 0) {
        item->marked = 1;
        marked = 1;
      }
      if (brace && annotations_ != 0) trSeen_ = 1;
    } else if (Peek("->")) {
      Next("->");
      break;
    } else if (End()) {
      return 0;
    } else if (PeekRuleTerminator()) {
      // An alternative may have no items: in <a> = b | . the second one is an empty rule.
      result = rule.release();
      return 1;
    } else if (Peek("<")) {
      mbstring name;
      if (GetNonterminal(name) == 0) return 0;
      item = rule->AddNonterminal(name.c_str());
    } else {
      mbstring word;
      if (GetTerminal(word) == 0) return 0;
      if (GetLiteral(":")) {
        mbstring annotation;
        if (GetAnnotation(annotation) == 0) return 0;
        annotationsSeen_ = 1;
        item = rule->AddTerminal(word.c_str(), annotations_ != 0 ? annotation.c_str() : nullptr);
      } else {
        item = rule->AddTerminal(word.c_str(), nullptr);
      }
    }
    Skip();
    // Behind an item + is a repeat operator, at the start of an alternative a weight: +0.5 a+
    // means weight 0.5 and one or more a.
    if (Next("?")) {
      item->op = kOpOptional;
    } else if (Next("+")) {
      item->op = kOpOneOrMore;
    } else if (Next("*")) {
      item->op = kOpZeroOrMore;
    }
  }

  // The translation, to the end of the alternative.
  while (!End() && IsSpace(Peek())) Next();
  // One leading pair of parentheses is stripped: (x y) gives x y. Skip is not used within the
  // translation, so // and ; are plain text there.
  if (Next("(") && GetBalanced(")", 0) == 0) SyntaxError();
  // A . or | inside brackets is consumed by GetBalanced and does not end the translation; outside
  // them it needs a backslash.
  while (!PeekRuleTerminator()) {
    if (End()) SyntaxError();
    if (Peek("{") || Peek("(")) {
      const bool brace = Peek("{");
      Keep();
      if (GetBalanced(brace ? "}" : ")", 1) == 0) SyntaxError();
    } else if (Next("$")) {
      unsigned c = Peek();
      // One digit is taken: $1 becomes {1}, and $12 becomes {1}2.
      if (c < '0' || c > '9') SyntaxError();
      PutKept("{");
      Keep();
      PutKept("}");
      rule->autoMark = 1;
    } else {
      Keep();
    }
  }
  StripTrailingKeptSpaces();
  // Called even when annotations are off, because the kept characters would otherwise run into the
  // next word.
  const char* translation = GetKept();
  if (annotations_ != 0) {
    rule->Translation(translation);
    trSeen_ = 1;
  }
  result = rule.release();
  return 1;
}

void TBNFStream::ReadStatements() {
  Skip();
  while (!End()) {
    if (GetStatement() == 0) SyntaxError();
    Skip();
  }
}

void TBNFStream::Compile(std::vector<std::unique_ptr<TGrammar>>& grammars) {
  UseDictionary(new TDictionary("global"));
  ReadStatements();
  if (annotationsSeen_ != 0 && trSeen_ != 0) Error("cannot use both annotations and translations");
  if (mergeRoots_ != 0 && roots_.count() >= 2) {
    // Replaces the roots with one generated rule that has an alternative per root, such as
    // <_rule0> = <<a>> | <<b>>, so that one grammar results.
    const char* name = MakeRuleName();
    for (int i = 0; i < roots_.count(); ++i) {
      auto* rule = new TRule;
      rule->AddNonterminal(roots_[i].c_str());
      dictionary_->Add(name, rule, 0);
    }
    roots_.Clear();
    roots_.Add(name);
  }
  if (roots_.count() == 0 && firstRule_ != nullptr) roots_.Add(firstRule_);
  for (int i = 0; i < roots_.count(); ++i) {
    auto grammar = std::make_unique<TGrammar>(trSeen_);
    grammar->SetDictionary(dictionary_, roots_[i].c_str());
    grammars.push_back(std::move(grammar));
  }
}

void TBNFStream::Compile(TDictionary* dictionary) {
  // No grammars are built here: the roots stay in this stream, and GetStatement of the including
  // one collects them.
  UseDictionary(dictionary);
  ReadStatements();
  if (annotationsSeen_ != 0 && trSeen_ != 0) Error("cannot use both annotations and translations");
}

}  // namespace grammar

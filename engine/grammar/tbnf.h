#pragma once

// The BNF grammar reader: a character stream with escapes and positions for
// messages (TStream), and the parser that fills a rule dictionary from BNF
// text (TBNFStream). Failures are raised through Error with the position.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "grammar/grammar_support.h"
#include "grammar/trule.h"

namespace grammar {

// Anonymous rule names count up over the whole process.
extern int ruleno;

inline constexpr uint32_t kEscaped = 0x80000000u;

class TStream {
 public:
  // Reads the file whole; when path cannot be opened and extension is given,
  // path with the extension appended is tried.
  TStream(const char* path, const char* extension);
  // A copy of length bytes of text; no path.
  TStream(const char* text, int length);
  virtual ~TStream();
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // The character at the position (escapes decoded, 0 at the end) and the
  // position behind it.
  const char* peek(unsigned& c);
  unsigned Peek();
  unsigned Next();
  bool Peek(const char* s) const;
  bool Next(const char* s);
  unsigned Keep();
  int Keep(const char* s);
  void PutKept(const char* s);
  char* GetKept();
  bool HaveKept() const { return kept_.count() > 0; }
  void ClearKept() { kept_.Clear(); }
  void StripTrailingKeptSpaces();
  bool End() const { return pos_ >= end_; }
  void Where(int& line, int& column);
  [[noreturn]] void ErrorMsg(const char* message);
  [[noreturn]] void SyntaxError() { ErrorMsg("syntax error"); }

  const char* path() const { return path_.c_str(); }

 protected:
  TStringList pool_;

 private:
  mbstring path_;
  std::unique_ptr<char[]> buffer_;
  const char* pos_ = nullptr;
  const char* end_ = nullptr;
  TArrayX<uint32_t> kept_;
  int32_t line_ = 1;
  int32_t column_ = 1;
  const char* counted_ = nullptr;
};

class TBNFStream : public TStream {
 public:
  TBNFStream(const char* path, const char* extension);
  TBNFStream(const char* text, int length);
  ~TBNFStream() override;

  void Annotations(int on) { annotations_ = on; }
  void NumOnly(int on) { numOnly_ = on; }
  void MergeRoots(int on) { mergeRoots_ = on; }
  void SetSpecial(const char* special) { special_ = special; }
  // Includes refused (text from outside that must not reach other files).
  void NoIncludes(int on) { noIncludes_ = on; }
  int NeedTr() const { return trSeen_; }
  int AnnotationsSeen() const { return annotationsSeen_; }
  const TStringList& Roots() const { return roots_; }
  TStringList& Includes() { return includes_; }

  void Skip();
  bool PeekSpace();
  bool PeekSpecial();
  bool PeekRuleTerminator() const;
  bool GetLiteral(const char* s);
  int GetTerminal(mbstring& text);
  int GetNonterminal(mbstring& name);
  int GetDelimited(mbstring& text, const char* open, const char* close);
  int GetBalanced(const char* close, int keep);
  int GetNumber(float& value);
  int GetAnnotation(mbstring& text);

  int GetStatement();
  int GetRuleList(const char* name, int& marked, int generated);
  int GetRule(TRule*& rule, int& marked);
  const char* MakeRuleName();
  void SetIncludes(const TStringList& list);

  // Reads a main file; one grammar per root, owned by the caller.
  void Compile(std::vector<std::unique_ptr<TGrammar>>& grammars);
  // Reads an included file into dictionary.
  void Compile(TDictionary* dictionary);

 private:
  // Nesting beyond the parser's bound: every level is a recursive call.
  [[noreturn]] void TooDeep();
  void ReadStatements();
  void UseDictionary(TDictionary* dictionary);

  int annotations_ = 1;
  int annotationsSeen_ = 0;
  int numOnly_ = 0;
  int trSeen_ = 0;
  const char* firstRule_ = nullptr;
  TStringList roots_;
  TStringList includes_;
  TDictionary* dictionary_ = nullptr;  // counted while the stream lives
  std::string special_;
  int mergeRoots_ = 0;
  int noIncludes_ = 0;
  int nesting_ = 0;  // groups and balanced translation parts open
};

}  // namespace grammar

// "semantics/1.0" tags: each rule becomes a numbered script function,
// written innermost first as the rule closes, so every function is defined
// before it is called.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "gparse/gp_support.h"
#include "yqgp.h"

namespace {

using gparse::GrowStr;

// An item of the text: "(" and a rule name, a quoted word, or "{" and a
// tag text. fn: the function made for a closed rule, 0 until then.
struct stkItem {
  // Points into the caller's text at the opening character, which alone tells the three kinds
  // apart. length counts that character, and for a quoted word the closing quote too.
  const char* text;
  int32_t length;  // not cut to 16 bits: long items stay whole
  int32_t fn;
};

constexpr char kSiNoNameEnd[] = "No rulename terminator";
constexpr char kSiNoQuote[] = "Missing closing \"";
constexpr char kSiNoTagEnd[] = "Missing closing }}!}";
constexpr char kSiNoItem[] = "Missing (){\"";
constexpr char kSiNoFinal[] = "Missing final )";
constexpr char kSiNoMemory[] = "Out of memory";

// items[0] is the rule being closed, so its children start at 1. Sub-rules among them already
// carry their fn, since they closed earlier. A failed append is not reported here; expandsi learns
// of it when Release returns null.
void GenerateFunc(GrowStr& out, int n, const stkItem* items, int count) {
  out.Append("function func");
  out.AppendNumber(n);
  out.Append("() {\nvar $ = new Object ();\n");
  bool first = true;
  bool no_tag = true;
  for (int i = 1; i < count; ++i) {
    const stkItem& item = items[i];
    if (item.text[0] == '{') {
      out.Append(item.text + 1, static_cast<std::size_t>(item.length - 1));
      out.Append(";\n");
      no_tag = false;
    } else if (item.text[0] == '"') {
      out.Append(first ? "var _text = \"" : "_text += \" \" + \"");
      // The word and its closing quote; a backslash would escape it.
      out.AppendEscaped(item.text + 1, static_cast<std::size_t>(item.length - 2), '\0');
      out.Append("\";\n");
      first = false;
    } else {
      const char* name = item.text + 1;
      const std::size_t name_length = static_cast<std::size_t>(item.length - 1);
      // $$$ is one global of the script that each function replaces as it returns, so a sub-rule's
      // text must be read from it before the next call.
      out.Append("var $$ = func");
      out.AppendNumber(item.fn);
      out.Append("();\n");
      // A rule whose name starts with < gets no variables, but its function still runs and its
      // text still joins _text.
      if (name_length == 0 || name[0] != '<') {
        out.Append("var $");
        out.Append(name, name_length);
        out.Append(" = $$; var $");
        out.Append(name, name_length);
        out.Append("$ = $$$;\n");
      }
      out.Append(first ? "var _text = $$$.text;\n" : "_text += \" \" + $$$.text;\n");
      first = false;
    }
  }
  if (first) out.Append("var _text = \"\";\n");
  // Without a tag the rule's value is its text; with one, $ is whatever the tag scripts made of
  // the new object.
  if (no_tag) out.Append("$ = _text;\n");
  out.Append("$$$ = new Object(); $$$.text = _text; return $;\n}\n");
}

// After a failure result points at a constant, so only a text returned with 1 may be freed.
int SiFail(const char* message, char*& result) {
  result = const_cast<char*>(message);
  return 0;
}

}  // namespace

int expandsi(char const* text, char*& result) {
  GrowStr out(1000, 1000);
  gparse::GpArray<stkItem> stack(100, 100);
  int functions = 0;
  out.Append("var $$$;\n");
  const char* s = text != nullptr ? text : "";
  while (*s != '\0') {
    if (*s == '(') {
      const char* end = gparse::RuleNameEnd(s + 1);
      if (*end == '\0') return SiFail(kSiNoNameEnd, result);
      if (!stack.Push(stkItem{s, static_cast<int32_t>(end - s), 0})) return SiFail(kSiNoMemory, result);
      s = end;
    } else if (*s == '"') {
      const char* close = std::strchr(s + 1, '"');
      if (close == nullptr) return SiFail(kSiNoQuote, result);
      if (!stack.Push(stkItem{s, static_cast<int32_t>(close + 1 - s), 0})) return SiFail(kSiNoMemory, result);
      s = close + 1;
    } else if (gparse::StartsTag(s)) {
      const char* close = std::strstr(s + 3, gparse::kTagClose);
      if (close == nullptr) return SiFail(kSiNoTagEnd, result);
      // A tag ahead of the first item becomes a top-level statement of the script. A later one is
      // stored from its second brace on, so that the item starts with { and GenerateFunc drops
      // just that character.
      if (stack.Count() == 0) {
        out.Append(s + 3, static_cast<std::size_t>(close - (s + 3)));
        out.Append(";\n");
      } else if (!stack.Push(stkItem{s + 2, static_cast<int32_t>(close - (s + 2)), 0})) {
        return SiFail(kSiNoMemory, result);
      }
      s = close + 4;
    } else if (*s == ')') {
      // The innermost open rule is the topmost ( without a number. In (a"x"(b"y")) the first )
      // makes func1 of b and leaves (a, "x" and (b on the stack; the second makes func2, which
      // calls func1.
      int open = stack.Count() - 1;
      while (open >= 0 && !(stack[open].text[0] == '(' && stack[open].fn == 0)) --open;
      if (open < 0) return SiFail(kSiNoItem, result);  // no rule to close
      ++functions;
      GenerateFunc(out, functions, &stack[open], stack.Count() - open);
      stack[open].fn = functions;
      stack.Resize(open + 1);
      ++s;
    } else {
      return SiFail(kSiNoItem, result);
    }
  }
  // Two root rules or an empty text both fail here: exactly one item may remain.
  if (stack.Count() != 1) {
    std::fprintf(stderr, "stack has %d entries ... should have only 1\n", stack.Count());
    return SiFail(kSiNoFinal, result);
  }
  out.Append("func");
  out.AppendNumber(stack[0].fn);
  out.Append("();\n");
  char* script = out.Release();
  if (script == nullptr) return SiFail(kSiNoMemory, result);
  result = script;
  return 1;
}

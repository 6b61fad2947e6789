// "ECMAScript-ActionTags/1.0" tags: each rule becomes an object on a Rule
// prototype whose constructor nests like the rules; words gather in the
// constructor's _value.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "gparse/gp_support.h"
#include "yqgp.h"

namespace {

using gparse::GrowStr;

// An open rule: its name, and whether its _value has a part yet.
struct AtItem {
  // Points into the caller's text and is not terminated there, so it is usable only together with
  // length.
  const char* name;
  int32_t length;
  int32_t state;
};

constexpr char kAtNoNameEnd[] = "No rulename terminator";
constexpr char kAtNoQuote[] = "Missing closing \"";
constexpr char kAtNoTagEnd[] = "Missing closing }}!}";
constexpr char kAtNoItem[] = "Invalid parse - unexpected separator - expected ( ) {!{ \"";
constexpr char kAtTruncated[] = "Invalid parse - truncated?";
constexpr char kAtNoMemory[] = "Out of memory";

// Picked by AtState: a rule's first part declares _value and later ones append after a space.
// Words a and b give var _value = "a"; and then _value += ' ' + "b";.
constexpr const char* kAssignVal[2] = {"var _value = ", "_value += ' ' + "};
// Used when a rule closes without having set $value: an empty string if it gathered nothing, else
// its _value.
constexpr const char* kDefaultVal[2] = {"\"\";\n", "_value;\n"};

constexpr char kAtPrologue[] =
    "function Rule() { this.$value = undefined; }\n"
    "Rule.prototype.toString = function() { return this.$value.toString(); };\n"
    "Rule.prototype.valueOf = function() { return this.$value.valueOf(); };\n";
// Ends the outermost constructor. The last '$' is completed by the rule name that the caller
// appends next.
constexpr char kAtOutermostEnd[] =
    "for ( var prop in this )\n"
    " if ( prop != '$value' && prop != '$tts' && prop != '_constructor'   && prop != 'toString' && prop != "
    "'valueOf' )\n"
    "  return this;\n"
    "if ( typeof(this.$value) == 'boolean' ) return this.$value;\n"
    "else return String(this.$value);\n"
    "};\n$";

// The message is a literal handed out through a non-const pointer: after a return of 0 the caller
// must neither free nor change it.
int AtFail(const char* message, char*& result) {
  result = const_cast<char*>(message);
  return 0;
}

int AtState(int32_t state) { return state != 0 ? 1 : 0; }

}  // namespace

// Translates the text in one pass, with a stack of open rules. Returns 1 with the script in
// result, or 0 with an error message there. A null text counts as empty and gives just the
// prologue.
int expandat(char const* text, char*& result) {
  GrowStr out(1000, 1000);
  gparse::GpArray<AtItem> stack(100, 100);
  // The bottom entry stands for no rule, so words outside a rule still have a state to use. From
  // here on level is the index of the top entry.
  if (!stack.Push(AtItem{"", 0, 0})) return AtFail(kAtNoMemory, result);
  int level = 0;
  out.Append(kAtPrologue);
  const char* s = text != nullptr ? text : "";
  while (*s != '\0') {
    if (*s == '(') {
      const char* end = gparse::RuleNameEnd(s + 1);
      if (*end == '\0') return AtFail(kAtNoNameEnd, result);
      const std::size_t length = static_cast<std::size_t>(end - (s + 1));
      out.Append("var $");
      out.Append(s + 1, length);
      out.Append(" = new Rule();\n$");
      out.Append(s + 1, length);
      out.Append("._constructor = function() {\n");
      if (!stack.Push(AtItem{s + 1, static_cast<int32_t>(length), 0})) return AtFail(kAtNoMemory, result);
      level = stack.Count() - 1;
      // Goes on at the character that ended the name, so the next round handles it as a token of
      // its own.
      s = end;
    } else if (*s == '"') {
      const char* close = std::strchr(s + 1, '"');
      if (close == nullptr) return AtFail(kAtNoQuote, result);
      out.Append(kAssignVal[AtState(stack[level].state)]);
      out.Append('"');
      out.AppendEscaped(s + 1, static_cast<std::size_t>(close - (s + 1)), '\0');
      out.Append("\";\n");
      stack[level].state = 1;
      s = close + 1;
    } else if (gparse::StartsTag(s)) {
      const char* close = std::strstr(s + 3, gparse::kTagClose);
      if (close == nullptr) return AtFail(kAtNoTagEnd, result);
      // The tag's content goes into the script unchanged, without escaping.
      out.Append(s + 3, static_cast<std::size_t>(close - (s + 3)));
      out.Append(";\n");
      s = close + 4;
    } else if (*s == ')') {
      if (level == 0) return AtFail(kAtNoItem, result);  // no rule to close
      // Copied because Resize(level) on the way drops this very entry.
      const AtItem rule = stack[level];
      out.Append("if (this.$value==undefined) this.$value = ");
      out.Append(kDefaultVal[AtState(rule.state)]);
      stack.Resize(level);
      const std::size_t length = static_cast<std::size_t>(rule.length);
      if (level == 1) {
        out.Append(kAtOutermostEnd);
        out.Append(rule.name, length);
        out.Append("._constructor();\n");
      } else {
        // A nested rule r is closed and run at once inside its parent, then added to the parent's
        // words: $r._constructor(); var $ = $r; var _value = $;. The parent's state becomes 1, so
        // its next part is appended.
        out.Append("};\n$");
        out.Append(rule.name, length);
        out.Append("._constructor();\nvar $ = $");
        out.Append(rule.name, length);
        out.Append(";\n");
        out.Append(kAssignVal[AtState(stack[level - 1].state)]);
        out.Append("$;\n");
        stack[level - 1].state = 1;
      }
      --level;
      ++s;
    } else {
      return AtFail(kAtNoItem, result);
    }
  }
  // The text ended with rules still open, so their constructors were never closed.
  if (level != 0) {
    std::fprintf(stderr, "Unbalanced parse?  level %d\n", level);
    return AtFail(kAtTruncated, result);
  }
  char* script = out.Release();
  // The appends above are not checked one by one; a null from Release is reported as lack of
  // memory.
  if (script == nullptr) return AtFail(kAtNoMemory, result);
  result = script;
  return 1;
}

// Chooses the generator of a parse text by its tag format.
#include <cstdlib>
#include <cstring>

#include "gparse/gp_support.h"
#include "yqgp.h"

namespace {

constexpr char kSemantics[] = " semantics/1.0";
constexpr char kActionTags[] = " ECMAScript-ActionTags/1.0";
constexpr char kLiteralNoMemory[] = "Out of memory";

bool HasHead(const char* text, const char* head, std::size_t length) { return std::strncmp(text, head, length) == 0; }

}  // namespace

namespace {

// The script text of a parse text by its tag format, into out.
int ExpandInto(const char* text, char*& out) {
  if (HasHead(text, kSemantics, sizeof kSemantics - 1)) return expandsi(text + sizeof kSemantics - 1, out);
  if (HasHead(text, kActionTags, sizeof kActionTags - 1)) return expandat(text + sizeof kActionTags - 1, out);
  // Any other format: one function that returns the whole text literally.
  // The quote and backslashes are escaped so the text stays inside it.
  const char quote = std::strchr(text, '"') != nullptr ? '\'' : '"';
  const std::size_t length = std::strlen(text);
  gparse::GrowStr literal(static_cast<int>(length < 1u << 28 ? length + 50 : 1000), 512);
  literal.Append("function func1() {\nreturn ");
  literal.Append(quote);
  literal.AppendEscaped(text, length, quote);
  literal.Append(quote);
  literal.Append("; };\nfunc1();\n");
  char* script = literal.Release();
  if (script == nullptr) {
    out = const_cast<char*>(kLiteralNoMemory);
    return 0;
  }
  out = script;
  return 1;
}

}  // namespace

extern "C" int yqgpExpand(const char* parse, char** result) {
  char* out = nullptr;
  const int rc = ExpandInto(parse != nullptr ? parse : "", out);
  // A caller without a place for the text still gets the result code; a
  // new text goes back at once.
  if (result != nullptr) {
    *result = out;
  } else if (rc == 1) {
    std::free(out);
  }
  return rc;
}

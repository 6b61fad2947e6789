/*
 * Passes grammar calls through to the yqgp parser and holds the process-wide pointer to the parser
 * in use, which starts at the built-in one.
 */
#include "protocol/annotations_grammar.h"

#include "yqgp.h"

namespace {

AnnotGrammar g_parser;
AnnotGrammar* g_grammar = &g_parser;

}  // namespace

int AnnotGrammar::Open(const unsigned char* image, uint32_t size, uint32_t flags, void** handle) {
  // yqgpOpen takes an int, so a larger size would turn negative.
  if (size > INT32_MAX) return kGrammarNotImage;
  fsgHandle* h = nullptr;
  const int rc = yqgpOpen(image, static_cast<int>(size), static_cast<int>(flags), &h);
  if (rc == YQGP_OPENED) *handle = h;
  return rc;
}

void AnnotGrammar::Close(void* handle) { yqgpClose(static_cast<fsgHandle*>(handle)); }

int AnnotGrammar::Match(void* handle, int count, const char* const* words, int* flag,
                        std::string* parse) {
  char* text = nullptr;
  const int rc = yqgpMatch(static_cast<fsgHandle*>(handle), count, words, flag, &text);
  if (rc != 0 && text != nullptr) parse->assign(text);
  // Deleted after the copy, since *parse must outlive the parser's buffer.
  yqgpDelete(text);
  return rc;
}

AnnotGrammar* annot_grammar() { return g_grammar; }

void annot_set_grammar(AnnotGrammar* grammar) { g_grammar = grammar ? grammar : &g_parser; }

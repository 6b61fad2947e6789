#include "protocol/annotations_grammar.h"

namespace {

AnnotGrammar g_stub;
AnnotGrammar* g_grammar = &g_stub;

}  // namespace

int AnnotGrammar::Open(const unsigned char* image, uint32_t size, uint32_t flags, void** handle) {
  (void)image;
  (void)size;
  (void)flags;
  (void)handle;
  return kGrammarNotImage;
}

void AnnotGrammar::Close(void* handle) { (void)handle; }

int AnnotGrammar::Match(void* handle, int count, const char* const* words, int* flag,
                        std::string* parse) {
  (void)handle;
  (void)count;
  (void)words;
  (void)flag;
  (void)parse;
  return 0;
}

AnnotGrammar* annot_grammar() { return g_grammar; }

void annot_set_grammar(AnnotGrammar* grammar) { g_grammar = grammar ? grammar : &g_stub; }

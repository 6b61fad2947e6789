#include "vocab/dc_vocab.h"

// Stand-in until the lexeme-table code defines the tree builder; a real
// definition replaces it at link time.
__attribute__((weak)) int DC_Vocab::DefineFM(FilePKG* /*package*/) { return 6; }

// Adding pronunciations lands with its own files; until then every build
// is refused as add-word unavailable.
#include "vocab/bsi_direct.h"

int BSI_Direct::Construct_Baseform(int, const char*, const char*, const char*, int, int) { return 40; }
int BSI_Direct::Construct_Tree_Baseform(int, const char*, const char*) { return 40; }

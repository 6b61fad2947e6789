#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "acoustic_fixture/fuzz_seed.h"

// FM Tree files and "fmc" package entries of every version, for tests and
// the fast-match tree's fuzz target. Little-endian 32-bit words: seven
// header words (lexemes, nodes, phones, silence phone, acceptor boundary,
// unused, version), then the node words.
namespace acoustic_fixture {

struct FmTreeHeader {
  int32_t lexemes = 0;
  int32_t nodes = -1;  // -1: the number of node words given
  int32_t phones = 0;
  int32_t silence = 0;
  int32_t acceptor_boundary = 0;
  int32_t unused = 0;
  int32_t version = 4;
};

// Node words.
int32_t FmPhoneNode(int phone, int skip, int penalty = 0);
int32_t FmLeaf(int lexeme, int return_level);

// A file: version 5 stores the word 1, the nodes and the word 0; other
// versions the nodes only.
std::string FmTreeFileBytes(const FmTreeHeader& header, const std::vector<int32_t>& nodes);
// An "fmc" entry: a version-5 entry is the file image; others put the word
// marker (normally 1) between the header and the nodes.
std::string FmcEntryBytes(const FmTreeHeader& header, const std::vector<int32_t>& nodes, int32_t marker = 1);

// Inputs of fuzz/fm_tree_fuzz.cpp: a selector byte (even: FM Tree file,
// odd: "fmc" entry), then the bytes.
std::vector<FuzzSeed> FmTreeFuzzSeeds();

}  // namespace acoustic_fixture

/*
 * Packs tree nodes into 32-bit words and puts a seven-word header before them, as a file image or
 * as a package entry. The two layouts share HeaderBytes, and for version 5 the entry is the file
 * image itself. FmTreeFuzzSeeds combines these builders and prefixes each image with its selector
 * byte.
 */
#include "acoustic_fixture/fm_tree_files.h"

#include "acoustic_fixture/le_bytes.h"

namespace acoustic_fixture {

namespace {

std::string HeaderBytes(const FmTreeHeader& h, std::size_t nodes) {
  std::string bytes;
  AppendI32(&bytes, h.lexemes);
  // Any count from zero up is written as given, even if it disagrees with the nodes that follow.
  AppendI32(&bytes, h.nodes >= 0 ? h.nodes : static_cast<int32_t>(nodes));
  AppendI32(&bytes, h.phones);
  AppendI32(&bytes, h.silence);
  AppendI32(&bytes, h.acceptor_boundary);
  AppendI32(&bytes, h.unused);
  AppendI32(&bytes, h.version);
  return bytes;
}

}  // namespace

int32_t FmPhoneNode(int phone, int skip, int penalty) {
  // The phone fills bits 0 to 7, bit 8 stays clear, skip starts at bit 9 and penalty at bit 26.
  // FmPhoneNode(5, 6) is 6 * 512 + 5 = 3077. Only phone is masked, so a skip of 2^17 or more would
  // run into the penalty.
  return static_cast<int32_t>((static_cast<uint32_t>(penalty) << 26) | (static_cast<uint32_t>(skip) << 9) |
                              static_cast<uint32_t>(phone & 0xff));
}

int32_t FmLeaf(int lexeme, int return_level) {
  // Bit 8 marks a leaf. return_level is not masked and must stay below 256 to leave that bit and
  // the lexeme alone: FmLeaf(1, 3) is 512 + 256 + 3 = 771.
  return static_cast<int32_t>((static_cast<uint32_t>(lexeme) << 9) | 0x100u | static_cast<uint32_t>(return_level));
}

std::string FmTreeFileBytes(const FmTreeHeader& header, const std::vector<int32_t>& nodes) {
  std::string bytes = HeaderBytes(header, nodes.size());
  if (header.version == 5) AppendI32(&bytes, 1);
  AppendI32s(&bytes, nodes);
  if (header.version == 5) AppendI32(&bytes, 0);
  return bytes;
}

std::string FmcEntryBytes(const FmTreeHeader& header, const std::vector<int32_t>& nodes, int32_t marker) {
  // Here the marker argument has no effect.
  if (header.version == 5) return FmTreeFileBytes(header, nodes);
  std::string bytes = HeaderBytes(header, nodes.size());
  AppendI32(&bytes, marker);
  AppendI32s(&bytes, nodes);
  return bytes;
}

// In the node list, skip counts the nodes below a phone: node 0 has 6, so its next sibling is node
// 7, phone 9.
std::vector<FuzzSeed> FmTreeFuzzSeeds() {
  // (5 7) 1, (5 7 9) 2, (5 8) 3, (9) 4 over ten phones.
  const std::vector<int32_t> nodes = {FmPhoneNode(5, 6), FmPhoneNode(7, 3), FmLeaf(1, 3), FmPhoneNode(9, 1),
                                      FmLeaf(2, 2),      FmPhoneNode(8, 1), FmLeaf(3, 1), FmPhoneNode(9, 1),
                                      FmLeaf(4, 1)};
  std::vector<FuzzSeed> seeds;
  for (int version : {1, 3, 4, 5}) {
    FmTreeHeader h;
    h.lexemes = 5;
    h.phones = 10;
    h.silence = 9;
    h.version = version;
    const std::string v = std::to_string(version);
    // The counted constructor is needed because a literal holding only a zero byte would give an
    // empty string.
    seeds.push_back({"file_v" + v, std::string(1, '\0') + FmTreeFileBytes(h, nodes)});
    seeds.push_back({"fmc_v" + v, std::string(1, '\1') + FmcEntryBytes(h, nodes)});
  }
  FmTreeHeader h3;
  h3.lexemes = 5;
  h3.phones = 10;
  h3.version = 3;
  std::vector<int32_t> flagged = nodes;
  // Bit 25 is the top bit of the skip field, just under the penalty.
  flagged[0] |= 1 << 25;
  flagged[1] |= 1 << 25;
  seeds.push_back({"file_v3_bit25", std::string(1, '\0') + FmTreeFileBytes(h3, flagged)});
  // Trees of a larger phone set than the toy model's 25 phones: the last
  // phone of the model, one past it, 255 and a silence phone past it.
  FmTreeHeader wide;
  wide.lexemes = 3;
  wide.phones = 256;
  wide.silence = 2;
  wide.version = 5;
  const auto two_words = [](int phone) {
    return std::vector<int32_t>{FmPhoneNode(5, 1), FmLeaf(1, 1), FmPhoneNode(phone, 1), FmLeaf(2, 1)};
  };
  seeds.push_back({"fmc_last_model_phone", std::string(1, '\1') + FmcEntryBytes(wide, two_words(24))});
  seeds.push_back({"fmc_phone_past_model", std::string(1, '\1') + FmcEntryBytes(wide, two_words(25))});
  seeds.push_back({"fmc_phone_255", std::string(1, '\1') + FmcEntryBytes(wide, two_words(255))});
  seeds.push_back({"file_phone_past_model", std::string(1, '\0') + FmTreeFileBytes(wide, two_words(40))});
  // Changed last, as the seeds above share this header and keep silence phone 2.
  wide.silence = 200;
  seeds.push_back({"fmc_silence_past_model", std::string(1, '\1') + FmcEntryBytes(wide, two_words(7))});
  return seeds;
}

}  // namespace acoustic_fixture

// Sounds-like conversion tables from arbitrary bytes. The first input byte
// says how many of the following bytes (at most 80) form the text to
// convert; the rest is the table file. Loading must accept only tables
// whose pairs lie inside the data, and a conversion must end with an output
// no longer than the text times the longest to-text.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/morvind.h"
#include "vocab/bsi_direct.h"

#include "fuzz_util.h"

namespace {

Morvind g_log_holder;

using fuzz_util::Check;

// Longest to-text of a table that loaded, walked as the loader does.
std::size_t LongestToText(const uint8_t* table, std::size_t size) {
  const uint32_t count = static_cast<uint32_t>(table[8]) | static_cast<uint32_t>(table[9]) << 8 |
                         static_cast<uint32_t>(table[10]) << 16 | static_cast<uint32_t>(table[11]) << 24;
  const char* at = reinterpret_cast<const char*>(table) + 32;
  const char* end = reinterpret_cast<const char*>(table) + size;
  std::size_t longest = 0;
  for (uint32_t p = 0; p < count; ++p) {
    at += std::strlen(at) + 1;
    Check(at <= end);
    const std::size_t to = std::strlen(at);
    longest = std::max(longest, to);
    at += to + 1;
  }
  return longest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::size_t text_length = std::min<std::size_t>({data[0], size - 1, 80});
  std::string text(reinterpret_cast<const char*>(data + 1), text_length);
  text = text.c_str();  // up to the first NUL
  const uint8_t* table = data + 1 + text_length;
  const std::size_t table_size = size - 1 - text_length;

  BSI_Direct service;
  const bool loaded = service.LoadConversionTable(table, table_size);
  Check(loaded == service.HasConversionTable());
  if (!loaded) return 0;
  // The loader only accepts tables whose stated total fits the data.
  const uint32_t total = static_cast<uint32_t>(table[0]) | static_cast<uint32_t>(table[1]) << 8 |
                         static_cast<uint32_t>(table[2]) << 16 | static_cast<uint32_t>(table[3]) << 24;
  Check(total >= 32 && total <= table_size);
  // Walk within a NUL-ended copy so that a wrong acceptance shows as a trap.
  std::string copy(reinterpret_cast<const char*>(table), total);
  const std::size_t longest = LongestToText(reinterpret_cast<const uint8_t*>(copy.c_str()), copy.size());

  if (service.slsConvert(text.c_str(), 1) == 0)
    Check(std::strlen(service.ConvertedText()) <= text.size() * longest);
  const char* extracted = service.extractSoundslike(text.c_str());
  Check(extracted != nullptr && std::strlen(extracted) <= std::max<std::size_t>(text.size(), 80));
  std::string sounds;
  std::string converted;
  if (service.Make_Soundslike(text.c_str(), &sounds, &converted, 1) == 0)
    Check(converted.size() <= text.size() * longest);
  return 0;
}

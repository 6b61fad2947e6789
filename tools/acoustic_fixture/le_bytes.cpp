/*
 * Writes and reads integers and floats least significant byte first by shifting, so the result
 * does not depend on the machine's own byte order.
 */
#include "acoustic_fixture/le_bytes.h"

#include <bit>

namespace acoustic_fixture {

void PutLe32(std::string* bytes, std::size_t offset, uint32_t value) {
  // 0x12345678 is stored as 78 56 34 12, over bytes that must already exist.
  for (int i = 0; i < 4; ++i) (*bytes)[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t GetLe32(const std::string& bytes, std::size_t offset) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= uint32_t{static_cast<unsigned char>(bytes[offset + i])} << (8 * i);
  return v;
}

void AppendLe32(std::string* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void AppendI32(std::string* bytes, int32_t value) {
  AppendLe32(bytes, static_cast<uint32_t>(value));
}

void AppendLe16(std::string* bytes, uint16_t value) {
  bytes->push_back(static_cast<char>(value & 0xFF));
  bytes->push_back(static_cast<char>(value >> 8));
}

void AppendF32(std::string* bytes, float value) {
  // Stores the float's bit pattern, not a rounded integer: 1.0f becomes 00 00 80 3F.
  AppendLe32(bytes, std::bit_cast<uint32_t>(value));
}

void AppendI32s(std::string* bytes, const std::vector<int32_t>& values) {
  for (int32_t v : values) AppendI32(bytes, v);
}

void AppendF32s(std::string* bytes, const std::vector<float>& values) {
  for (float v : values) AppendF32(bytes, v);
}

}  // namespace acoustic_fixture

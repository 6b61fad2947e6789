#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Little-endian 32-bit fields of the files the generator writes, kept in
// std::string byte buffers.
namespace acoustic_fixture {

// Writes value at offset of bytes (bytes must hold offset + 4 bytes).
void PutLe32(std::string* bytes, std::size_t offset, uint32_t value);
uint32_t GetLe32(const std::string& bytes, std::size_t offset);

void AppendLe32(std::string* bytes, uint32_t value);
void AppendI32(std::string* bytes, int32_t value);
void AppendLe16(std::string* bytes, uint16_t value);
void AppendF32(std::string* bytes, float value);
void AppendI32s(std::string* bytes, const std::vector<int32_t>& values);
void AppendF32s(std::string* bytes, const std::vector<float>& values);

}  // namespace acoustic_fixture

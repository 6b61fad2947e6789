#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "handlers/user_archive.h"

// Hand-made speech user archives and a reader of their records, for the
// archive tests. Layout constants come from handlers/user_archive.h.
namespace archive_test {

struct Record {
  uint16_t coding = user_archive::kStored;
  std::string name;  // raw bytes, the NUL included when wanted
  std::string data;  // the stored bytes
  uint32_t full_length = 0;
  // Overrides of the head's fields; -1 keeps the true value.
  int64_t name_length = -1;
  int64_t stored_length = -1;
};

inline std::string Header(const char* user, uint32_t version = user_archive::kFormatVersion) {
  user_archive::Header h = user_archive::MakeHeader(user);
  h.version = version;
  uint8_t bytes[user_archive::kHeaderSize];
  user_archive::StoreHeader(h, bytes);
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

inline std::string RecordBytes(const Record& r) {
  user_archive::RecordHead head{};
  head.coding = r.coding;
  head.name_length =
      static_cast<uint16_t>(r.name_length >= 0 ? r.name_length : static_cast<int64_t>(r.name.size()));
  head.stored_length = static_cast<uint32_t>(
      r.stored_length >= 0 ? r.stored_length : static_cast<int64_t>(r.data.size()));
  head.full_length = r.full_length;
  uint8_t bytes[user_archive::kRecordHeadSize];
  user_archive::StoreRecordHead(head, bytes);
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes) + r.name + r.data;
}

// A stored record of a plain file.
inline Record Stored(const std::string& name, const std::string& data) {
  Record r;
  r.name = name + std::string(1, '\0');
  r.data = data;
  r.full_length = static_cast<uint32_t>(data.size());
  return r;
}

inline std::string Archive(const char* user, const std::vector<Record>& records) {
  std::string out = Header(user);
  for (const Record& r : records) out += RecordBytes(r);
  return out;
}

// A record as read back from an archive.
struct Parsed {
  user_archive::RecordHead head;
  std::string name;  // without the NUL
  std::string data;
};

// The records of a well-formed archive; false when it is not one.
inline bool Parse(const std::string& archive, std::vector<Parsed>* out) {
  using namespace user_archive;
  if (archive.size() < kHeaderSize) return false;
  std::size_t at = kHeaderSize;
  while (at < archive.size()) {
    if (archive.size() - at < kRecordHeadSize) return false;
    Parsed p;
    p.head = LoadRecordHead(reinterpret_cast<const uint8_t*>(archive.data() + at));
    at += kRecordHeadSize;
    if (archive.size() - at < std::size_t{p.head.name_length} + p.head.stored_length) return false;
    if (p.head.name_length == 0) return false;
    p.name = archive.substr(at, p.head.name_length - 1u);
    at += p.head.name_length;
    p.data = archive.substr(at, p.head.stored_length);
    at += p.head.stored_length;
    out->push_back(p);
  }
  return true;
}

}  // namespace archive_test

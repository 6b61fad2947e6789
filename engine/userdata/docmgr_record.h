#pragma once

#include <string>

// Internals of DocMgr shared by its source files.
namespace userdata::docmgr_detail {

constexpr const char* kHeader = "DocMgr";
constexpr const char* kCount = "No_Utterances";

// The three fields of a record "<first> <words> <sequence>"; missing
// fields read as 0, third_text is the third field's token.
struct Record {
  int first = 0;
  int words = 0;
  int sequence = 0;
  std::string third_text;
};
Record ParseRecord(const char* value);

// True for a tag Utt_<k> (k decimal digits only), with *k.
bool RecordNumber(const char* tag, int* k);

std::string Decimal(int n);

}  // namespace userdata::docmgr_detail

/*
 * Converts sounds-like texts by replacing pieces of them according to the language's pair table.
 * The table is loaded on first need: EnsureConversion calls slsInitialize, which finds the table's
 * file name in the language's .lid file and passes the bytes to LoadConversionTable.
 * Make_Soundslike ties the steps together, taking the sounds-like part out of a spelling and
 * converting it into output_. slsConvert does not load the table itself, so callers have to go
 * through EnsureConversion first.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/codepage.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/resolve.h"
#include "foundation/stored_file.h"
#include "server/session.h"
#include "userdata/language.h"
#include "vocab/bsi_direct.h"

namespace {

const char kConvert[] = "BSI_Direct::slsConvert";
constexpr std::size_t kHeaderSize = 32;

// Reads byte by byte, so neither the host's byte order nor the alignment of p matters: 2C 01 00 00
// gives 300.
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The whole file, or false when it cannot be read.
bool ReadWholeTable(const char* path, std::vector<unsigned char>* out) {
  std::FILE* f = OpenStoredStream(path, StoredLinks::kFollow, kWordListBound);
  if (f == nullptr) return false;
  unsigned char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
  // fread returns 0 at the end of the file and on an error alike; ferror tells them apart and must
  // be asked before the stream is closed.
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

}  // namespace

bool BSI_Direct::LoadConversionTable(const unsigned char* data, std::size_t size) {
  FreeConversion();
  // Set after FreeConversion, which clears it. A table that is then rejected still counts as
  // looked up, so it is not read again before the next opening.
  sls_loaded_ = 1;
  if (data == nullptr || size < kHeaderSize) return false;
  const uint32_t total = Le32(data);
  const uint32_t count = Le32(data + 8);
  // A total below the header size would make the subtraction below wrap around. Bytes beyond total
  // are ignored, and the limit on count lets it fit pair_count_.
  if (total < kHeaderSize || total > size || count > 0x7FFFFFFF) return false;

  // The pairs must lie inside the data and every from-text must hold a
  // character: an empty one would match without advancing the conversion.
  const std::size_t bytes = total - kHeaderSize;
  std::unique_ptr<char[]> texts(new char[bytes + 1]);
  std::memcpy(texts.get(), data + kHeaderSize, bytes);
  texts[bytes] = '\0';
  std::vector<std::pair<const char*, const char*>> pairs;
  std::size_t at = 0;
  // With the four bytes a, NUL, b, NUL, a count of 1 gives the pair a to b and leaves at on 4; a
  // count of 2 then fails because nothing is left. The data therefore bounds the loop, however
  // large count is.
  for (uint32_t p = 0; p < count; ++p) {
    const char* texts_of_pair[2];
    for (const char*& text : texts_of_pair) {
      if (at >= bytes) return false;
      const void* end = std::memchr(texts.get() + at, '\0', bytes - at);
      if (end == nullptr) return false;
      text = texts.get() + at;
      at = static_cast<std::size_t>(static_cast<const char*>(end) - texts.get()) + 1;
    }
    // Only the from-text must hold a character. An empty to-text is accepted and drops the matched
    // piece from the output.
    if (*texts_of_pair[0] == '\0') return false;
    pairs.emplace_back(texts_of_pair[0], texts_of_pair[1]);
  }
  // The members change only after every pair has passed. Moving texts hands over the same buffer,
  // so the pointers in pairs_ stay valid.
  pairs_ = std::move(pairs);
  pair_count_ = static_cast<int>(count);
  pair_texts_ = std::move(texts);
  return true;
}

void BSI_Direct::slsInitialize(const char* language) {
  FreeConversion();
  // Marked before the lookups, so any failure below means no table until the next opening, not a
  // new search on each conversion.
  sls_loaded_ = 1;
  if (language == nullptr || *language == '\0') return;
  Language languages;
  const char* directory = nullptr;
  if (languages.Map_To_Directory(language, &directory) != 0 || directory == nullptr) return;
  const std::string lid = std::string(directory) + "/" + language + ".lid";
  Resolve resolver("LID-File", 3, 0);
  if (resolver.open(lid.c_str(), 0) != 0) return;
  resolver.SetStanza("Info");
  const char* table = resolver.FileQ("Sounds-like-conversion");
  std::vector<unsigned char> data;
  if (table != nullptr && ReadWholeTable(table, &data)) LoadConversionTable(data.data(), data.size());
  resolver.close();
}

void BSI_Direct::EnsureConversion() {
  if (sls_loaded_) return;
  slsInitialize(session_ != nullptr ? session_->getLanguage() : nullptr);
}

int BSI_Direct::slsConvert(const char* text, int quiet) {
  output_.clear();
  if (text == nullptr || *text == '\0') {
    LogMessage(KDZAE0065W, kConvert, "Invalid null string specified.");
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s.\n", "BSI_Direct::slsConvert: Error!",
              "Sounds like string must be non-null");
    return -1;
  }
  const std::size_t length = std::strlen(text);
  std::size_t at = 0;
  // A slash at the current position ends the conversion: "abc/xyz" converts only "abc", and a text
  // that starts with a slash succeeds with an empty result.
  while (at < length && text[at] != '/') {
    // The first pair in table order wins, not the longest.
    const std::pair<const char*, const char*>* found = nullptr;
    std::size_t from_length = 0;
    // With "s" listed before "sh", the text "sh" matches "s", and the "h" then needs a pair of its
    // own or the conversion fails. Longer from-texts must therefore stand earlier in the table.
    for (const auto& pair : pairs_) {
      from_length = std::strlen(pair.first);
      if (from_length <= length - at && std::memcmp(text + at, pair.first, from_length) == 0) {
        found = &pair;
        break;
      }
    }
    if (found == nullptr) {
      // Drops the part converted so far, so ConvertedText() never shows half a result. quiet
      // silences this failure only; a null or empty text is logged regardless.
      output_.clear();
      if (quiet) return -1;
      LogMessage(KDZAE0066W, kConvert, "Invalid character in sounds-like string '%s'.", AsText(text));
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s.\n", "BSI_Direct::slsConvert: Error!",
                "Invalid character in sounds-like string");
      return -1;
    }
    output_ += found->second;
    at += from_length;
  }
  KEL_TRACE(Logfile::AW, 2, "Converted to: '%s'\n", output_.c_str());
  return 0;
}

// With a table, "tomato~toe_may" gives "toe may". The result is either the caller's own pointer or
// extracted_, which the next extraction overwrites.
const char* BSI_Direct::extractSoundslike(const char* spelling) {
  EnsureConversion();
  if (!HasConversionTable() || spelling == nullptr) return spelling;
  const char* tilde = zv_strchr(spelling, '~', session_);
  // The whole spelling is used when nothing stands before or after the tilde, or when more than 80
  // bytes follow it.
  if (tilde == nullptr || tilde == spelling || tilde[1] == '\0') return spelling;
  if (std::strlen(tilde + 1) > static_cast<std::size_t>(kMaxSoundslike)) return spelling;
  extracted_ = tilde + 1;
  for (char* u = zv_strchr(extracted_.data(), '_', session_); u != nullptr; u = zv_strchr(u + 1, '_', session_))
    *u = ' ';
  return extracted_.c_str();
}

// With a table, *soundsLike is filled only if the extracted part differs from text; otherwise it
// stays empty. Without one, text is copied unchanged and null becomes an empty string, whereas
// with a table null or empty text fails. On -1 *converted is left as it was.
int BSI_Direct::Make_Soundslike(const char* text, std::string* soundsLike, std::string* converted, int quiet) {
  EnsureConversion();
  soundsLike->clear();
  const char* extracted = extractSoundslike(text);
  if (HasConversionTable()) {
    if (slsConvert(extracted, quiet) != 0) return -1;
    if (extracted != nullptr && text != nullptr && std::strcmp(extracted, text) != 0) *soundsLike = extracted;
    *converted = output_;
  } else {
    *converted = text != nullptr ? text : "";
  }
  return 0;
}

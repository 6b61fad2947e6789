/*
 * Holds BNF text in a private NUL-terminated buffer and hands it out one decoded character or one
 * literal at a time. peek does the decoding without moving; the character forms of Peek, Next and
 * Keep build on it, while the string forms compare raw bytes. A decoded escape carries kEscaped
 * until GetKept removes it, which lets the parser tell an escaped character from a special one.
 * Positions for messages are counted forward on demand by Where.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/stored_file.h"
#include "grammar/grammar_diag.h"
#include "grammar/tbnf.h"

namespace grammar {

namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}
bool IsOctal(char c) { return c >= '0' && c <= '7'; }

struct BnfFileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

TStream::TStream(const char* path, const char* extension) {
  errno = 0;
  std::unique_ptr<FILE, BnfFileCloser> file(OpenStoredStream(path, StoredLinks::kFollow));
  // Saved from the first attempt, so the message explains why the path as given failed, whatever
  // the try with the extension did.
  int error = errno;
  if (file == nullptr && extension != nullptr) {
    std::string with = path;
    with += ".";
    with += extension;
    errno = 0;
    file.reset(OpenStoredStream(with.c_str(), StoredLinks::kFollow));
    if (file != nullptr) path_ = mbstring(with.c_str());
  }
  if (file == nullptr) Error("can't open '%s' (%s)", path, std::strerror(error));
  errno = 0;
  long size = -1;
  if (std::fseek(file.get(), 0, SEEK_END) == 0) size = std::ftell(file.get());
  if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) Error("%s", std::strerror(errno));
  buffer_ = std::make_unique<char[]>(static_cast<std::size_t>(size) + 1);
  if (std::fread(buffer_.get(), 1, static_cast<std::size_t>(size), file.get()) !=
      static_cast<std::size_t>(size)) {
    Error("%s", std::strerror(errno));
  }
  buffer_[static_cast<std::size_t>(size)] = '\0';
  // A NUL byte ends the text: nothing after it could be read as a character.
  pos_ = counted_ = buffer_.get();
  end_ = pos_ + std::strlen(pos_);
  if (path_.null()) path_ = mbstring(path);
}

TStream::TStream(const char* text, int length) {
  // A length of zero or less gives an empty text.
  const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
  buffer_ = std::make_unique<char[]>(n + 1);
  if (n > 0) std::memcpy(buffer_.get(), text, n);
  buffer_[n] = '\0';
  pos_ = counted_ = buffer_.get();
  end_ = pos_ + std::strlen(pos_);
}

TStream::~TStream() = default;

const char* TStream::peek(unsigned& c) {
  const char* p = pos_;
  if (p >= end_) {
    c = 0;
    return p;
  }
  if (*p != '\\') {
    c = _mbsnextc(p);
    return _mbsinc(p);
  }
  const char* q = p + 1;
  if (q < end_ && *q == '\n') {
    // The flag without a character: it is not 0, so it is not taken for the end, and Keep drops
    // it.
    c = kEscaped;  // line continuation
    return q + 1;
  }
  if (q + 1 < end_ && q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) {
    const char* d = q + 2;
    unsigned value = 0;
    while (d < end_ && IsHex(*d)) value = (value << 4 | static_cast<unsigned>(HexValue(*d++))) & 0xFF;
    // The mask keeps the last two hex digits, so \0x141 gives 0x41. No digits at all, or a value
    // of 0, is refused.
    if (value == 0) ErrorMsg("invalid escape sequence");
    c = value | kEscaped;
    return d;
  }
  if (q < end_ && IsOctal(*q)) {
    const char* d = q;
    unsigned value = 0;
    while (d < end_ && IsOctal(*d)) value = (value << 3 | static_cast<unsigned>(*d++ - '0')) & 0xFFFF;
    // A low byte of 0 is no character code, so the digits are then read again as a plain escape:
    // \101 gives 65, but \0 gives the digit 0 itself.
    if ((value & 0xFF) != 0) {
      c = (value & 0xFF) | kEscaped;
      return d;
    }
  }
  if (q >= end_) ErrorMsg("invalid escape sequence");
  c = _mbsnextc(q) | kEscaped;
  return _mbsinc(q);
}

unsigned TStream::Peek() {
  unsigned c;
  peek(c);
  return c;
}

unsigned TStream::Next() {
  unsigned c;
  pos_ = peek(c);
  return c;
}

bool TStream::Peek(const char* s) const {
  const std::size_t n = std::strlen(s);
  return static_cast<std::size_t>(end_ - pos_) >= n && std::memcmp(pos_, s, n) == 0;
}

bool TStream::Next(const char* s) {
  if (!Peek(s)) return false;
  pos_ += std::strlen(s);
  return true;
}

unsigned TStream::Keep() {
  unsigned c;
  pos_ = peek(c);
  // Line continuations and the end of the text add nothing, but the position still moves past a
  // continuation.
  if ((c & ~kEscaped) != 0) kept_.Append(c);
  return c;
}

int TStream::Keep(const char* s) {
  if (!Peek(s)) return 0;
  PutKept(s);
  pos_ += std::strlen(s);
  return 1;
}

void TStream::PutKept(const char* s) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0; ++p) {
    kept_.Append(*p);
  }
}

char* TStream::GetKept() {
  std::string text;
  for (uint32_t c : kept_) {
    c &= ~kEscaped;
    if (c != 0) Put(&text, c);
  }
  kept_.Clear();
  return pool_.Add(text.c_str());
}

void TStream::StripTrailingKeptSpaces() {
  while (kept_.count() > 0) {
    uint32_t c = kept_[kept_.count() - 1];
    // Escaped blanks still carry kEscaped and so survive at the end.
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
    kept_.Delete(kept_.count() - 1, 1);
  }
}

void TStream::Where(int& line, int& column) {
  while (counted_ < pos_) {
    if (*counted_ == '\n') {
      ++line_;
      column_ = 0;
      if (dbglevel > 0 && line_ % 10000 == 0) Debug("line %d\n", line_);
    }
    ++column_;
    counted_ = _mbsinc(counted_);
  }
  line = line_;
  column = column_;
}

void TStream::ErrorMsg(const char* message) {
  int line = 0;
  int column = 0;
  Where(line, column);
  Error("%s in %s, line %s, column %s", message, TextOr(path_.c_str()),
        std::to_string(line).c_str(), std::to_string(column).c_str());
}

}  // namespace grammar

/*
 * Writes the usable words of a vocabulary to its word file and hands them to callers in pages. A
 * word is usable here when it has a lexeme whose baseform number is not negative, and such words
 * are found by walking the lexeme table from lexeme 1. Save can append or replace, while the two
 * parts of a personal family share one file, so RewritePersonalFile joins their texts before
 * replacing it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/file_replacement.h"
#include "foundation/log_report.h"
#include "foundation/stored_file.h"
#include "protocol/word_records.h"
#include "vocab/dc_vocab.h"

namespace {

const char kSave[] = "DC_Vocab::Save";

// Appends text to path: only to a regular file, never through a link out
// of its directory.
bool AppendText(const char* path, const std::string& text) {
  const int fd = OpenStoredFileForWrite(path, O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so the loop carries on from what was written; 0 or an
    // error ends it and the result is false.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return done == text.size();
}

// Replaces path with text whole; the old file stays when anything fails.
bool ReplaceText(const char* path, const std::string& text) {
  FileReplacement out;
  return out.Open(path) && out.Write(text.data(), text.size()) && out.Commit();
}

// The length counts the NUL and is capped to fit 16 bits: a text of 40,000 bytes gives 32,767.
int16_t TextLength(const char* text) {
  return static_cast<int16_t>(std::min<std::size_t>(std::strlen(text) + 1, 0x7FFF));
}

}  // namespace

std::string DC_Vocab::UsableWordsText() {
  std::string text;
  int written = 0;
  int last = 0;
  for (int r = 1; r < lexeme_count_; ++r) {
    // Lexemes of a word are expected side by side, as only the previous word is compared: words 0,
    // 1, 1, 2 give two lines, which agrees with a word count of 3 because that includes word 0.
    if (baseforms_[r] < 0 || words_[r] == last) continue;
    last = words_[r];
    text += Spelling(last);
    text += '\n';
    ++written;
  }
  if (written + 1 != word_count_)
    LogMessage(KDZAE0163W, kSave, "Found %d words when re-writing '%s' -- expected %d", written,
               AsFileName(file_path_), word_count_ - 1);
  return text;
}

void DC_Vocab::Save(const char* mode, const char* spelling) {
  if (file_path_ == nullptr || file_path_[0] == '\0' || mode == nullptr) return;
  const bool append = mode[0] == 'a';
  if (!append && mode[0] != 'w') return;
  std::string text;
  if (spelling != nullptr) {
    text = spelling;
    text += '\n';
  } else {
    text = UsableWordsText();
  }
  if (!(append ? AppendText(file_path_, text) : ReplaceText(file_path_, text)))
    LogMessage(KDZAE0004W, kSave, "Failed to open file '%s'.", AsFileName(file_path_));
}

bool DC_Vocab::WordFileWritable() const {
  if (!(type_ & (kAppendix | kSharedList)) || file_path_ == nullptr || file_path_[0] == '\0')
    return true;
  struct stat st;
  // Nothing there yet: the first append makes a regular file.
  if (::lstat(file_path_, &st) != 0) return true;
  // Opened without O_CREAT, so the check itself leaves no new file behind.
  const int fd = OpenStoredFileForWrite(file_path_, O_WRONLY | O_APPEND);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void DC_Vocab::RewritePersonalFile(DC_Vocab* base) {
  if (base == nullptr) return;
  DC_Vocab* words = base->personal_words_;
  DC_Vocab* prons = base->personal_prons_;
  const char* path = words != nullptr ? words->file_path_ : prons != nullptr ? prons->file_path_ : nullptr;
  if (path == nullptr || path[0] == '\0') return;
  std::string text;
  if (words != nullptr) text += words->UsableWordsText();
  if (prons != nullptr) text += prons->UsableWordsText();
  if (!ReplaceText(path, text)) LogMessage(KDZAE0004W, kSave, "Failed to open file '%s'.", AsFileName(path));
}

int DC_Vocab::Contents(_TQ_WORD* records, int& skip, int max) {
  if (lexeme_count_ <= 1) return 0;
  // The reduced skip can be carried on to another vocabulary: with 3 usable words a skip of 5
  // becomes 2 and nothing is filled, while a skip of 1 passes over the first word and fills the
  // other two if max allows.
  if (skip >= word_count_ - 1) {
    skip -= word_count_ - 1;
    return 0;
  }
  if (records == nullptr) return 0;
  int filled = 0;
  int last = 0;
  for (int r = 1; r < lexeme_count_ && filled < max; ++r) {
    if (baseforms_[r] < 0 || words_[r] == last) continue;
    last = words_[r];
    if (--skip >= 0) continue;
    _TQ_WORD& out = records[filled++];
    out.tag = 0;
    out.flags = 0;
    out.score = 0;
    out.spelling = Spelling(last);
    out.spelling_len = TextLength(out.spelling);
    out.vocab = Get_Id();
    out.vocab_len = TextLength(out.vocab);
    out.reserved = 0;
  }
  return filled;
}

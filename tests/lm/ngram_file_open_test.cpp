/*
 * Tries lmopng on sound and damaged n-gram files and checks whether it opens them and what it
 * reports. A small model is turned into bytes, a case may damage them, and the handle is then
 * opened from memory, with the data file mapped, or with both files read by name. A refusal gives
 * a null handle and one message, sent to the log if a logger is passed and otherwise written to
 * the given stream. The bytes have to outlive a handle opened from memory, so lmclng comes before
 * they disappear.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

#include "fixtures/log_capture.h"
#include "fixtures/ngram_files.h"
#include "fixtures/temp_dir.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "lm/ngram_file.h"

namespace ngram_file_open_test {

using fixtures::NgramFiles;
using fixtures::NgramModel;

// Three classes, a block for class 1 with one history.
NgramModel SmallModel(int version) {
  // Three classes make an index of 16 + 3 * 8 = 40 bytes, the size that the cases with a shortened
  // index see in the warning.
  NgramModel m;
  m.version = version;
  m.unigrams = {-300, -32768, -500};
  m.blocks[1].lambda_key = 3;
  m.blocks[1].successors = {{0, -40}, {2, -60}};
  m.blocks[1].histories = {{0, 4, {{2, -90}}}};
  return m;
}

enum class Form { kMemory, kMappedData, kFile };

struct OpenCase {
  const char* name;
  int version;
  std::function<void(NgramFiles*)> damage;  // may be empty
  Form form;
  int want_version;          // 0: the open fails
  const MessageId* message;  // expected warning, or none
  const char* text;          // part of its library text
};

// The expected size in the index stays as it was, so the two no longer agree.
void Grow(NgramFiles* f) { f->data.append(100, 'x'); }

// Index word 0 holds the version, where 0 or 9 reads as version 2; the word at 4 is the expected
// data size, with 0 for no check; the word at 12 is the unigram length. The unigrams start at byte
// 4, so a length of 4000 expects 4004 bytes. Class offsets and lengths are tested on opening too,
// even the length for class 2, which has no block. An index of 12 bytes is shorter than its header
// and counts as a read failure, not a size mismatch.
const OpenCase kOpenCases[] = {
    {"packed", 5, nullptr, Form::kMemory, 5, nullptr, ""},
    {"sixteen_bit_3", 3, nullptr, Form::kMemory, 3, nullptr, ""},
    {"sixteen_bit_4", 4, nullptr, Form::kMappedData, 4, nullptr, ""},
    {"file_form", 5, nullptr, Form::kFile, 5, nullptr, ""},
    {"above_five_passes", 7, nullptr, Form::kMemory, 7, nullptr, ""},
    {"expected_size_0_accepts_any_size", 5,
     [](NgramFiles* f) { Grow(f), fixtures::SetLe32(&f->index, 4, 0); }, Form::kMemory, 5, nullptr,
     ""},
    {"size_mismatch", 5, Grow, Form::kMemory, 0, &KDZAE0409W, "but the index file expects"},
    {"version_1_even_with_matching_size", 1, nullptr, Form::kMemory, 0, &KDZAE0410W,
     "Obsolete LM n-gram file."},
    {"word_0_with_unequal_words_is_2", 5, [](NgramFiles* f) { fixtures::SetLe32(&f->index, 0, 0); },
     Form::kMemory, 2, nullptr, ""},
    {"positive_word_is_2", 5, [](NgramFiles* f) { fixtures::SetLe32(&f->index, 0, 9); },
     Form::kMemory, 2, nullptr, ""},
    {"missing_data_file", 5, nullptr, Form::kMappedData, 0, &KDZAE0408W, "(open failed)"},
    {"index_shorter_than_classes", 5, [](NgramFiles* f) { f->index.resize(f->index.size() - 1); },
     Form::kMemory, 0, &KDZAE0409W, "expects 40"},
    {"index_shorter_than_classes_file", 5,
     [](NgramFiles* f) { f->index.resize(f->index.size() - 8); }, Form::kFile, 0, &KDZAE0409W,
     "expects 40"},
    {"unigrams_past_data", 5, [](NgramFiles* f) { fixtures::SetLe32(&f->index, 12, 4000); },
     Form::kMemory, 0, &KDZAE0409W, "expects 4004"},
    {"negative_unigram_length", 5, [](NgramFiles* f) { fixtures::SetLe32(&f->index, 12, -2); },
     Form::kMemory, 0, &KDZAE0409W, ""},
    {"block_past_data", 5,
     [](NgramFiles* f) { fixtures::SetLe32(&f->index, 16 + 8 * 2 + 4, 1 << 20); }, Form::kMemory, 0,
     &KDZAE0409W, ""},
    {"negative_block_offset", 3, [](NgramFiles* f) { fixtures::SetLe32(&f->index, 16 + 8, -8); },
     Form::kMemory, 0, &KDZAE0409W, ""},
    {"index_without_header", 5, [](NgramFiles* f) { f->index.resize(12); }, Form::kMemory, 0,
     &KDZAE0088W, "Failed to read file"},
    {"index_file_without_header", 5, [](NgramFiles* f) { f->index.resize(12); }, Form::kFile, 0,
     &KDZAE0088W, "Failed to read file"},
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class NgramOpenTable : public ::testing::TestWithParam<OpenCase> {};

TEST_P(NgramOpenTable, OpensOrRefusesWithItsWarning) {
  const OpenCase& c = GetParam();
  fixtures::TempDir dir;
  NgramFiles f = fixtures::NgramBytes(SmallModel(c.version));
  if (c.damage) c.damage(&f);
  const std::string index_path = dir.file("lm.idx");
  const std::string data_path = dir.file("lm.dat");
  ASSERT_TRUE(fixtures::WriteFile(index_path, f.index));
  // Leaving the file out makes the mapping fail while the index is still intact.
  if (std::string(c.name) != "missing_data_file") {
    ASSERT_TRUE(fixtures::WriteFile(data_path, f.data));
  }

  fixtures::LogCapture cap;
  LMOPNG* h = nullptr;
  switch (c.form) {
    case Form::kMemory:
      h = lmopng(index_path.c_str(), f.index.data(), static_cast<int>(f.index.size()),
                 data_path.c_str(), f.data.data(), static_cast<int>(f.data.size()), nullptr,
                 LoggerP);
      break;
    case Form::kMappedData:
      // A null data pointer makes lmopng map the data file from its path, while the index still
      // comes from memory.
      h = lmopng(index_path.c_str(), f.index.data(), static_cast<int>(f.index.size()),
                 data_path.c_str(), nullptr, 0, nullptr, LoggerP);
      break;
    case Form::kFile:
      h = lmopng(index_path.c_str(), data_path.c_str(), nullptr, 0, LoggerP);
      break;
  }
  if (c.want_version == 0) {
    EXPECT_EQ(h, nullptr);
  } else {
    ASSERT_NE(h, nullptr) << fixtures::Dump(cap);
    EXPECT_EQ(h->version, c.want_version);
    EXPECT_EQ(h->classCount, 3);
    EXPECT_EQ(h->UnigramScore(0), -300);
    EXPECT_EQ(h->UnigramScore(2), -500);
    // The handle owns the index only when it read the file itself; otherwise classIndex points
    // just past the 16-byte header in the caller's buffer.
    EXPECT_EQ(h->ownsIndex, c.form == Form::kFile);
    if (c.form != Form::kFile) {
      EXPECT_EQ(h->classIndex, reinterpret_cast<const unsigned char*>(f.index.data()) + 16);
    }
  }
  if (c.message) {
    const auto texts = fixtures::Messages(cap, *c.message);
    ASSERT_EQ(texts.size(), 1u) << fixtures::Dump(cap);
    EXPECT_NE(texts[0].find(c.text), std::string::npos) << texts[0];
    // One message in total, so a refusal is not also reported under a second id.
    EXPECT_EQ(fixtures::Identified(cap), 1u);
  } else {
    EXPECT_EQ(fixtures::Identified(cap), 0u) << fixtures::Dump(cap);
  }
  // Also reached with null after a refusal, which lmclng accepts.
  lmclng(h);
}

INSTANTIATE_TEST_SUITE_P(Cases, NgramOpenTable, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NgramOpen, SizeMismatchNamesDataSizeThenExpectedSize) {
  NgramFiles f = fixtures::NgramBytes(SmallModel(5));
  const int wanted = static_cast<int>(f.data.size());
  f.data.append(10, 'x');
  fixtures::LogCapture cap;
  EXPECT_EQ(lmopng("i", f.index.data(), static_cast<int>(f.index.size()), "d", f.data.data(),
                   static_cast<int>(f.data.size()), nullptr, LoggerP),
            nullptr);
  const auto texts = fixtures::Messages(cap, KDZAE0409W);
  ASSERT_EQ(texts.size(), 1u);
  // The actual size comes first, 10 more than the index expects, so swapped numbers would not
  // match.
  EXPECT_NE(texts[0].find("size is " + std::to_string(wanted + 10) +
                          " but the index file expects " + std::to_string(wanted)),
            std::string::npos)
      << texts[0];
}

TEST(NgramOpen, MissingIndexFileIsAReadFailure) {
  fixtures::TempDir dir;
  const NgramFiles f = fixtures::NgramBytes(SmallModel(5));
  // The data file is there, so the failure must come from the index.
  ASSERT_TRUE(fixtures::WriteFile(dir.file("lm.dat"), f.data));
  fixtures::LogCapture cap;
  EXPECT_EQ(lmopng(dir.file("none.idx").c_str(), dir.file("lm.dat").c_str(), nullptr, 0, LoggerP),
            nullptr);
  const auto texts = fixtures::Messages(cap, KDZAE0088W);
  ASSERT_EQ(texts.size(), 1u) << fixtures::Dump(cap);
  EXPECT_NE(texts[0].find("none.idx"), std::string::npos);
}

// Without a log the opener writes its plain texts to the stream it is given.
TEST(NgramOpen, WithoutLogWritesPlainTextsToTheStream) {
  struct Plain {
    int version;
    std::function<void(NgramFiles*)> damage;
    bool mapped;
    std::string want;
  };
  const Plain cases[] = {
      {1, nullptr, false, "ERROR: obsolete LM ngram file\n"},
      {5, Grow, false, "ERROR: LM ngram file size is "},
      {5, nullptr, true, "ERROR: unable to map file: /nonexistent/lm.dat (open failed)\n"},
      {5, [](NgramFiles* f) { f->index.resize(4); }, false, ">> LM control file read error\n"},
  };
  for (const Plain& p : cases) {
    NgramFiles f = fixtures::NgramBytes(SmallModel(p.version));
    if (p.damage) p.damage(&f);
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    ASSERT_NE(stream, nullptr);
    fixtures::LogCapture cap;
    EXPECT_EQ(lmopng("lm.idx", f.index.data(), static_cast<int>(f.index.size()),
                     "/nonexistent/lm.dat", p.mapped ? nullptr : f.data.data(),
                     p.mapped ? 0 : static_cast<int>(f.data.size()), stream, nullptr),
              nullptr);
    // The buffer and size of a memory stream are valid only after a flush or close, so it is
    // closed before text is read. The buffer then belongs to the test, which releases it with
    // free.
    std::fclose(stream);
    // Searching backwards from position 0 matches at the start alone, so the size row can stop
    // before its numbers.
    EXPECT_EQ(std::string(text, size).rfind(p.want, 0), 0u) << text;
    std::free(text);
    // With no logger passed, nothing may reach the captured log.
    EXPECT_EQ(fixtures::Identified(cap), 0u);
  }
}

TEST(NgramOpen, ClosingNullIsHarmless) { lmclng(nullptr); }

}  // namespace ngram_file_open_test

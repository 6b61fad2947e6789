/*
 * Checks how SharedFileImage maps a file into memory, wraps a block the caller owns, and reports
 * failure through a text instead of an address. Every image that maps a file adds its length to a
 * current total, which its destructor lowers again, and may raise a high-water mark that stays up.
 * Both totals belong to the whole process, so the tests compare against values read beforehand.
 * Inner blocks end an image's life early so that the totals can be read after its destructor.
 */
#include "foundation/shared_file_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "fixtures/temp_dir.h"

namespace {

// Byte i is 7i + 3 cut to eight bits: 3, 10, 17 and so on, repeating every 256 bytes. Because 7 is
// odd, data shifted by 1 to 255 bytes differs in every byte.
std::string PatternBytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

class SharedFileImageTest : public ::testing::Test {
 protected:
  std::string Make(const char* name, size_t n) {
    std::string p = dir_.file(name);
    EXPECT_TRUE(fixtures::WriteFile(p, PatternBytes(n)));
    return p;
  }
  fixtures::TempDir dir_;
};

TEST_F(SharedFileImageTest, MappingRaisesTotalsAndUnmappingLowersCurrentOnly) {
  std::string path = Make("f.bin", 10000);
  uint32_t before = SharedFileImage::CurrentUsage();
  uint32_t max_mapped;
  {
    SharedFileImage img(path.c_str(), false, 0, 0);
    ASSERT_EQ(img.failure, nullptr);
    EXPECT_NE(img.descriptor, -1);
    ASSERT_NE(img.address, nullptr);
    EXPECT_EQ(img.length, 10000u);
    EXPECT_EQ(std::memcmp(img.address, PatternBytes(10000).data(), 10000), 0);
    EXPECT_EQ(SharedFileImage::CurrentUsage(), before + 10000);
    // Only a lower bound can be checked, since images mapped earlier in the process may have left
    // the mark higher.
    EXPECT_GE(MaxSharedUsage, before + 10000);
    max_mapped = MaxSharedUsage;
  }
  EXPECT_EQ(SharedFileImage::CurrentUsage(), before);
  // Unmapping must leave the mark exactly where the mapping put it.
  EXPECT_EQ(MaxSharedUsage, max_mapped);
}

TEST_F(SharedFileImageTest, HighWaterMarkCoversImagesAliveTogether) {
  std::string a = Make("a.bin", 3000);
  std::string b = Make("b.bin", 5000);
  uint32_t before = SharedFileImage::CurrentUsage();
  {
    // Held by pointer so that the first image can go while the second lives: 3000 + 5000 gives
    // 8000, then 5000 once x is reset.
    auto x = std::make_unique<SharedFileImage>(a.c_str(), true);
    auto y = std::make_unique<SharedFileImage>(b.c_str(), false);
    EXPECT_EQ(SharedFileImage::CurrentUsage(), before + 8000);
    x.reset();
    EXPECT_EQ(SharedFileImage::CurrentUsage(), before + 5000);
  }
  EXPECT_EQ(SharedFileImage::CurrentUsage(), before);
  EXPECT_GE(MaxSharedUsage, before + 8000);
}

TEST_F(SharedFileImageTest, FailuresReportTextAndLeaveTotalsAlone) {
  std::string empty = Make("empty.bin", 0);
  std::string small = Make("small.bin", 100);
  std::string missing = dir_.file("missing");
  std::string fifo = dir_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // Offsets of one page and minus one page are aligned, so those two cases fail for their position
  // and not for alignment; the 100-byte file ends well before the first page boundary.
  long page = sysconf(_SC_PAGESIZE);
  struct Case {
    const char* what;
    const char* path;
    int offset;
    const char* failure;
  };
  const Case cases[] = {
      {"missing file", missing.c_str(), 0, "open failed"},
      {"null path", nullptr, 0, "open failed"},
      {"empty file", empty.c_str(), 0, "mmap failed"},
      {"directory", dir_.path().c_str(), 0, "not a regular file"},
      // Refused at once: an open would wait for a writer.
      {"FIFO", fifo.c_str(), 0, "not a regular file"},
      {"offset not on a page", small.c_str(), 1, "mmap failed"},
      {"offset past the end", small.c_str(), static_cast<int>(page), "mmap failed"},
      {"negative offset", small.c_str(), -static_cast<int>(page), "mmap failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Read afresh for each case, so that a total changed by one failure is reported under that
    // case and not under the ones after it.
    uint32_t cur = SharedFileImage::CurrentUsage();
    uint32_t max = MaxSharedUsage;
    {
      SharedFileImage img(c.path, false, c.offset, 0);
      EXPECT_EQ(img.descriptor, -1);
      EXPECT_EQ(img.address, nullptr);
      ASSERT_NE(img.failure, nullptr);
      EXPECT_STREQ(img.failure, c.failure);
      EXPECT_EQ(SharedFileImage::CurrentUsage(), cur);
    }
    // Checked again after the destructor: an image that failed added nothing, so it must subtract
    // nothing either.
    EXPECT_EQ(SharedFileImage::CurrentUsage(), cur);
    EXPECT_EQ(MaxSharedUsage, max);
  }
}

// A file a client names is mapped only when it is a regular file within
// the bound; opening a FIFO must not wait for a writer.
TEST_F(SharedFileImageTest, ClientFilesAreRegularFilesWithinTheBound) {
  std::string plain = Make("plain.bin", 100);
  std::string link = dir_.file("link.bin");
  ASSERT_EQ(::symlink(plain.c_str(), link.c_str()), 0);
  std::string fifo = dir_.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string path;
    // The largest accepted length, inclusive: a 100-byte file passes with 100 and is too large
    // with 99. The remaining cases use 1000, so size cannot be the reason they are refused.
    uint64_t bound;
    const char* failure;
  };
  const Case cases[] = {
      {"regular file at the bound", plain, 100, nullptr},
      {"one byte over the bound", plain, 99, "file too large"},
      {"link to a regular file", link, 1000, "open failed"},
      {"FIFO", fifo, 1000, "not a regular file"},
      {"directory", dir_.path(), 1000, "not a regular file"},
      {"missing", dir_.file("missing"), 1000, "open failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t cur = SharedFileImage::CurrentUsage();
    {
      SharedFileImage img(c.path.c_str(), ClientFileBound{c.bound});
      if (c.failure == nullptr) {
        ASSERT_EQ(img.failure, nullptr);
        EXPECT_EQ(img.length, 100u);
        EXPECT_EQ(std::memcmp(img.address, PatternBytes(100).data(), 100), 0);
      } else {
        ASSERT_NE(img.failure, nullptr);
        EXPECT_STREQ(img.failure, c.failure);
        EXPECT_EQ(img.address, nullptr);
        EXPECT_EQ(img.descriptor, -1);
      }
    }
    EXPECT_EQ(SharedFileImage::CurrentUsage(), cur);
  }
}

TEST_F(SharedFileImageTest, PageAlignedOffsetMapsTheTail) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // The file is one page plus 300 bytes, so mapping from the second page leaves a length of 300,
  // and only those 300 bytes count towards the total.
  std::string path = Make("two.bin", page + 300);
  uint32_t before = SharedFileImage::CurrentUsage();
  SharedFileImage img(path.c_str(), false, static_cast<int>(page), 0);
  ASSERT_EQ(img.failure, nullptr);
  EXPECT_EQ(img.length, 300u);
  EXPECT_EQ(std::memcmp(img.address, PatternBytes(page + 300).data() + page, 300), 0);
  EXPECT_EQ(SharedFileImage::CurrentUsage(), before + 300);
}

TEST_F(SharedFileImageTest, WrappedBlockIsNeitherCountedNorReleased) {
  // The block stays owned by this pointer. If the image released it too, it would be freed twice,
  // and the reads after the inner block would touch freed memory.
  auto block = std::make_unique<unsigned char[]>(64);
  std::memset(block.get(), 0xA5, 64);
  uint32_t cur = SharedFileImage::CurrentUsage();
  uint32_t max = MaxSharedUsage;
  {
    SharedFileImage img(64, block.get());
    EXPECT_EQ(img.length, 64u);
    EXPECT_EQ(img.address, block.get());
    EXPECT_EQ(img.descriptor, -1);
    EXPECT_EQ(img.failure, nullptr);
    EXPECT_EQ(SharedFileImage::CurrentUsage(), cur);
  }
  EXPECT_EQ(SharedFileImage::CurrentUsage(), cur);
  EXPECT_EQ(MaxSharedUsage, max);
  // The block must still be readable and unchanged once the image is gone.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0xA5);
}

}  // namespace

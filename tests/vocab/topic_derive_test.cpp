#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "foundation/message_ids.h"
#include "foundation/resolve.h"
#include "match/fm_item.h"
#include "match/fm_item_layout.h"
#include "topic_fixture.h"
#include "vocab/file_class.h"

// Deriving a topic against its base: the word map and the tree of the
// pronunciations the base lacks, and the writer of the derived files.
namespace topic_derive_test {

using fixtures::Count;
using fixtures::Dump;
using fixtures::LogCapture;

std::vector<int32_t> Words32(const std::string& bytes) {
  std::vector<int32_t> out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + 4 * i;
    out[i] = static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
  }
  return out;
}

using Derivation = topic_fixture::TopicSession;

TEST_F(Derivation, WritesTheWordMapAndTheTreeOfWhatTheBaseLacks) {
  AddTopic("sports");
  LogCapture cap;
  ASSERT_EQ(SetTopics("sports"), 0) << Dump(cap);

  // Base words <silence> and bad, cab map; "a" has other flags, dab no match.
  const std::string map = fixtures::ReadFile(Derived("sports", "w2w"));
  EXPECT_EQ(map.size(), 4u * static_cast<std::size_t>(base_->Total_Words()));
  EXPECT_EQ(Words32(map), (std::vector<int32_t>{0, 1, 0, 3, 4, 0}));

  const std::string tree = fixtures::ReadFile(Derived("sports", "fmc"));
  const std::vector<int32_t> words = Words32(tree);
  ASSERT_GE(words.size(), 7u);
  const int32_t nodes = words[1];
  EXPECT_EQ(tree.size(), 28u + 4u * static_cast<std::size_t>(nodes));
  EXPECT_EQ(words[0], fixtures::toy_topic::kLexemes);
  EXPECT_EQ(words[5], 0);
  EXPECT_EQ(words[6], 4);
  // Same phones as the base word's: out. One phone or the length differs,
  // other flags, or a new word: in.
  std::set<int32_t> leaves;
  for (int32_t p = 0; p < nodes; ++p)
    if (fm_layout::IsLeaf(words[7 + static_cast<std::size_t>(p)])) leaves.insert(fm_layout::Lexeme(words[7 + static_cast<std::size_t>(p)]));
  EXPECT_EQ(leaves, (std::set<int32_t>{2, 4, 5, 6}));

  // The tree reads back as an FM Tree file and names the derived files.
  FM_Item item(0, "check");
  EXPECT_EQ(item.ReadImage(reinterpret_cast<const unsigned char*>(tree.data()), tree.size()), FM_Item::kReady);
  Stanza vid;
  ASSERT_EQ(vid.open(Derived("sports", "vid").c_str(), kStanzaReadOnly), 0);
  EXPECT_STREQ(vid.Get("Vocabulary", "FM-Control"), "toybase.fmc");
  EXPECT_STREQ(vid.Get("Vocabulary", "Word-To-Word"), "toybase.w2w");
  // The session's own cloud is back.
  EXPECT_EQ(scope_.session.getBaseformCloud(), cloud_.get());
}

TEST(FileClass, RecordsTheNameAndReturnsOffsets) {
  fixtures::TempDir dir;
  const std::string path = dir.path() + "/new.vid";
  Resolve vid("new vid", 2, 0);
  ASSERT_EQ(vid.open(path.c_str(), kStanzaReadWrite | kStanzaCreate), 0);
  {
    fileClass file("FM-Control", "a long base version text", "fmc", &vid);
    EXPECT_STREQ(file.name(), "a long base version text.fmc");
    const char bytes[] = "abcdefgh";
    EXPECT_EQ(file.put(bytes, 4), 0);
    EXPECT_EQ(file.put(bytes + 4, 4), 4);
    EXPECT_EQ(file.close(), 0);
  }
  vid.close();
  EXPECT_EQ(fixtures::ReadFile(dir.path() + "/a long base version text.fmc"), "abcdefgh");
  Stanza check;
  ASSERT_EQ(check.open(path.c_str(), kStanzaReadOnly), 0);
  EXPECT_STREQ(check.Get("Vocabulary", "FM-Control"), "a long base version text.fmc");
}

TEST(FileClass, FileThatDidNotOpenFailsEveryPut) {
  fixtures::TempDir dir;
  const std::string path = dir.path() + "/new.vid";
  ASSERT_EQ(::mkdir((dir.path() + "/v.w2w").c_str(), 0775), 0);
  Resolve vid("new vid", 2, 0);
  ASSERT_EQ(vid.open(path.c_str(), kStanzaReadWrite | kStanzaCreate), 0);
  LogCapture cap;
  fileClass file("Word-To-Word", "v", "w2w", &vid);
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(Count(cap, KDZAE0004W), 1) << Dump(cap);
  const int32_t word = 7;
  EXPECT_EQ(file.put(&word, 4), -1);
  EXPECT_EQ(file.put(&word, 0), -1);
}

}  // namespace topic_derive_test

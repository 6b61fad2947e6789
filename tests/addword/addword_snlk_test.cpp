#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "addword_rig.h"
#include "addword_snlk.h"
#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"

namespace addword_snlk_test {

using addword_rig::Rig;
using addword_snlk::BinDirectory;

class Soundslike : public ::testing::Test {
 protected:
  // Installs library as SPCH_BIN's libyqsnlk.so (none when empty).
  void Install(const char* library) {
    std::filesystem::create_directories(bin_.path);
    if (library != nullptr)
      std::filesystem::copy_file(library, bin_.path + "/" + kYqSnlkLibrary,
                                 std::filesystem::copy_options::overwrite_existing);
  }
  int Initialize(int flags) {
    rig_.options.allow_auto_addword = flags;
    const int rc = rig_.Initialize();
    b_ = rig_.builder.get();
    return rc;
  }

  Rig rig_;
  BinDirectory bin_{rig_.dir.path() + "/bin"};
  AWP_Class* b_ = nullptr;
};

// 16 without 8: the library is loaded and opened but not used until
// switched on.
TEST_F(Soundslike, SettableWithoutUse) {
  Install(YQSNLK_PATH);
  ASSERT_EQ(Initialize(16), 0);
  EXPECT_EQ(b_->snlk_loaded, 1);
  EXPECT_EQ(b_->snlk_opened, 1);
  EXPECT_NE(b_->snlk_handle, nullptr);
  EXPECT_EQ(b_->snlk_use, 0);
  EXPECT_EQ(b_->GenerateSoundslike("bac"), 0);
  EXPECT_EQ(b_->SetYqsnlkState(8), 8);
  // The project's library answers nothing.
  EXPECT_EQ(b_->GenerateSoundslike("bac"), 0);
  EXPECT_EQ(b_->snlk_count, 0);
}

TEST_F(Soundslike, UsedButNotSettable) {
  Install(YQSNLK_PATH);
  ASSERT_EQ(Initialize(8), 0);
  EXPECT_EQ(b_->snlk_use, 8);
  EXPECT_EQ(b_->SetYqsnlkState(0), 8);
}

// A library without "YqSnlkClose" is unloaded again; the builder works on.
TEST_F(Soundslike, MissingEntryPoint) {
  Install(YQSNLK_NO_CLOSE_PATH);
  fixtures::LogCapture cap;
  ASSERT_EQ(Initialize(8), 0);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0111E), 1);
  EXPECT_EQ(b_->snlk_missing, 1);
  EXPECT_EQ(b_->snlk_loaded, 0);
  EXPECT_EQ(b_->snlk_library, nullptr);
  EXPECT_EQ(b_->snlk_use, 0);
  EXPECT_EQ(b_->LoadYqsnlkDLL(kYqSnlkLibrary), AWP_Class::kMissingEntryPoint);
  EXPECT_EQ(b_->loaded, 1);
}

TEST_F(Soundslike, MissingLibrary) {
  Install(nullptr);
  fixtures::LogCapture cap;
  ASSERT_EQ(Initialize(8), 0);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0249W), 1);
  EXPECT_EQ(b_->snlk_use, 0);
  EXPECT_EQ(b_->snlk_loaded, 0);
}

// The library's path: SPCH_BIN and one "/" before a relative name, an
// absolute name unchanged.
TEST_F(Soundslike, LibraryPath) {
  ASSERT_EQ(Initialize(1), 0);
  struct Row {
    const char* bin;
    const char* name;
    const char* path;
  } rows[] = {{"/no/such/bin", "libyqsnlk.so", "/no/such/bin/libyqsnlk.so"},
              {"/no/such/bin/", "libyqsnlk.so", "/no/such/bin/libyqsnlk.so"},
              {"/no/such/bin", "/elsewhere/lib.so", "/elsewhere/lib.so"}};
  for (const Row& r : rows) {
    BinDirectory bin(r.bin);
    fixtures::LogCapture cap;
    EXPECT_EQ(b_->LoadYqsnlkDLL(r.name), -1);
    const auto messages = fixtures::Messages(cap, KDZAE0249W);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(std::string("'") + r.path + "'"), std::string::npos) << messages[0];
  }
  EXPECT_EQ(b_->LoadYqsnlkDLL(YQSNLK_PATH), 0);
}

// Answers are copied out: at most 32, each cut to 80 characters. The
// library is closed with the builder.
TEST_F(Soundslike, AnswersAndClosing) {
  Install(YQSNLK_FIXED_PATH);
  // Holding the library keeps its counts past the builder.
  void* held = dlopen((bin_.path + "/" + kYqSnlkLibrary).c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(held, nullptr);
  auto counts = reinterpret_cast<void (*)(int32_t*, int32_t*)>(dlsym(held, "YqSnlkTestCounts"));
  ASSERT_NE(counts, nullptr);
  ASSERT_EQ(Initialize(8), 0);
  ASSERT_EQ(b_->GenerateSoundslike("bac"), 2);
  EXPECT_STREQ(b_->soundslike_texts[0].data(), "kyu");
  EXPECT_STREQ(b_->soundslike_texts[1].data(), "cue");
  EXPECT_EQ(b_->soundslike_scores[0], 5);
  EXPECT_EQ(b_->soundslike_scores[1], 3);
  ASSERT_EQ(b_->GenerateSoundslike("many"), AWP_Class::kSoundslikeTexts);
  EXPECT_EQ(std::string(b_->soundslike_texts[0].data()), std::string(80, 'k'));
  EXPECT_STREQ(b_->soundslike_texts[31].data(), "ka");
  int32_t opens = 0, closes = 0;
  counts(&opens, &closes);
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(closes, 0);
  rig_.builder.reset();
  counts(&opens, &closes);
  EXPECT_EQ(closes, 1);
  dlclose(held);
}

}  // namespace addword_snlk_test

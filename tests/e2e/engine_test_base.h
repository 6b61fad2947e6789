#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures/engine_runner.h"
#include "fixtures/temp_dir.h"
#include "fixtures/tq_test_client.h"

// One engine per test, in its own run tree, on its own dynamic port.
class EngineTest : public ::testing::Test {
 protected:
  static constexpr int kReplyMs = 5000;
  static constexpr int kSilenceMs = 300;

  void StartEngine(const fixtures::EngineSetup& setup = {}) {
    std::string why;
    ASSERT_TRUE(engine_.Start(setup, &why)) << why << "\n"
                                            << fixtures::ReadFile(engine_.stderr_file());
  }

  fixtures::AttachRequestFields Fields(int appid) const {
    fixtures::AttachRequestFields f;
    f.appid = appid;
    f.services = services_;
    return f;
  }

  // A connected and attached client; null (with a failure) otherwise.
  std::unique_ptr<fixtures::TqTestClient> Attached(int appid) {
    auto c = std::make_unique<fixtures::TqTestClient>();
    fixtures::RouterAnswer answer;
    EXPECT_TRUE(c->Connect(engine_.port()));
    EXPECT_TRUE(c->Attach(Fields(appid), &answer, kReplyMs));
    EXPECT_EQ(answer.code, 'Y');
    return c;
  }

  fixtures::EngineRunner engine_{KELMOND_PATH};
  // What Fields asks for.
  uint32_t services_ = 0x203;
};

#include <string>

#include "engine_test_base.h"

namespace decoder_start_e2e_test {

class DecoderStart : public EngineTest {};

// The position of needle in text at or after from, or npos.
std::size_t After(const std::string& text, const std::string& needle, std::size_t from) {
  return from == std::string::npos ? std::string::npos : text.find(needle, from);
}

TEST_F(DecoderStart, BannerIsTracedAndClientsLeaveTheDecoder) {
  StartEngine();
  ASSERT_TRUE(engine_.WaitForLog("Decoder - Starting")) << engine_.LogText();

  // The four banner lines follow the header in order (the engine traces at
  // the ENG level from its start).
  const std::string log = engine_.LogText();
  std::size_t at = log.find("Decoder - Starting");
  for (const char* line : {"    Built                    ", "    Name                     ",
                           "    Type                     PRODUCT 0",
                           "    Version                  kelmond decoder 1.0"}) {
    at = After(log, line, at);
    EXPECT_NE(at, std::string::npos) << line << "\n" << log;
  }

  // A leaving client is dropped from the decoder's tables.
  {
    std::unique_ptr<LibraryClient> client = Attached(0x5a);
    ASSERT_NE(client, nullptr);
  }
  EXPECT_TRUE(engine_.WaitForLog("!MSG<-WS 0x")) << engine_.LogText();
  EXPECT_TRUE(engine_.WaitForLog("Closing a shared session")) << engine_.LogText();
}

}  // namespace decoder_start_e2e_test

/*
 * SelectStorageFormat picks the law, format name and block sizes for a sample rate. SPCH_PCMFMT is
 * asked first, then the Audio_Compress_PCM_law parameter of the session's resolver, then a default
 * that depends on the rate. If the encoder cannot be set up, the choice falls back to linear and a
 * warning is logged. The variable and the resolver are shared through the session and environment,
 * so they must be set before the call.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "foundation/message_ids.h"
#include "pap_files_fixture.h"

namespace files_format_test {

using files_test::PapFilesTest;

// block_in is the linear bytes gathered for one block and block_out the bytes stored for it.
// Mu-law halves them, 1024 to 512; ADPCM packs 2034 bytes, or 1017 samples, into 512; linear keeps
// them equal. Names are padded with spaces to eight characters.
struct FormatCase {
  const char* pcmfmt;      // SPCH_PCMFMT
  const char* parameters;  // resolver lines, null: no resolver
  int rate;
  int law;
  const char* name;
  int block_in;
  int block_out;
};

// Every row of the format table, and how the law is chosen.
const FormatCase kFormatCases[] = {
    {"MULAW", nullptr, 22050, 1, "PCM22U  ", 1024, 512},
    {"mulaw", nullptr, 8000, 1, "MULAW8  ", 512, 256},
    {"MuLaw", nullptr, 11025, 1, "PCM11U  ", 512, 256},
    {"adpcm", nullptr, 8000, 2, "ADPCM8  ", 1010, 256},
    {"ADPCM", nullptr, 22050, 2, "ADPCM22 ", 2034, 512},
    {"adpcm", nullptr, 16000, 2, "ADPCM11 ", 1010, 256},
    {"16bit", nullptr, 8000, 0, "PCM8    ", 256, 256},
    {"16BIT", nullptr, 22050, 0, "PCM22   ", 512, 512},
    {"16bit", nullptr, 11025, 0, "PCM11   ", 256, 256},
    // Defaults without variable or parameter.
    {"", nullptr, 8000, 1, "MULAW8  ", 512, 256},
    {"", nullptr, 22050, 2, "ADPCM22 ", 2034, 512},
    {"", nullptr, 11025, 2, "ADPCM11 ", 1010, 256},
    {"", "Other\t= 1\n", 8000, 1, "MULAW8  ", 512, 256},
    // The parameter when the variable names no law.
    {"", "Audio_Compress_PCM_law\t= 0\n", 22050, 0, "PCM22   ", 512, 512},
    {"wave", "Audio_Compress_PCM_law\t= 1\n", 22050, 1, "PCM22U  ", 1024, 512},
    {"", "Audio_Compress_PCM_law\t= 2\n", 8000, 2, "ADPCM8  ", 1010, 256},
    // The variable wins over the parameter.
    {"16bit", "Audio_Compress_PCM_law\t= 2\n", 8000, 0, "PCM8    ", 256, 256},
    // Laws the table does not know are stored linear.
    {"", "Audio_Compress_PCM_law\t= 3\n", 22050, 0, "PCM22   ", 512, 512},
    {"", "Audio_Compress_PCM_law\t= -1\n", 8000, 0, "PCM8    ", 256, 256},
};

TEST_F(PapFilesTest, StorageFormatFollowsVariableParameterAndRate) {
  for (const FormatCase& c : kFormatCases) {
    SCOPED_TRACE(std::string(c.pcmfmt) + " " + (c.parameters ? c.parameters : "-") + " " +
                 std::to_string(c.rate));
    sysvset(SPCH_PCMFMT, c.pcmfmt);
    // Each row sets or clears the resolver, otherwise a parameter from the row before would still
    // decide the law.
    if (c.parameters != nullptr)
      UseParameters(c.parameters);
    else
      session_.setResolve(nullptr);
    PAP_Direct d;
    d.SelectStorageFormat(c.rate);
    EXPECT_EQ(d.law, c.law);
    EXPECT_STREQ(d.format_name, c.name);
    EXPECT_EQ(d.block_in_bytes, c.block_in);
    EXPECT_EQ(d.block_out_bytes, c.block_out);
  }
}

TEST_F(PapFilesTest, StorageFormatWithoutSessionUsesDefaults) {
  // With no current session there is no resolver to ask, and SetUp left the variable empty, so the
  // rate alone decides: 8000 gives mu-law.
  server_test::CurrentSession none(nullptr);
  PAP_Direct d;
  d.SelectStorageFormat(8000);
  EXPECT_EQ(d.law, PAP_Direct::kLawMuLaw);
  EXPECT_STREQ(d.format_name, "MULAW8  ");
}

TEST_F(PapFilesTest, FailedEncoderSetUpFallsBackToLinear) {
  fixtures::TraceLevels levels;
  levels.Set(Logfile::ENG, 1);
  fixtures::LogCapture cap;
  // The fault stays in force until TearDown removes it, so both passes of the loop fail their
  // set-up.
  SetEncoderInitFault([](int) { return -1; });
  // At 22050 the empty value defaults to ADPCM, so the two passes cover both encoders.
  for (const char* pcmfmt : {"", "mulaw"}) {
    SCOPED_TRACE(pcmfmt);
    // Messages from the first pass would otherwise be counted in the second, where exactly one is
    // expected.
    cap.clear();
    sysvset(SPCH_PCMFMT, pcmfmt);
    PAP_Direct d;
    d.SelectStorageFormat(22050);
    EXPECT_EQ(d.law, PAP_Direct::kLawLinear);
    EXPECT_STREQ(d.format_name, "PCM22   ");
    EXPECT_EQ(d.block_in_bytes, 512);
    EXPECT_EQ(d.block_out_bytes, 512);
    EXPECT_EQ(fixtures::Count(cap, KDZAE0118W), 1);
    const auto messages = fixtures::Messages(cap, KDZAE0118W);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("return code -1"), std::string::npos) << messages[0];
    EXPECT_TRUE(fixtures::Traced(cap, "Initialization of audio compression failed, rc = -1"));
    EXPECT_TRUE(fixtures::Traced(cap, "Continuing with no audio compression."));
  }
}

TEST_F(PapFilesTest, WorkingEncoderReportsNothing) {
  fixtures::LogCapture cap;
  PAP_Direct d;
  d.SelectStorageFormat(22050);
  EXPECT_EQ(d.law, PAP_Direct::kLawAdpcm);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0118W), 0);
}

}  // namespace files_format_test

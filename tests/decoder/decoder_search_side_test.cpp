/*
 * Checks that DecoderSearchSide, once installed as the active search decoder, answers the
 * vocabulary table from the client table and passes time charges and the firmup mark on to the
 * decoder's globals. The tests change state through one side and read the effect on the other,
 * while SideScope sets up and undoes the shared tables.
 */
#include "decoder/decoder_search_side.h"

#include <gtest/gtest.h>

#include "decoder/dc_clients.h"
#include "decoder/dc_times.h"
#include "decoder/deco_parms.h"
#include "decoder/fake_decoder_env.h"
#include "vocab/dc_vocab_fixture.h"

namespace decoder_search_side_test {

// Installs the decoder's side over clean tables; puts the previous back.
class SideScope {
 public:
  SideScope() : prev_(InstallSearchDecoder(&side)) { Clients.Reset(); }
  ~SideScope() {
    // Cleared while side is still installed and the vocabulary table still exists, since members
    // are destroyed only after this body.
    Clients.Reset();
    InstallSearchDecoder(prev_);
  }
  SideScope(const SideScope&) = delete;
  SideScope& operator=(const SideScope&) = delete;

  decoder_fakes::FakeDecoderEnv env;
  dc_vocab_fixture::TableScope table;
  DecoderSearchSide side;

 private:
  // Declared last so that side is already constructed when its address is installed.
  SearchDecoder* prev_;
};

TEST(DecoderSearchSide, VocabularyTableSeesTheClientTable) {
  SideScope s;
  ASSERT_EQ(&ActiveSearchDecoder(), &s.side);
  dc_vocab_fixture::TestVocab* perm = s.table.Add("perm", DC_Vocab::kCommand | DC_Vocab::kPermanent, 0);
  ASSERT_NE(perm, nullptr);
  ASSERT_EQ(Clients.Add(1, 0x10), 0);
  ASSERT_EQ(Clients.Add(2, 0), 0);
  EXPECT_EQ(ActiveSearchDecoder().ClientInitialised(1), 0x10);
  EXPECT_EQ(ActiveSearchDecoder().ClientInitialised(2), 0);

  // Out of focus the permanent vocabulary's state is only saved.
  EXPECT_EQ(Vocab_List.SetState("perm", 1, 100), 0);
  EXPECT_EQ(perm->Is_Enabled(), 0);
  // Focusing restores it.
  ASSERT_EQ(Clients.Enable(1, 0), 0);
  EXPECT_GT(perm->Is_Enabled(), 0);
  EXPECT_EQ(ActiveSearchDecoder().ClientIsActive(1), 1);

  // A focused client's change goes to the vocabulary at once.
  EXPECT_EQ(Vocab_List.SetState("perm", 1, 0), 0);
  EXPECT_EQ(perm->Is_Enabled(), 0);

  // Two clients were added but only client 1 was enabled: the walk yields it once through above,
  // then 0 ends it.
  int above = -1;
  EXPECT_EQ(ActiveSearchDecoder().ClientsIterate(), 2);
  EXPECT_EQ(ActiveSearchDecoder().ClientsNext(&above), 1);
  EXPECT_EQ(above, 1);
  EXPECT_EQ(ActiveSearchDecoder().ClientsNext(&above), 0);
}

TEST(DecoderSearchSide, GlobalVocabulariesCountForTheirClient) {
  SideScope s;
  ASSERT_EQ(Clients.Add(3, 0), 0);
  ASSERT_NE(s.table.Add("g", DC_Vocab::kCommand | DC_Vocab::kGlobal, 3), nullptr);
  EXPECT_EQ(Vocab_List.SetState("g", 3, 100), 0);
  EXPECT_EQ(Clients.Globals(3), 1);
  EXPECT_EQ(Clients.Flags(3), DC_Clients::kHasGlobals);
  // Added but never enabled, so the answer is -1, against 1 for the focused client in the test
  // above.
  EXPECT_EQ(ActiveSearchDecoder().ClientIsActive(3), -1);
  EXPECT_EQ(Vocab_List.SetState("g", 3, 0), 0);
  EXPECT_EQ(Clients.Globals(3), 0);
}

TEST(DecoderSearchSide, ChargesAndFirmupMarkReachTheDecoder) {
  SideScope s;
  ActiveSearchDecoder().dc_timechrg(SearchDecoder::kFastMatch, 5);  // no tables yet: nothing
  Dc_Times times;
  times.SetTables(1);
  times.dc_times(1, 0);
  dc_timP = &times;
  ActiveSearchDecoder().dc_timechrg(SearchDecoder::kFastMatch, 5);
  // The global points at a local, so it must be cleared before times goes out of scope; the counts
  // are then read from times directly.
  dc_timP = nullptr;
  EXPECT_EQ(times.Current(0), dct::FM);
  EXPECT_EQ(times.UtteranceCount(0, dct::FM), 5);

  ActiveSearchDecoder().SetAfterFirmup(true);
  EXPECT_EQ(deco_parms.after_firmup, 1);
  EXPECT_TRUE(ActiveSearchDecoder().AfterFirmup());
  ActiveSearchDecoder().SetAfterFirmup(false);
  EXPECT_FALSE(ActiveSearchDecoder().AfterFirmup());
}

}  // namespace decoder_search_side_test

#include "kelmond/engine_install.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/pap_direct.h"
#include "decoder/dc_clients.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_front_end.h"
#include "foundation/seam.h"
#include "frontend/decoder_hook.h"
#include "frontend/rank_probabilities.h"
#include "handlers/handler_index.h"
#include "lm/lm_caller.h"
#include "lm/lm_list.h"
#include "lm/lmc_direct.h"
#include "protocol/msg_types.h"
#include "server/lm_cache_side.h"
#include "server/notify_groups.h"
#include "server/notify_side.h"
#include "server/focus.h"
#include "server/request_table.h"
#include "server/server_records.h"

namespace {

// The seams are process-wide: one test runs the installer once and checks
// what it left.
TEST(EngineInstall, FillsEverySeamWithTheRealSubsystem) {
  // Nothing answers in a subsystem's place before start-up: only the
  // vocabularies' table, an object of the engine, has filled the seams it
  // serves when it was made.
  const std::vector<std::string> before = Empty_Seams();
  EXPECT_EQ(before.size() + 2, All_Seams().size());
  EXPECT_GE(before.size(), 17u);

  Install_Engine_Subsystems();
  Load_Request_Handlers();
  Install_Engine_Handlers();

  EXPECT_EQ(Empty_Engine_Seams(), "") << "kelmond would refuse to start";
  EXPECT_TRUE(Empty_Seams().empty());

  // The seams whose subsystems were once built but never installed.
  EXPECT_NE(dynamic_cast<DecoderFrontEndHook*>(&decoderHook()), nullptr);
  EXPECT_NE(dynamic_cast<SessionRankTables*>(&Rank_Probabilities()), nullptr);
  EXPECT_EQ(&ActiveLmImplicitSink(), static_cast<LmImplicitSink*>(&LM));
  EXPECT_EQ(&LMC_Side(), static_cast<LmCacheSide*>(&LMC_Dir));
  EXPECT_EQ(&Notify_Side(), &Notify_Groups_Side());

  // The front end's prompt-end frame is the decoder's.
  decoderHook().SetPromptEndFrame(DecoderHook::kPromptPlaying);
  EXPECT_EQ(deco_parms.prompt_end, DecoderHook::kPromptPlaying);
  decoderHook().SetPromptEndFrame(0);
  EXPECT_EQ(deco_parms.prompt_end, 0);

  // Every request of the handlers' index reaches its handler, and the
  // subsystems' internal messages theirs.
  int count = 0;
  const HandlerIndexEntry* index = Handler_Index(&count);
  for (int i = 0; i < count; ++i) {
    if (index[i].route != HandlerRoute::kRequestTable) continue;
    EXPECT_EQ(Find_Request_Handler(index[i].type), index[i].handler) << index[i].name;
  }
  for (int32_t type : {TQ_ALERT_MSG, TQ_PACE_PLAYBACK_MSG, TQ_START_ITERATION_MSG})
    EXPECT_NE(Find_Request_Handler(type), nullptr) << type;

  // The focus peers are a chain: each subsystem answers its part and passes
  // the rest on. Every part reaches the subsystem that answers it.
  FocusPeers& peers = Focus_Peers();
  // The audio side closes the files of the utterance it saves.
  PAP_Dir.label_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(PAP_Dir.label_fd, 0);
  peers.Stop_Audio_Saving();
  EXPECT_EQ(PAP_Dir.label_fd, -1) << "audio saving never reached the audio side";
  // The decoder focuses its client.
  constexpr int kClient = 0x77;
  ASSERT_EQ(Clients.Add(kClient, 0), 0);
  peers.Enable_Session(kClient, 0);
  EXPECT_NE(Clients.Flags(kClient) & DC_Clients::kFocused, 0);
  peers.Enable_Session(kClient, kDecoderDisabled);
  EXPECT_EQ(Clients.Flags(kClient) & DC_Clients::kFocused, 0);
  Clients.Drop(kClient);
  // The handlers learn whose exclusive vocabularies hold.
  wsi_parms.exclusive_vocabularies = 0;
  peers.Notify_Exclusive_Vocabs(kClient, 1);
  EXPECT_NE(wsi_parms.exclusive_vocabularies, 0);
  peers.Notify_Exclusive_Vocabs(0, 0);
  EXPECT_EQ(wsi_parms.exclusive_vocabularies, 0);
}

}  // namespace

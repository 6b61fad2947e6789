// The enrollment handlers over a user tree in a temporary directory, served
// to an attached client on a local socket whose replies are drained between
// iterations.
// Targets:
//   Init_Enrollment, a first initialisation (user, enrollment, task and a
//   four-sentence script; the decoder and audio openings are recording
//   stand-ins, their own cost is dc_initialize_bench's and the audio
//   road's)                                                        <= 20 ms
//   Query_Scripts over 100 scripts, each with a status record in the
//   enrollment file                                                <= 10 ms
//   Terminate_Enrollment with option 2 to its reply, the training
//   program starting at once (a shell script of SPCH_BIN that exits)
//                                                                  <= 50 ms
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "enr_test_util.h"
#include "handlers/session_objects.h"
#include "handlers/wsc_enr.h"
#include "protocol/db_msgs.h"
#include "protocol/msg_types.h"
#include "protocol/script_msgs.h"
#include "server/server_records.h"
#include "server/session_pool.h"
#include "userdata/enrollid.h"

namespace {

constexpr int kAppid = 0x91;
constexpr int kScripts = 100;

// Forgets the sessions an iteration pooled, with their objects.
void ForgetSessionsFrom(int32_t first) {
  for (int32_t i = sessionPile.count() - 1; i >= first; --i) {
    Session* s = sessionPile.getSession(i);
    Destroy_Session_Objects(s);
    sessionPile.forgetSession(s);
  }
}

void BM_InitEnrollment(benchmark::State& state) {
  enr_test::EnrollWorld world;
  const int n = world.Attach(kAppid);
  const int32_t pooled = sessionPile.count();
  handler_test::Request q = enr_test::InitRequest(kAppid, {});
  for (auto _ : state) {
    world.r.w.Send(n);
    if (Init_Enrollment(q.get()) != 0) {
      state.SkipWithError("Init_Enrollment failed");
      break;
    }
    state.PauseTiming();
    world.r.w.Replies(n);
    world.r.w.log.clear();
    world.r.back.calls.clear();
    wsi_status.init_state = 0;
    world.r.w.Record(n).session_kind = kStateAttached;
    Set_Open_Session(&world.r.w.Record(n), kSessionNone);
    world.r.w.Record(n).connection->setSessionState(nullptr);
    ForgetSessionsFrom(pooled);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_InitEnrollment)->Unit(benchmark::kMillisecond);

void BM_QueryScripts(benchmark::State& state) {
  enr_test::EnrollWorld world;
  fixtures::StanzaLines status = {{"Enroll", "Language", "en_US"}};
  for (int i = 1; i < kScripts; ++i) {
    const std::string name = "s" + std::to_string(i);
    if (!world.AddScript(name, {})) {
      state.SkipWithError("script not written");
      return;
    }
    status.push_back({"script." + name, "Enrollment", "Recording"});
    status.push_back({"script." + name, "Processed", "1"});
    status.push_back({"script." + name, "Percent", "25"});
    status.push_back({"script." + name, "Recorded", "2"});
  }
  if (!world.r.w.tree.AddEnrollment("alice", "ea", status)) {
    state.SkipWithError("enrollment not written");
    return;
  }
  const int n = world.Attach(kAppid);
  handler_test::Request q(TQ_QUERY_SCRIPTS, kAppid, 1);
  q.Text(tq_query_scripts_msg::kUserId, "alice")
      .Text(tq_query_scripts_msg::kEnrollId, "ea")
      .Text(tq_query_scripts_msg::kTask, "");
  int listed = 0;
  for (auto _ : state) {
    world.r.w.Send(n);
    Query_Scripts(q.get());
    state.PauseTiming();
    SpchMsgPtr reply = world.r.w.OneReply(n);
    int count = 0;
    const char* const* names = nullptr;
    if (reply == nullptr || reply->rc() != 0 || TqGetScripts(reply.get(), &count, &names) != 0) {
      state.SkipWithError("no list");
      break;
    }
    listed = count;
    world.r.w.log.clear();
    state.ResumeTiming();
  }
  state.counters["scripts"] = listed;
}
BENCHMARK(BM_QueryScripts)->Unit(benchmark::kMillisecond);

void BM_TerminateEnrollment(benchmark::State& state) {
  enr_test::EnrollWorld world;
  const std::string bin = world.r.w.tree.base() + "/bin";
  std::filesystem::create_directories(bin);
  {
    std::ofstream program(bin + "/train");
    program << "#!/bin/sh\nexit 0\n";
  }
  if (::chmod((bin + "/train").c_str(), 0755) != 0) {
    state.SkipWithError("no program");
    return;
  }
  const int n = world.Enrolled(kAppid);
  if (n < 0) {
    state.SkipWithError("no enrollment");
    return;
  }
  const int32_t saved_training = wsi_parms.training;
  const uint32_t saved_services = wsi_parms.active_services;
  handler_test::Request q(TQ_TERMINATE_ENROLLMENT, kAppid, 1);
  q.U32(tq_terminate_msg::kOptions, 2);
  for (auto _ : state) {
    world.r.w.Send(n);
    Terminate_Enrollment(q.get());
    state.PauseTiming();
    SpchMsgPtr reply = world.r.w.OneReply(n);
    if (wsi_parms.training_pid > 0) ::waitpid(wsi_parms.training_pid, nullptr, 0);
    wsi_parms.training_pid = 0;
    if (reply == nullptr || reply->rc() != 0) {
      state.SkipWithError("not started");
      break;
    }
    Enrollid().Set_Status("alice", "ea", Enrollid::kRecording, "Status");
    world.r.w.Record(n).session_kind = kStateEnrollment;
    world.r.w.log.clear();
    state.ResumeTiming();
  }
  wsi_parms.training = saved_training;
  wsi_parms.active_services = saved_services;
}
BENCHMARK(BM_TerminateEnrollment)->Unit(benchmark::kMillisecond);

}  // namespace

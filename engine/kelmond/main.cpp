// The engine program: start-up in a fixed order, the dispatch loop, and an
// orderly shutdown when the loop ends.

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "foundation/catcher.h"
#include "foundation/codepage.h"
#include "foundation/log_report.h"
#include "foundation/morvind.h"
#include "foundation/stanza.h"
#include "foundation/sysvars.h"
#include "handlers/archive_path.h"
#include "handlers/temp_archive.h"
#include "kelmond/engine_install.h"
#include "protocol/conn_table.h"
#include "server/audio_side.h"
#include "server/decoder_side.h"
#include "server/autostart.h"
#include "server/log_upkeep.h"
#include "server/mailman_children.h"
#include "server/server_config.h"
#include "server/server_records.h"
#include "server/server_utils.h"
#include "server/session.h"
#include "server/wsi.h"
#include "server/wsi_shutdown.h"
#include "server/wsi_startup.h"
#include "userdata/lock_sweep.h"
#include "userdata/locks.h"
#include "userdata/users_root_lock.h"
#include "userdata/users_root_sweep.h"

namespace {

constexpr int kStartupFailed = 255;
constexpr char kLogFile[] = "engine.log";
constexpr char kLogIdentity[] = "kelmond";
constexpr char kLogComponent[] = "ASR";

// The object every call-trace step is made on, and the signal catcher; both
// exist before main runs.
Morvind System;
Catcher Handler;

// Texts the process keeps for its whole life.
std::string g_run_directory;
// The users root's lock (userdata/users_root_lock.h), held until exit.
int g_users_root_fd = -1;

// Start-up failures before the log exists go to the starter's stderr.
int FailEarly(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  return kStartupFailed;
}

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

void Banner(const char* program, const EngineArgs& args) {
  if (!LoggerP->Enabled(Logfile::ENG, 1)) return;
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::ENG);
  LoggerP->Header("Engine Starting");
  LoggerP->Log("    %-24s %s\n", "Module", program);
  if (!args.run_directory.empty()) LoggerP->Log("    %-24s %s\n", "", args.run_directory.c_str());
  if (!args.config_file.empty()) LoggerP->Log("    %-24s %s\n", "", args.config_file.c_str());
  LoggerP->Log("\n");
  LoggerP->Unlock();
}

void Step(const char* text) { KEL_TRACE(Logfile::ENG, 3, "%s", text); }

constexpr int kUsageError = 2;
constexpr char kUsage[] =
    "usage: kelmond [RUN_DIRECTORY [CONFIGURATION]] [SPCH_PORT=PORT | SPCH_AUTOSTART_PORT=PORT]\n"
    "  Starts the speech-recognition engine in the foreground on RUN_DIRECTORY (made\n"
    "  when missing; default: SPCH_RUN from the environment or the configuration's\n"
    "  \"Variables\" stanza) with CONFIGURATION (default: engine.cfg beside the program).\n"
    "  SPCH_PORT=PORT: listen on that port. SPCH_AUTOSTART_PORT=PORT: listen on a port\n"
    "  the system chooses and report it to the starter listening on PORT (kelmond_start).\n"
    "  A name that begins with \"-\" is written \"./-name\". --help: this text.\n";

}  // namespace

int main(int argc, char** argv) {
  const char* program = argc > 0 && argv[0] ? argv[0] : "kelmond";
  int option = 0;
  switch (Check_Engine_Options(argc, argv, &option)) {
    case EngineOptions::kHelp:
      std::fputs(kUsage, stdout);
      return 0;
    case EngineOptions::kUnknown:
      std::fprintf(stderr, "kelmond: unknown option '%s'\n%s", argv[option], kUsage);
      return kUsageError;
    case EngineOptions::kNone:
      break;
  }

  auto global_session = std::make_unique<Session>();
  setSessionState(global_session.get());
  zv_set_cp(0);

  EngineArgs args = Parse_Engine_Args(argc, argv);
  std::string config_path = Configuration_Path(program, args.config_file, CurrentDirectory());
  if (const std::string problem = Configuration_Problem(config_path, !args.config_file.empty());
      !problem.empty()) {
    // With no arguments at all the usage says what to pass.
    if (argc <= 1) {
      std::fprintf(stderr, "%s%s", problem.c_str(), kUsage);
      return kUsageError;
    }
    return FailEarly(problem);
  }
  setenv("SPCH_CFG", config_path.c_str(), 1);

  auto config = std::make_unique<Stanza>();
  config->open(config_path.c_str(), kStanzaReadOnly);
  sysvars(*config);

  if (!args.run_directory.empty()) sysvset(SPCH_RUN, args.run_directory.c_str());
  if (*sysvget(SPCH_RUN) == '\0') return FailEarly("kelmond: no run directory (SPCH_RUN)\n");
  g_run_directory = sysvget(SPCH_RUN);
  chdirsep(g_run_directory.data());
  wsi_parms.run_directory = g_run_directory.c_str();

  std::string failure;
  if (Make_Run_Directory(g_run_directory.c_str(), sysvget(SPCH_RW), &failure) != 0)
    return FailEarly(failure);
  if (chdir(g_run_directory.c_str()) != 0)
    return FailEarly("kelmond: cannot enter run directory " + g_run_directory + "\n");
  // Publish and compare the directory's one absolute name, so that clients
  // naming it relatively or through a link find this engine.
  if (char here[PATH_MAX]; getcwd(here, sizeof here) != nullptr) g_run_directory = here;
  // Files kept in the run directory (the lock log, error.log) are named
  // from SPCH_RUN: a relative name would now point below the directory.
  sysvset(SPCH_RUN, g_run_directory.c_str());
  // Traced utterances keep their files there; without it every traced
  // recording would fail to start.
  Make_Log_Directory(sysvget(SPCH_LOG));
  wsi_parms.run_directory = g_run_directory.c_str();

  wsi_parms.listening_port = args.listening_port;
  wsi_parms.autostart_port = args.autostart_port;
  wsi_parms.autostart_segment = nullptr;
  wsi_parms.autostart_segment_id = -1;
  AutostartOwner running;
  if (int rc = Create_Autostart_Seg(&running); rc == kAutostartInUse) {
    // Checked before the log opens: the running engine's log stays whole.
    std::string port = running.port > 0 ? "port " + std::to_string(running.port)
                                        : std::string("no port published yet");
    const std::string& where =
        running.run_directory.empty() ? g_run_directory : running.run_directory;
    // One that has only just taken the directory has published nothing yet.
    const std::string pid =
        running.pid > 0 ? "pid " + std::to_string(running.pid) : std::string("just starting");
    return FailEarly("kelmond: an engine already runs in " + where + " (" + pid + ", " + port +
                     "); not starting\n");
  } else if (rc != 0) {
    return FailEarly("kelmond: cannot create the autostart segment in " + g_run_directory + "\n");
  }

  // Another engine on the same users root, from another run directory,
  // would lose this one's writes and this one its: refused, naming it.
  // Taken before anything below sweeps or writes the root; kept for life.
  if (const char* users = sysvget(SPCH_USERS); *users != '\0') {
    std::string holder;
    switch (userdata::Hold_Users_Root(users, &g_users_root_fd, &holder)) {
      case userdata::UsersRootHold::kHeld:
        break;
      case userdata::UsersRootHold::kTaken:
        Remove_Autostart_Seg();
        return FailEarly(std::string("kelmond: an engine already uses the users root ") + users +
                         " (" + holder + "); not starting\n");
      case userdata::UsersRootHold::kFailed:
        // Not there (yet): nothing to share; the requests say what is missing.
        std::fprintf(stderr, "kelmond: cannot lock the users root (%s); going on\n",
                     holder.c_str());
        break;
    }
  }

  Morvind::CurrentProgram(program);
  Catcher::Set_On_Signal(OnSignal);
  Install_Child_Watch();
  std::set_new_handler(OnNomemory);

  LogKeeping keeping = Read_Log_Keeping(*config);
  wsi_parms.backup_days = keeping.backup_days;
  wsi_parms.log_append = keeping.append ? 1 : 0;
  Delete_Backup_Logs(keeping.backup_days);
  LoggerP->Open(kLogFile, keeping.append ? "a" : "w", nullptr, sysvget(SPCH_BIN), kLogIdentity,
                kLogComponent);
  if (FILE* trace = Logfile::stream()) fcntl(fileno(trace), F_SETFD, FD_CLOEXEC);
  Banner(program, args);

  // Paths derived in place of a missing variable would point where no user
  // or language lies: such an engine would refuse every client in silence.
  if (const std::string missing = Missing_Variable(*config); !missing.empty()) {
    LogMessage(KDZAE0099W, "engine::main", "Required tag '%s' is missing in file '%s'.",
               missing.c_str(), AsFileName(config_path.c_str()));
    LoggerP->Flush();
    LoggerP->Close();
    Remove_Autostart_Seg();
    return FailEarly("kelmond: Required tag '" + missing + "' is missing in file '" + config_path +
                     "' (stanza \"Variables\").\n");
  }

  DeleteLocks();
  SweepStaleSessionLocks(sysvget(SPCH_USERS));
  // Holding the users root proves that no other engine lives on it: the
  // user locks there are a killed engine's, whatever run directory it ran
  // in (its lock log, which DeleteLocks reads, is in that directory).
  if (g_users_root_fd >= 0) SweepOrphanUserLocks(sysvget(SPCH_USERS));

  Step("    Starting WSI\n");
  wsi = new WSI(*config);
  // Archives a writer killed before its rename left behind.
  Remove_Temp_Archives(Archive_Directory());
  // Users a killed restore or removal left half done, and writers' temporaries.
  userdata::Sweep_Users_Root(sysvget(SPCH_USERS));
  Install_Engine_Subsystems();
  wsi->LoadHandlers();
  Install_Engine_Handlers();
  if (std::string empty = Empty_Engine_Seams(); !empty.empty()) {
    // A subsystem nobody installed would fail at its first use.
    Remove_Autostart_Seg();
    return FailEarly("kelmond: start-up installed nothing for:\n" + empty);
  }
  Step("    Starting PAP\n");
  PAP_Side().Initialize(*config);
  Step("    Starting DEC\n");
  DC_Side().Start(*config);
  deco = &DC_Side();
  config->close();

  Step("    Creating Mailbox\n");
  int status = 0;
  if (wsi->CreateMailbox() == 0) {
    Step("    Entering main event loop\n");
    wsi->DispatchMessages();
  } else {
    status = kStartupFailed;  // the loop cannot run without its sockets
  }

  Remove_Autostart_Seg();
  Step("    Deleting WSI\n");
  delete wsi;
  wsi = nullptr;
  Step("    Deleting PAP\n");
  PAP_Side().Terminate();
  Step("    Deleting DEC\n");
  deco = nullptr;
  DC_Side().Finish();
  sysvend();
  LogMessageNoRoutine(KDZAE0050I, "ASR Engine 0x%x is shutting down!", getpid());
  LoggerP->Flush();
  LoggerP->Close();
  if (wsi_parms.backup_days >= 1) Backup_Log_Files();
  setSessionState(nullptr);
  global_session.reset();
  config.reset();
  return status;
}

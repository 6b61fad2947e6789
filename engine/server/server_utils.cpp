#include "server/server_utils.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "foundation/codepage.h"
#include "foundation/file_list.h"
#include "foundation/morvind.h"
#include "server/clients.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/trainer_record.h"
#include "userdata/enrollid_hooks.h"

namespace {

uint32_t Saturate32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

bool Blank(char c) { return c == ' ' || c == '\t'; }

class ServerMonitor : public userdata::TrainingMonitor {
 public:
  bool TrainingInProgress() override { return wsi_parms.training != 0; }
  bool TrainingIsRunning(const char* user) override { return Training_Is_Running(user) == 1; }
  const char* SessionTask() override {
    if (wsi_status.init_state != kInitRecognition && wsi_status.init_state != kInitEnrollment)
      return nullptr;
    Session* s = Running_Session();
    const char* task = s ? s->getTaskId() : nullptr;
    return task && *task ? task : nullptr;
  }
};

}  // namespace

userdata::TrainingMonitor* Server_Training_Monitor() {
  static ServerMonitor monitor;
  return &monitor;
}

void Install_Training_Monitor() { userdata::SetTrainingMonitor(Server_Training_Monitor()); }

int Get_Directory_Size(const char* directory, uint32_t* total) {
  FileList list;
  if (!directory || list.Open(directory, FILELIST_FULL_PATHS, "*") != 0) return -1;
  uint64_t sum = 0;
  char* path = nullptr;
  while (list.Next(&path) == 0) {
    struct stat st;
    if (::stat(path, &st) == 0 && st.st_size > 0) sum += static_cast<uint64_t>(st.st_size);
  }
  *total = Saturate32(sum);
  return 0;
}

int Kill_File(const char* path) { return path ? ::unlink(path) : -1; }

int Training_Is_Running(const char*) {
  Morvind::Sequence(Trace, 3, "TrainingIsRunning");
  pid_t pid = wsi_parms.training_pid;
  if (pid <= 0) return 0;
  // One a killed engine started is no child to wait for.
  if (pid == Adopted_Trainer()) {
    if (Adopted_Trainer_Running()) return 1;
    wsi_parms.training_pid = 0;
    return 0;
  }
  int status = 0;
  pid_t r = ::waitpid(pid, &status, WNOHANG);
  if (r == 0) return 1;
  // Ended (now reaped) or not our child: forget it, so that a later child
  // that happens to get the same id is not taken for it.
  wsi_parms.training_pid = 0;
  Forget_Trainer();
  return 0;
}

void StripLower(char** text) {
  if (!text || !*text) return;
  char* p = *text;
  while (Blank(*p)) ++p;
  std::size_t n = std::strlen(p);
  while (n > 1 && Blank(p[n - 1])) p[--n] = '\0';
  zv_strlwr(p);
  *text = p;
}

uint32_t GetFreeDiskSpace(const char* path) {
  struct statvfs st;
  if (::statvfs(path ? path : ".", &st) != 0 && ::statvfs(".", &st) != 0) return 0;
  return Saturate32(static_cast<uint64_t>(st.f_frsize) * static_cast<uint64_t>(st.f_bfree));
}

void VerifyAudioSaving() {
  Session* s = sessionState();
  if (!s) return;
  const char* type = wsi_current.audio_type;
  if (std::strncmp(type, "cep", 3) == 0)
    s->setsave_audio(s->getsave_audio() & ~2);
  else if (std::strncmp(type, "fes", 3) == 0)
    s->setsave_audio(s->getsave_audio() & ~(2 | 8));
}

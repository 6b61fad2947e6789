#include "audio/pap_out.h"

#include <unistd.h>

int PAP_Out::Play_Range(const char*, const char*, const char*, int, int, int, int) { return -1; }
bool PAP_Out::SendDueReplies(int) { return false; }
int PAP_Out::Service_Playback(int*) { return 1; }
int PAP_Out::Stop_Playback(int*) { return 0; }
void PAP_Out::CloseFile() {
  if (fd >= 0) close(fd);
  fd = -1;
}

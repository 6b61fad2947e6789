#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "audio/pap_wave.h"

// What the end-to-end tests read of a recorded audio file's cue list.
namespace cue_records {

// Records of an audio file's cue list; -1 when it has none.
inline int CueRecords(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  PAP_Wave wave;
  int tail = 0;
  unsigned short align = 0;
  BlkInfo* head = nullptr;
  int n = -1;
  if (wave.Read_Header_Wave(fd, &tail, 1, &align, nullptr, nullptr, nullptr) >= 0 &&
      wave.Read_Tail_Wave(fd, tail, align, 220, &head) == 0) {
    n = 0;
    for (BlkInfo* r = head->next; r; r = r->next) ++n;
  }
  while (head) {
    BlkInfo* next = head->next;
    delete head;
    head = next;
  }
  ::close(fd);
  return n;
}

}  // namespace cue_records

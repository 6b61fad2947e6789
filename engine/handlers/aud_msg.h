#pragma once

#include "foundation/morvind.h"
#include "foundation/stanza.h"

// Maps a prompt name to its PCM file through a language's audio message
// index: one stanza per prompt, whose "pcm" tag names the file.
class AudMsg : public Morvind {
 public:
  static constexpr int kPathSize = 260;

  AudMsg();
  ~AudMsg() override = default;
  AudMsg(const AudMsg&) = delete;
  AudMsg& operator=(const AudMsg&) = delete;

  void Log(int) override {}
  void Display(int) {}

  // *path is this object's buffer, emptied first. 0 with the prompt's file
  // in it; -1 when the index does not read, has no such prompt or "pcm"
  // tag, or names a path that does not fit the buffer.
  int Get_PcmFile(const char* name, const char* index, char** path);

 private:
  Stanza index_;
  char path_[kPathSize] = {};
};

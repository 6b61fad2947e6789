#include "handlers/aud_msg.h"

#include <cstring>

AudMsg::AudMsg() : index_("Audio Message Mapper's Stanza File") {}

int AudMsg::Get_PcmFile(const char* name, const char* index, char** path) {
  path_[0] = '\0';
  if (path != nullptr) *path = path_;
  if (name == nullptr || index == nullptr) return -1;
  if (index_.open(index, kStanzaReadOnly) != 0) return -1;
  int rc = -1;
  const char* value = index_.Get(name, "pcm");
  // A value too long for the buffer is not found rather than cut short.
  if (value != nullptr && std::strlen(value) < sizeof(path_)) {
    std::strcpy(path_, value);
    rc = 0;
  }
  index_.close();
  return rc;
}

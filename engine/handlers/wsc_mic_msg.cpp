// Playing a stored prompt of a language.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "foundation/stored_file.h"
#include "handlers/aud_msg.h"
#include "handlers/handler_frame.h"
#include "handlers/wsc_mic.h"
#include "handlers/wsc_mic_util.h"
#include "protocol/field_readers.h"
#include "protocol/playback_msgs.h"
#include "protocol/return_codes.h"
#include "server/server_records.h"
#include "server/session.h"
#include "userdata/id_check.h"
#include "userdata/language.h"

namespace {

// A prompt name from the client never walks the file system: it is either
// found in the index or is a plain file name in the prompts directory.
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// A regular file that opens for reading (without waiting on a pipe).
bool Readable(const std::string& path) {
  const int fd = OpenStoredFile(path.c_str(), O_RDONLY, StoredLinks::kFollow);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

int Play_Message(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Play_Message");
  const char* name = nullptr;
  int language_count = 0;
  const char* const* languages = nullptr;
  frame.Read(TqGetMsgName(msg, &name));
  frame.Read(TqGetLanguages(msg, &language_count, &languages));
  int rc = frame.ReadResult();
  WsiClientRecord* client = nullptr;
  if (rc == 0) rc = mic_util::PlaybackChecks(frame, &client);
  Session* session = sessionState();
  if (rc == 0 && session == nullptr) rc = TQ_RC_NOT_VALID_REQUEST;
  if (rc == 0) {
    std::string language = FirstText(language_count, languages);
    if (language.empty()) language = TextOrEmpty(session->getLanguage());
    Language lang;
    const char* directory = nullptr;
    if (!userdata::IsValidId(language.c_str()) || lang.Exists(language.c_str(), &directory) == 0 ||
        directory == nullptr) {
      rc = TQ_RC_BAD_LANGUAGE;
    } else {
      const std::string prompts = std::string(directory) + "/scripts/data";
      const std::string prompt = TextOrEmpty(name);
      AudMsg index;
      char* found = nullptr;
      std::string file;
      if (index.Get_PcmFile(prompt.c_str(), (prompts + "/audmsg.ind").c_str(), &found) == 0)
        file = found;
      else if (IsPlainFileName(prompt))
        file = prompts + "/" + prompt;
      if (file.empty() || !Readable(file)) {
        rc = TQ_RC_BAD_MESSAGE;
      } else {
        // Like the other plays, the driver reports by status messages.
        Mic_Back_End().Play_Message(mic_util::RequestIdOf(client), prompt.c_str(), file.c_str());
      }
    }
  }
  return spch_play_message_reply(wsi_current.reply_handle, mic_util::Rc(rc), frame.synch());
}

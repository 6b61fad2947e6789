#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Saving, restoring and sizing the speech data of the current session
// (the current Session's utterance list and data files). Everything runs
// on the engine's thread; the routines touch no other session.

// What a save or restore request hands over. Paths are whole strings.
struct SessRequest {
  std::string archive;      // as the client named it
  std::string session_dir;  // restore: where the files go
  int16_t synch = 0;
  int16_t rate_code = 0;  // restore: the enrollment's rate code (8, 11, 22)
  int32_t reply_handle = 0;
  int32_t client_index = -1;  // its save_restore flag is cleared before the reply
  uint32_t flags = 0;
  uint32_t version = 0;
  std::vector<uint32_t> tags;  // save: sorted tag words
};

// Writes the archive and sends TQ_SAVE_SPEECH_DATA_REPLY; takes the record.
void SaveSession(std::unique_ptr<SessRequest> record);
// Reads the archive into the session and sends TQ_RESTORE_SPEECH_DATA_REPLY;
// takes the record.
void RestoreSession(std::unique_ptr<SessRequest> record);
// 0 and the estimated archive size, or 64 (a counted file whose size
// cannot be taken). A file the utterance does not have counts nothing.
int QuerySessionSize(uint32_t flags, int ntags, const uint32_t* tags, uint32_t* size);

// The steps without the reply, for the handlers' routines and the tests.
//
// Saves into path (already resolved inside the archive directory): 0, or
// the code of the save; *size the archive's length (0 unless complete).
// A file an utterance does not have gets no block and is no failure; one
// it has but that cannot be archived fails the save (KDZAE0312W and its
// code). A failed save leaves no file at path's place but what was there.
int Save_Archive(const std::string& path, uint32_t version, uint32_t flags,
                 const std::vector<uint32_t>& tags, uint32_t* size);
// Restores path into session_dir: 0 or the code of the last failed block
// (62, 63, 64), or the code that refused the archive with nothing changed.
// *version is the archive's version, *offset the tag offset of the reply.
int Restore_Archive(const std::string& path, const std::string& session_dir, int16_t rate_code,
                    uint32_t flags, uint32_t version, uint32_t* archive_version, uint32_t* offset);
// The checksum pass: 0 with the stored and calculated CRCs, or 61, 62, 64.
// The end offset must be the file's length. With check_version, an archive
// of another version is refused (64).
int CalcFileCRC(const char* path, uint32_t version, uint32_t* stored, uint32_t* calculated,
                bool check_version);

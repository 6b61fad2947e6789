#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class PAP_Wave;
class Session;

// Helpers shared by the speech-data archive's writer, reader and size
// query (internal).
namespace sdata {

// The WAVE reader and writer of audio blocks; one for the process, used by
// one archive at a time.
PAP_Wave& WaveFile();

// Writes all count bytes at the descriptor's position; false after the
// "WriteField: Error!" trace line.
bool WriteField(int fd, const void* bytes, std::size_t count);
// Reads exactly count bytes at offset; false after the "ReadField: Error!"
// trace line (a short read included).
bool ReadField(int fd, off_t offset, void* bytes, std::size_t count);

// One trace line of a step: "    %-24s %s.\n" and friends.
void Trace(const char* step, const char* text, const char* value);
void TraceCode(const char* step, const char* text, long long value);
// The closing line of a save or restore.
void TraceSessionEnd(const std::string& archive, int rc);

// A 64 KiB buffer; null when memory is short.
std::unique_ptr<uint8_t[]> IoBuffer();

// The name of a recognition data file of the session, copied out of the
// session's name buffer; empty when it cannot be formed.
std::string FileOf(Session* session, const char* kind, int utterance);
// The file a label block comes from: "fes", else a restored "lbl".
std::string LabelFileOf(Session* session, int utterance);

}  // namespace sdata

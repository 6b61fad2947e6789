#pragma once

#include <string>

// Files that a client names for the audio library (the connection text's
// "file:" source and "play=" sink, an input-file switch, a stored label
// file) must lie inside the one audio directory the operator configured.
// These helpers resolve such names to absolute paths inside it, or refuse
// them; the driver hands the library or the front end only resolved paths.
namespace audio_paths {

// An existing regular file: a relative path is taken inside dir. True with
// its real path when that lies inside dir's real path.
bool ResolveSource(const std::string& dir, const std::string& path, std::string* resolved);
// Why ResolveSource refuses path, for the log; empty when it takes it.
std::string SourceRefusal(const std::string& dir, const std::string& path);

// A file to be written: an existing one must be a regular file whose real
// path lies inside dir; a new one needs a parent whose real path does (or
// is dir itself). A symlink is never followed out of dir.
bool ResolveSink(const std::string& dir, const std::string& path, std::string* resolved);

// The connection text of the audio string: "", "null", "alsa", "alsa:<pcm>"
// (a device name only, never a plugin that writes files),
// "file:<path>", "pcmfast" or "cepfast", followed by options ",realtime",
// ",then-silence" and ",prompt=<digits>" (file only, at most 7 digits) and
// ",play=<path>". True with the text in which every path is
// resolved; false for any other form or a path outside dir, with the
// reason in *why when given (the replies carry only a code).
bool ConfineConnectionText(const std::string& dir, const std::string& text, std::string* out,
                           std::string* why = nullptr);

enum class SettingCheck { kUnchanged, kRewritten, kRefused };

// A source setting text: "SD:Input_File=<path>[,OPTION...]" names a source
// with the options of a file: source (realtime, then-silence, prompt=MS),
// any comma-separated item "play=<path>" (after an optional "SD:") a sink.
// kRewritten puts the text with resolved paths in *out; kRefused says why
// in *why when given.
SettingCheck ConfineSettingText(const std::string& dir, const std::string& text, std::string* out,
                                std::string* why = nullptr);

// Field index (0 to 3) of an audio string "type;library;third;fourth" as the
// server core splits it; empty when absent.
std::string AudioStringField(const char* audio, int index);

// A library name that names no directory: not empty, no "/", no "..".
bool IsBareLibraryName(const std::string& name);

}  // namespace audio_paths

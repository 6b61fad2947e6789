#pragma once

#include <string>

// The connection text of AudioConnect, split into its backend and options
// (the forms are listed in audlinux.h). Paths cannot hold commas.
namespace audlinux {

enum class Backend { kFile, kAlsa, kNull };

inline constexpr int kMaxConnectionText = 4096;

struct Connection {
  Backend backend = Backend::kAlsa;
  std::string path;  // file: the input; alsa: the PCM name
  bool realtime = false;
  std::string play_path;  // empty: no playback file
  int prompt_ms = 0;      // file: input heard over a prompt for its first prompt_ms
  bool then_silence = false;  // file: silence after the input, the recording never ends
};

// False when the text is none of the forms (or longer than the limit).
// A null text is null (a stored-label replay needs no audio); an empty
// text, "pcmfast" and "cepfast" are alsa on "default".
bool ParseConnectionText(const char* text, Connection* out);

}  // namespace audlinux

/*
 * Turns a connection text into a Connection, or refuses it whole. The part before the first comma
 * picks the backend, and each later part is one option checked against that backend, so the
 * backend must be parsed first. Options may come in any order but not twice. Only the form of the
 * text is judged here; whether a file or device can be opened shows when the caller opens it.
 */
#include "connection_text.h"

#include <cstring>
#include <string_view>

namespace audlinux {
namespace {

constexpr std::string_view kFilePrefix = "file:";
constexpr std::string_view kAlsa = "alsa";
constexpr std::string_view kNull = "null";
constexpr std::string_view kRealtime = "realtime";
constexpr std::string_view kThenSilence = "then-silence";
constexpr std::string_view kPlayPrefix = "play=";
constexpr std::string_view kPromptPrefix = "prompt=";
constexpr int kMaxPromptMs = 3600 * 1000;

// 1 .. kMaxPromptMs in decimal digits; else 0.
int PromptMs(std::string_view digits) {
  // Seven digits hold the limit of 3600000, and even 9999999 fits an int, so the sum cannot
  // overflow.
  if (digits.empty() || digits.size() > 7) return 0;
  int ms = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return 0;
    ms = ms * 10 + (ch - '0');
  }
  return ms <= kMaxPromptMs ? ms : 0;
}
constexpr const char* kDefaultPcm = "default";

// ALSA names plugins that write files ("file", "tee") or run programs;
// a client-given name may only pick a device.
bool SafePcmName(std::string_view name) {
  static constexpr std::string_view kDevices[] = {"default", "sysdefault", "hw",    "plughw",
                                                  "null",    "pulse",      "dsnoop", "dmix",
                                                  "front",   "pipewire"};
  const size_t colon = name.find(':');
  const std::string_view device = name.substr(0, colon);
  bool known = false;
  // Whole names are compared, so "hw" passes and "hwx" does not.
  for (std::string_view d : kDevices) known = known || device == d;
  if (!known) return false;
  if (colon == std::string_view::npos) return true;
  const std::string_view args = name.substr(colon + 1);
  // "hw:CARD=PCH" passes, while "hw:" is refused for its empty arguments.
  if (args.empty()) return false;
  for (char ch : args) {
    const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                       (ch >= '0' && ch <= '9') || ch == '_' || ch == '=';
    if (!plain) return false;
  }
  return true;
}

bool ParseBackend(std::string_view head, Connection* c) {
  if (head.starts_with(kFilePrefix)) {
    c->backend = Backend::kFile;
    c->path = head.substr(kFilePrefix.size());
    return !c->path.empty();
  }
  if (head == kNull) {
    c->backend = Backend::kNull;
    return true;
  }
  if (head == kAlsa) {
    c->backend = Backend::kAlsa;
    c->path = kDefaultPcm;
    return true;
  }
  // The size test asks for at least one character after the colon, so "alsa:" is refused.
  if (head.starts_with(kAlsa) && head.size() > kAlsa.size() + 1 && head[kAlsa.size()] == ':') {
    c->backend = Backend::kAlsa;
    c->path = head.substr(kAlsa.size() + 1);
    return SafePcmName(c->path);
  }
  return false;
}

bool ParseOption(std::string_view option, Connection* c) {
  if (option == kRealtime) {
    if (c->backend != Backend::kFile || c->realtime) return false;
    c->realtime = true;
    return true;
  }
  if (option == kThenSilence) {
    if (c->backend != Backend::kFile || c->then_silence) return false;
    c->then_silence = true;
    return true;
  }
  if (option.starts_with(kPromptPrefix)) {
    // 0 doubles as "not given", which is why a prompt of 0 is refused and a second one is noticed.
    if (c->backend != Backend::kFile || c->prompt_ms != 0) return false;
    c->prompt_ms = PromptMs(option.substr(kPromptPrefix.size()));
    return c->prompt_ms != 0;
  }
  if (option.starts_with(kPlayPrefix)) {
    if (!c->play_path.empty() || option.size() == kPlayPrefix.size()) return false;
    c->play_path = option.substr(kPlayPrefix.size());
    return true;
  }
  return false;
}

}  // namespace

bool ParseConnectionText(const char* text, Connection* out) {
  Connection c;
  // No text at all: the engine replays stored labels and needs no audio.
  if (text == nullptr) {
    c.backend = Backend::kNull;
    *out = c;
    return true;
  }
  // The engine's fast-mode words stand for the default device.
  if (text[0] == '\0' || std::strcmp(text, "pcmfast") == 0 ||
      std::strcmp(text, "cepfast") == 0) {
    c.path = kDefaultPcm;
    *out = c;
    return true;
  }
  // Stops one past the limit, enough to tell a text of 4096 characters from a longer one without
  // reading it all.
  const size_t length = strnlen(text, kMaxConnectionText + 1);
  if (length > static_cast<size_t>(kMaxConnectionText)) return false;
  std::string_view rest(text, length);
  size_t comma = rest.find(',');
  if (!ParseBackend(rest.substr(0, comma), &c)) return false;
  // In "file:a.wav,realtime" the comma at 10 leaves "realtime" as the last option. A trailing
  // comma leaves an empty option, which ParseOption refuses. On refusal out is unchanged.
  while (comma != std::string_view::npos) {
    rest = rest.substr(comma + 1);
    comma = rest.find(',');
    if (!ParseOption(rest.substr(0, comma), &c)) return false;
  }
  *out = std::move(c);
  return true;
}

}  // namespace audlinux

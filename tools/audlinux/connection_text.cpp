#include "connection_text.h"

#include <cstring>
#include <string_view>

namespace audlinux {
namespace {

constexpr std::string_view kFilePrefix = "file:";
constexpr std::string_view kAlsa = "alsa";
constexpr std::string_view kNull = "null";
constexpr std::string_view kRealtime = "realtime";
constexpr std::string_view kPlayPrefix = "play=";
constexpr const char* kDefaultPcm = "default";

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
  if (head.starts_with(kAlsa) && head.size() > kAlsa.size() + 1 && head[kAlsa.size()] == ':') {
    c->backend = Backend::kAlsa;
    c->path = head.substr(kAlsa.size() + 1);
    return true;
  }
  return false;
}

bool ParseOption(std::string_view option, Connection* c) {
  if (option == kRealtime) {
    if (c->backend != Backend::kFile || c->realtime) return false;
    c->realtime = true;
    return true;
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
  if (text == nullptr || text[0] == '\0') {
    c.path = kDefaultPcm;
    *out = c;
    return true;
  }
  const size_t length = strnlen(text, kMaxConnectionText + 1);
  if (length > static_cast<size_t>(kMaxConnectionText)) return false;
  std::string_view rest(text, length);
  size_t comma = rest.find(',');
  if (!ParseBackend(rest.substr(0, comma), &c)) return false;
  while (comma != std::string_view::npos) {
    rest = rest.substr(comma + 1);
    comma = rest.find(',');
    if (!ParseOption(rest.substr(0, comma), &c)) return false;
  }
  *out = std::move(c);
  return true;
}

}  // namespace audlinux

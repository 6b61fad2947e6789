/*
 * Takes a path apart at the last slash and the last dot, and puts parts together again. splitpath
 * keeps its result in one static PathParts, which makepath reads for null arguments, so each
 * splitpath call changes later defaults and the contents of references returned earlier.
 */
#include <cstring>

#include "foundation/codepage.h"
#include "grammar/grammar_support.h"

namespace grammar {

namespace {

// The parts of the last splitpath, the defaults of makepath.
PathParts& LastSplit() {
  static PathParts parts;
  return parts;
}

void JoinPath(std::string* out, const char* dir, const char* fname, const char* ext) {
  if (dir != nullptr) {
    *out += dir;
    std::size_t n = std::strlen(dir);
    if (n > 0 && dir[n - 1] != '/') *out += '/';
  }
  if (fname != nullptr) *out += fname;
  if (ext != nullptr && *ext != '\0') {
    if (*ext != '.') *out += '.';
    *out += ext;
  }
}

}  // namespace

PathParts _splitpath(const char* path) {
  PathParts parts;
  if (path == nullptr) return parts;
  const char* rest = path;
  const char* slash = zv_strrchr(path, '/');
  if (slash != nullptr) {
    parts.dir.assign(path, static_cast<std::size_t>(slash + 1 - path));
    rest = slash + 1;
  }
  // Searching from rest ignores dots in directory names: "a.b/c" has no ext, while "x.tar.gz"
  // gives "x.tar" and ".gz".
  const char* dot = zv_strrchr(rest, '.');
  if (dot != nullptr) {
    parts.fname.assign(rest, static_cast<std::size_t>(dot - rest));
    parts.ext = dot;
  } else {
    parts.fname = rest;
  }
  return parts;
}

const PathParts& splitpath(const char* path) {
  LastSplit() = _splitpath(path);
  return LastSplit();
}

std::string makepath(const char*, const char* dir, const char* fname, const char* ext) {
  const PathParts& last = LastSplit();
  std::string out;
  // Only null selects the remembered part; an empty string leaves that part out.
  JoinPath(&out, dir != nullptr ? dir : last.dir.c_str(),
           fname != nullptr ? fname : last.fname.c_str(), ext != nullptr ? ext : last.ext.c_str());
  return out;
}

std::string _makepath(const char*, const char* dir, const char* fname, const char* ext) {
  std::string out;
  JoinPath(&out, dir, fname, ext);
  return out;
}

}  // namespace grammar

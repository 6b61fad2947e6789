/*
 * Confines client-given file names to one directory by resolving both to real paths with every
 * symlink followed, then comparing them as text. ConfineConnectionText and ConfineSettingText
 * split their text at commas, accept only the forms they know, and rebuild it with absolute paths
 * in place of the given ones. Existing inputs go through ResolveSource and output files through
 * ResolveSink. Results are written only on success, so after a refusal the caller's output string
 * is unchanged and the reason is in *why. Nothing is kept between calls; each one resolves the
 * directory afresh.
 */
#include "audio/audio_paths.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace audio_paths {
namespace {

// Every component must exist, or realpath fails. The failing path returns at once, so errno still
// holds the cause that SourceRefusal turns into text.
bool RealPath(const std::string& path, std::string* real) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (r == nullptr) return false;
  *real = r;
  ::free(r);
  return true;
}

// Both arguments must already be real paths, since this is a plain text comparison. The root
// itself does not count as inside. The slash test keeps /srv/audio2/x from passing for root
// /srv/audio. Root "/" has its own case because it already ends in the slash the general test
// looks for.
bool Inside(const std::string& root, const std::string& real) {
  if (root == "/") return real.size() > 1 && real[0] == '/';
  return real.size() > root.size() + 1 && real.compare(0, root.size(), root) == 0 &&
         real[root.size()] == '/';
}

bool RegularFile(const std::string& real) {
  struct stat st;
  return ::stat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The path as given, a relative one taken inside dir; empty when unusable.
std::string Candidate(const std::string& root, const std::string& path) {
  // Joining an empty path would name the directory itself, so it is reported as unusable instead.
  if (path.empty()) return {};
  return path[0] == '/' ? path : root + "/" + path;
}

// Returns at least one item, even for empty text, so callers may read items[0] unchecked. Empty
// items are kept: "a,,b" gives "a", "" and "b", and the empty one is later refused as an option.
std::vector<std::string> SplitItems(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    items.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The library splits its text at commas: a resolved path must not add one.
bool ResolveItemPath(const std::string& dir, const std::string& path, bool sink,
                     std::string* resolved) {
  // The comma test runs on the resolved path, because a symlink or the directory's own name can
  // bring in a comma that the client's text never had.
  bool ok = sink ? ResolveSink(dir, path, resolved) : ResolveSource(dir, path, resolved);
  return ok && resolved->find(',') == std::string::npos;
}

// A capture device name that cannot name a file-writing or program-running
// plugin: a known device, then optionally ":" and plain characters.
bool SafeDeviceName(const std::string& name) {
  static constexpr const char* kDevices[] = {"default", "sysdefault", "hw",    "plughw",
                                             "null",    "pulse",      "dsnoop", "dmix",
                                             "front",   "pipewire"};
  const std::size_t colon = name.find(':');
  // With no colon, substr gets npos as its length and takes the whole name.
  const std::string device = name.substr(0, colon);
  bool known = false;
  for (const char* d : kDevices) known = known || device == d;
  if (!known) return false;
  if (colon == std::string::npos) return true;
  // A colon must be followed by something: "hw" passes, "hw:" does not.
  if (colon + 1 == name.size()) return false;
  for (std::size_t i = colon + 1; i < name.size(); ++i) {
    const char ch = name[i];
    // No comma reaches this test, as the text was split first: "alsa:hw:1,0" arrives here as
    // "hw:1", and "0" is then refused as an option. The cast matters because isalnum is undefined
    // for negative char values.
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_' && ch != '=') return false;
  }
  return true;
}

}  // namespace

// The checks run on the real path, so a symlink inside the directory that leads out of it is
// refused. A directory or device inside it fails the regular-file test.
bool ResolveSource(const std::string& dir, const std::string& path, std::string* resolved) {
  std::string root;
  if (!RealPath(dir, &root)) return false;
  const std::string candidate = Candidate(root, path);
  std::string real;
  if (candidate.empty() || !RealPath(candidate, &real)) return false;
  if (!Inside(root, real) || !RegularFile(real)) return false;
  *resolved = real;
  return true;
}

// Repeats the steps of ResolveSource in the same order, so that the first failing step gives the
// reason; keep the two in step. The comma reason stands for the extra test in ResolveItemPath.
std::string SourceRefusal(const std::string& dir, const std::string& path) {
  std::string root;
  if (!RealPath(dir, &root)) return "the audio directory " + dir + ": " + std::strerror(errno);
  const std::string candidate = Candidate(root, path);
  if (candidate.empty()) return "no file named";
  std::string real;
  if (!RealPath(candidate, &real)) return std::strerror(errno);
  if (!Inside(root, real)) return "not inside the audio directory " + root;
  if (!RegularFile(real)) return "not a regular file";
  if (real.find(',') != std::string::npos) return "a comma in its path";
  return {};
}

// Takes two routes: a name that exists is judged by its real path, while a new name is judged by
// its parent's real path with the last component added back. No file is created here.
bool ResolveSink(const std::string& dir, const std::string& path, std::string* resolved) {
  std::string root;
  if (!RealPath(dir, &root)) return false;
  const std::string candidate = Candidate(root, path);
  if (candidate.empty()) return false;
  struct stat st;
  // lstat sees the link itself, so a dangling symlink counts as existing and RealPath then refuses
  // it. With stat it would look like a new name, and opening it for writing could create the
  // link's target elsewhere.
  if (::lstat(candidate.c_str(), &st) == 0) {
    // Existing (a symlink too, dangling or not): judged by where it leads.
    std::string real;
    if (!RealPath(candidate, &real) || !Inside(root, real) || !RegularFile(real)) return false;
    *resolved = real;
    return true;
  }
  // Only a name that is truly absent may go on as a new file; an unsearchable directory or a file
  // used as a directory is refused.
  if (errno != ENOENT) return false;
  // A slash is certain to be found: the candidate is either absolute or joined to the root with
  // one.
  const std::size_t slash = candidate.rfind('/');
  const std::string base = candidate.substr(slash + 1);
  // A trailing slash leaves an empty base, and "." or ".." would name a directory rather than a
  // new file.
  if (base.empty() || base == "." || base == "..") return false;
  const std::string parent = slash == 0 ? "/" : candidate.substr(0, slash);
  std::string real_parent;
  if (!RealPath(parent, &real_parent)) return false;
  // Inside excludes the root itself, so a file directly in the audio directory needs the separate
  // comparison. Below, a parent of "/" is replaced by nothing to avoid a double slash.
  if (real_parent != root && !Inside(root, real_parent)) return false;
  *resolved = (real_parent == "/" ? "" : real_parent) + "/" + base;
  return true;
}

namespace {

// The options of a file source, each taken once: at the session's open
// and at a switch of its input alike.
struct FileOptions {
  bool realtime = false;
  bool then_silence = false;
  bool prompt = false;
};

// Appends an accepted option to *result and marks it as seen. A repeat or an unknown item returns
// false with nothing changed. "prompt=" is 7 characters, so the size limits allow 1 to 7 digits:
// "prompt=1500" passes, "prompt=" and "prompt=-5" do not.
bool TakeFileOption(const std::string& item, FileOptions* seen, std::string* result) {
  if (item == "realtime" && !seen->realtime) {
    seen->realtime = true;
  } else if (item == "then-silence" && !seen->then_silence) {
    seen->then_silence = true;
  } else if (StartsWith(item, "prompt=") && !seen->prompt && item.size() > 7 && item.size() <= 14 &&
             item.find_first_not_of("0123456789", 7) == std::string::npos) {
    // The device library checks the value's range.
    seen->prompt = true;
  } else {
    return false;
  }
  *result += "," + item;
  return true;
}

}  // namespace

bool ConfineConnectionText(const std::string& dir, const std::string& text, std::string* out,
                           std::string* why) {
  std::string ignored;
  if (why == nullptr) why = &ignored;
  // These texts carry no path and pass unchanged, but only on their own: "pcmfast,play=x" goes on
  // to the source check, which does not know pcmfast.
  if (text.empty() || text == "pcmfast" || text == "cepfast") {
    *out = text;
    return true;
  }
  const std::vector<std::string> items = SplitItems(text);
  const std::string& source = items[0];
  std::string result;
  bool is_file = false;
  if (source == "null" || source == "alsa") {
    result = source;
  } else if (StartsWith(source, "alsa:") && SafeDeviceName(source.substr(5))) {
    result = source;
  } else if (StartsWith(source, "file:")) {
    std::string resolved;
    if (!ResolveItemPath(dir, source.substr(5), false, &resolved)) {
      *why = "refused input '" + source.substr(5) + "': " + SourceRefusal(dir, source.substr(5));
      return false;
    }
    result = "file:" + resolved;
    is_file = true;
  } else {
    *why = "refused source '" + source + "': not null, alsa, alsa:DEVICE or file:NAME";
    return false;
  }
  FileOptions seen;
  bool play = false;
  for (std::size_t i = 1; i < items.size(); ++i) {
    const std::string& item = items[i];
    // The file options are tried only for a file source, so "null,realtime" is refused. play= is
    // not among them and falls through to the next test, which any source may use once.
    if (is_file && TakeFileOption(item, &seen, &result)) continue;
    if (StartsWith(item, "play=") && !play) {
      std::string resolved;
      if (!ResolveItemPath(dir, item.substr(5), true, &resolved)) {
        *why = "refused playback file '" + item.substr(5) +
               "': no file can be made there inside the audio directory " + dir;
        return false;
      }
      play = true;
      result += ",play=" + resolved;
    } else {
      *why = "refused option '" + item + "' of source '" + source + "'";
      return false;
    }
  }
  *out = result;
  return true;
}

// *out is written only for kRewritten. An input-file switch is handled whole in the first branch;
// other text is searched for play= items and its remaining items are left alone.
SettingCheck ConfineSettingText(const std::string& dir, const std::string& text, std::string* out,
                                std::string* why) {
  std::string ignored;
  if (why == nullptr) why = &ignored;
  static constexpr const char* kInputFile = "SD:Input_File=";
  if (StartsWith(text, kInputFile)) {
    const std::vector<std::string> items = SplitItems(text.substr(std::strlen(kInputFile)));
    std::string resolved;
    if (!ResolveItemPath(dir, items[0], false, &resolved)) {
      *why = "refused input '" + items[0] + "': " + SourceRefusal(dir, items[0]);
      return SettingCheck::kRefused;
    }
    std::string result = kInputFile + resolved;
    FileOptions seen;
    for (std::size_t i = 1; i < items.size(); ++i) {
      // play= is not taken here, so a switch of input cannot also name an output file.
      if (TakeFileOption(items[i], &seen, &result)) continue;
      *why = "refused option '" + items[i] + "' of input '" + items[0] +
             "': a switch takes realtime, then-silence and prompt=MS, each once, as a "
             "file: source does";
      return SettingCheck::kRefused;
    }
    *out = result;
    return SettingCheck::kRewritten;
  }
  std::vector<std::string> items = SplitItems(text);
  bool changed = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string& item = items[i];
    // Only the first item can carry the "SD:" prefix. For "SD:play=a.wav" skip is 3, the
    // comparison starts at "play=" and the path at index 8.
    const std::size_t skip = i == 0 && StartsWith(item, "SD:") ? 3 : 0;
    // skip never exceeds the item's length, so compare cannot throw; an item too short for "play="
    // just differs. Every match is resolved, not only the first.
    if (item.compare(skip, 5, "play=") != 0) continue;
    std::string resolved;
    if (!ResolveItemPath(dir, item.substr(skip + 5), true, &resolved)) {
      *why = "refused '" + text + "': no playback file can be made there inside " + dir;
      return SettingCheck::kRefused;
    }
    item = item.substr(0, skip + 5) + resolved;
    changed = true;
  }
  // The caller must go on using its own text here, since *out was not set.
  if (!changed) return SettingCheck::kUnchanged;
  out->clear();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) *out += ',';
    *out += items[i];
  }
  return SettingCheck::kRewritten;
}

// Walks past index semicolons and copies up to the next one or the end. For "a;b", index 1 gives
// "b" and index 2 gives an empty string, the same answer as for a null string or an index out of
// range.
std::string AudioStringField(const char* audio, int index) {
  if (audio == nullptr || index < 0 || index > 3) return {};
  const char* p = audio;
  for (int i = 0; i < index; ++i) {
    p = std::strchr(p, ';');
    if (p == nullptr) return {};
    ++p;
  }
  const char* end = std::strchr(p, ';');
  return end != nullptr ? std::string(p, end) : std::string(p);
}

// Any ".." is refused wherever it stands, so "lib..so" fails too.
bool IsBareLibraryName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos &&
         name.find("..") == std::string::npos;
}

}  // namespace audio_paths

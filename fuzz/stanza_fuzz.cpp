// Stanza parser fuzz target: parses the input as a memory image and as a
// stored file (scrambled when its first byte says so), runs every kind of
// lookup, and checks that the written form reads back to the same content.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/file_formats.h"
#include "foundation/file_scrambler.h"
#include "foundation/morvind.h"
#include "foundation/stanza.h"
#include "fuzz_util.h"

namespace {

Morvind g_log_holder;

using fuzz_util::Check;

// Stanza names, then per stanza its values, and tag names for the first
// stanza of each name (the only ones reachable by name).
std::vector<std::string> Content(Stanza& s) {
  std::vector<std::string> out;
  int n = s.Num_Stanzas();
  for (int i = 0; i < n; ++i) {
    const char* name = s.Stanza_Name(i);
    Check(name != nullptr);
    out.push_back(std::string("S:") + name);
    for (int j = 0; const char* v = s.Get(i, j); ++j) out.push_back(std::string("V:") + v);
    int tags = s.Num_Tags(name);
    Check(*name == '\0' ? tags == -1 : tags >= 0);
    for (int j = 0; j < tags; ++j) {
      const char* tag = s.Tag_Name(name, j);
      Check(tag != nullptr);
      out.push_back(std::string("T:") + tag);
      const char* by_name = s.Get(name, tag);
      Check(*tag == '\0' ? by_name == nullptr : by_name != nullptr);
      Check(s.Get(name, j) != nullptr);
      if (*tag) Check(s.Get(i, tag) != nullptr || i > 0);
    }
  }
  Check(s.Stanza_Name(n) == nullptr);
  Check(s.Get(-1, -1) == (n ? s.Get(0, 0) : nullptr));
  s.Get("", "");
  s.Get(static_cast<const char*>(nullptr), static_cast<const char*>(nullptr));
  s.Get("Variables", "SPCH_BIN");
  return out;
}

// Content of bytes read as an image; *form gets its written form.
std::vector<std::string> ContentOfImage(const std::string& bytes, std::string* form) {
  Stanza s;
  Check(s.open("form.stz", static_cast<int>(bytes.size()), bytes.data()) == 0);
  if (form) *form = s.WrittenForm();
  return Content(s);
}

// Every stanza file without NUL bytes reads back from its written form with
// the same names and values. A NUL cuts a name or value short, and a cut
// name may end in a blank that the reader drops, so such inputs are held to
// the same property one rewrite later.
void ImageRoundTrip(const uint8_t* data, size_t size) {
  Stanza s;
  Check(s.open("fuzz.stz", static_cast<int>(size), reinterpret_cast<const char*>(data)) == 0);
  std::vector<std::string> content = Content(s);
  Check(s.Set("S", "k", "v") == kStanzaNotWritable);
  std::string form;
  std::vector<std::string> reread = ContentOfImage(s.WrittenForm(), &form);
  if (!std::memchr(data, 0, size)) Check(reread == content);
  Check(ContentOfImage(form, nullptr) == reread);
}

// Scratch directory of this process, removed at exit.
struct ScratchDir {
  std::string path;
  ~ScratchDir() {
    if (path.empty()) return;
    ::unlink((path + "/in.stz").c_str());
    ::rmdir(path.c_str());
  }
};
ScratchDir g_scratch;

// Through a real file: scrambled inputs are unscrambled, a change is written
// back (scrambled again) and read once more.
void FileRoundTrip(const uint8_t* data, size_t size) {
  std::string& g_dir = g_scratch.path;
  if (g_dir.empty()) {
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = base + "/stanza_fuzz.XXXXXX";
    Check(mkdtemp(tmpl.data()) != nullptr);
    g_dir = tmpl;
  }
  const std::string path = g_dir + "/in.stz";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Check(fd >= 0);
  Check(::write(fd, data, size) == static_cast<ssize_t>(size));
  ::close(fd);

  Stanza s;
  Check(s.open(path.c_str(), kStanzaReadWrite) == 0);
  Content(s);
  if (s.Num_Stanzas() > 0) s.Delete_Tag(s.Stanza_Name(0), s.Tag_Name(s.Stanza_Name(0), 0));
  Check(s.Set("Fuzz Stanza", "fuzz_tag", "fuzz value ") == 0);
  std::vector<std::string> changed = Content(s);
  std::string form = s.WrittenForm();
  Check(s.close() == 0);

  // The text as parsed: a first byte >= 0x80 marks a scrambled file.
  const bool scrambled = size > 0 && (data[0] & 0x80);
  std::string text(reinterpret_cast<const char*>(data), size);
  if (scrambled) {
    KryptState ks;
    KryptStart(&ks, kStanzaScrambleSeed);
    KryptOff(&ks, reinterpret_cast<unsigned char*>(text.data()), text.size());
  }
  Stanza again;
  Check(again.open(path.c_str(), kStanzaReadOnly) == 0);
  // The stored first byte must still say whether the file is scrambled; a
  // scrambled text can come out with bit 7 clear, which the format cannot
  // tell from a plain file.
  const bool read_alike = (static_cast<unsigned char>(form[0]) & 0x80) == (scrambled ? 0x80 : 0);
  if (read_alike && text.find('\0') == std::string::npos) Check(Content(again) == changed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  ImageRoundTrip(data, size);
  FileRoundTrip(data, size);
  return 0;
}

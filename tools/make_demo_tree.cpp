// Writes a demo run tree for the engine:
//   <dir>/engine.cfg                  configuration ("Variables", "services", "defaults")
//   <dir>/bin/kelmond_log.properties  the logging stand-in's output file
//   <dir>/bin/comp_tbl.vqf            the cepstrum codec's codebook
//   <dir>/users/demo/demo.uid         one speech user
//   <dir>/ro/langs/EnUS/EnUS.lid      one language
//   <dir>/ro/langs/EnUS/models/       its acoustic model, trained by the generator
//                                     from the live front end's features of
//                                     synthetic tones with gaps
//   <dir>/ro/langs/EnUS/addword/      add-word data for the model's phones; a
//                                     task names addword.adw as its
//                                     "Addword-File" ("Allow Auto Addword" 1)
//   <dir>/run, <dir>/trn              run and training directories
// Usage: make_demo_tree <dir>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "acoustic_fixture/codebook_file.h"
#include "acoustic_fixture/host_audio_training.h"
#include "acoustic_fixture/model_set.h"
#include "addword_fixture/addword_set.h"
#include "foundation/stanza.h"

namespace {

struct Line {
  const char* stanza;
  const char* tag;
  std::string value;
};

bool Write(const std::string& path, const std::vector<Line>& lines) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  Stanza file("demo");
  if (file.open(path.c_str(), kStanzaReadWrite | kStanzaCreate | kStanzaTruncate) != 0)
    return false;
  for (const Line& l : lines)
    if (file.Set(l.stanza, l.tag, l.value.c_str()) != 0) return false;
  return file.close() == 0;
}

bool WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  bool ok = std::fputs(text.c_str(), f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// The add-word builder's data beside the language's model.
bool WriteDemoAddword(const std::string& dir) {
  addword_fixture::AddwordSetOptions options;
  options.allow_auto_addword = 1;
  return addword_fixture::WriteAddwordSet(dir + "/ro/langs/EnUS/addword", options, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  std::error_code ec;
  std::string dir = std::filesystem::absolute(argv[1], ec).lexically_normal().string();
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  for (const char* sub : {"/bin", "/run", "/trn", "/users"})
    std::filesystem::create_directories(dir + sub, ec);

  bool ok =
      Write(dir + "/engine.cfg", {{"Variables", "SPCH_ROOT", dir},
                                  {"Variables", "SPCH_BIN", dir + "/bin"},
                                  {"Variables", "SPCH_RW", dir},
                                  {"Variables", "SPCH_USERS", dir + "/users"},
                                  {"Variables", "SPCH_RO", dir + "/ro"},
                                  {"Variables", "SPCH_TRN", dir + "/trn"},
                                  {"services", "recognize", "true"},
                                  {"services", "enroll", "true"},
                                  {"services", "database", "true"},
                                  {"defaults", "autokill_engine", "false"}}) &&
      WriteText(dir + "/bin/kelmond_log.properties", "output = " + dir + "/kelmond_log.txt\n") &&
      acoustic_fixture::WriteCodebook(dir + "/bin/comp_tbl.vqf") &&
      Write(dir + "/users/demo/demo.uid", {{"User", "Name", "Demo User"},
                                           {"User", "Description", "demo speaker"},
                                           {"User", "Password", "*"},
                                           {"Info", "Version", "10.0"}}) &&
      Write(dir + "/ro/langs/EnUS/EnUS.lid",
            {{"Info", "Description", "English (US)"}, {"Info", "Codepage", "1252"}}) &&
      acoustic_fixture::WriteHostAudioModelSet(dir + "/ro/langs/EnUS/models", {}) &&
      WriteDemoAddword(dir);
  if (!ok) {
    std::fprintf(stderr, "make_demo_tree: cannot write the tree in %s\n", dir.c_str());
    return 1;
  }
  std::printf("%s\n", dir.c_str());
  return 0;
}

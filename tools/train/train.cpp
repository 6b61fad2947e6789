// train user enrollment script corpus first last language [clean-up script]
//
// Counts the recorded cepstra files <SPCH_TRN>/<user>/<script>/cep/<corpus>.NNN
// of sentences first..last (0 0: every one there is; none is a failure) and reports its
// progress in <users root>/<user>/<enrollment>.sta, the enrollment's
// training status file. The engine asks it to stop by setting "Status"
// "Train Pgm State" to "Cancelled" there. On completion the status file
// names the script's stanza under "ChangeEID", so that the engine copies
// the script's "Complete" into the enrollment file. The clean-up form only
// checks that its script can be read. Exit status: 0 complete, 1 failed,
// 2 bad arguments.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/stanza.h"
#include "foundation/sysvars.h"

namespace {

constexpr int kComplete = 0;
constexpr int kFailed = 1;
constexpr int kBadArguments = 2;
constexpr int kMostSentence = 999;
constexpr char kStatus[] = "Status";
constexpr char kEnrollment[] = "Enrollment";
constexpr char kPercent[] = "Percent";
constexpr char kProcessed[] = "Processed";
constexpr char kProgramState[] = "Train Pgm State";
constexpr char kCancelled[] = "Cancelled";
constexpr char kChangeEid[] = "ChangeEID";
constexpr char kTrainUsage[] =
    "usage: train user enrollment script corpus first last language [clean-up script]\n"
    "  The training program the engine starts from SPCH_BIN when an enrollment is\n"
    "  completed: it counts the recorded cepstra <SPCH_TRN>/user/script/cep/corpus.NNN of\n"
    "  sentences first to last (0 0: every one there is) and keeps its progress in\n"
    "  <SPCH_USERS>/user/enrollment.sta. With a clean-up script it only checks that the\n"
    "  script can be read. Exit status: 0 complete, 1 failed, 2 bad arguments.\n"
    "  --help: this text.\n";

struct Arguments {
  std::string user, enrollment, script, corpus, language, cleanup;
  int first = 0;
  int last = 0;
};

// Ids become path components.
bool IsPathComponent(const std::string& id) {
  return !id.empty() && id.size() < 256 && id != "." && id != ".." &&
         id.find('/') == std::string::npos;
}

bool ParseSentence(const char* text, int* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < 0 || v > kMostSentence) return false;
  *value = static_cast<int>(v);
  return true;
}

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The training status file, rewritten whole at each step (the store's
// write goes through a temporary file and a rename).
class StatusFile {
 public:
  StatusFile(std::string path, const std::string& script)
      : path_(std::move(path)), script_stanza_(script.empty() ? "" : "script." + Lowered(script)) {}

  // A fresh file: a cancellation left by an earlier run must not stop this
  // one.
  bool Begin() {
    Stanza file;
    if (file.open(path_.c_str(), kStanzaReadWrite | kStanzaCreate) != 0) return false;
    for (int n = file.Num_Stanzas(); n > 0; --n) file.Delete_Stanza(file.Stanza_Name(0));
    Fill(&file, "Training", 0, 0);
    file.Set(kStatus, kProgramState, "Running");
    return file.close() == 0;
  }
  // Progress; false once the engine cancelled the training (or the file
  // cannot be rewritten).
  bool Progress(int processed, int percent) {
    Stanza file;
    if (file.open(path_.c_str(), kStanzaReadWrite | kStanzaCreate) != 0) return false;
    const char* state = file.Get(kStatus, kProgramState);
    if (state != nullptr && std::strcmp(state, kCancelled) == 0) return false;
    Fill(&file, "Training", processed, percent);
    return file.close() == 0;
  }
  bool Complete(int processed) {
    Stanza file;
    if (file.open(path_.c_str(), kStanzaReadWrite | kStanzaCreate) != 0) return false;
    Fill(&file, "Complete", processed, 100);
    file.Set(kStatus, kProgramState, "Ended");
    file.Set(kChangeEid, "Script", script_stanza_.c_str());
    return file.close() == 0;
  }
  void Failed() {
    Stanza file;
    if (file.open(path_.c_str(), kStanzaReadWrite | kStanzaCreate) != 0) return;
    file.Set(kStatus, kEnrollment, "Failed");
    if (!script_stanza_.empty()) file.Set(script_stanza_.c_str(), kEnrollment, "Failed");
    file.close();
  }

 private:
  void Fill(Stanza* file, const char* word, int processed, int percent) {
    const std::string pct = std::to_string(percent);
    const std::string done = std::to_string(processed);
    file->Set(kStatus, kEnrollment, word);
    file->Set(kStatus, kPercent, pct.c_str());
    file->Set(script_stanza_.c_str(), kEnrollment, word);
    file->Set(script_stanza_.c_str(), kPercent, pct.c_str());
    file->Set(script_stanza_.c_str(), kProcessed, done.c_str());
  }

  std::string path_;
  std::string script_stanza_;
};

std::string SentenceFile(const std::string& directory, const std::string& corpus, int n) {
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ".%03d", n);
  return directory + "/" + corpus + suffix;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A recorded sentence is anything there but a directory.
bool IsRecorded(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Reads a sentence's cepstra through: its bytes, or -1 when unreadable.
long long CountBytes(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  char buffer[8192];
  long long total = 0;
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) total += static_cast<long long>(n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  return failed ? -1 : total;
}

// Every <corpus>.NNN of directory, ascending.
std::vector<int> AllSentences(const std::string& directory, const std::string& corpus) {
  std::vector<int> found;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return found;
  const std::string prefix = corpus + ".";
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() != prefix.size() + 3 || name.compare(0, prefix.size(), prefix) != 0) continue;
    int n = 0;
    if (!ParseSentence(name.c_str() + prefix.size(), &n) || n < 1) continue;
    if (IsRecorded(directory + "/" + name)) found.push_back(n);
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end());
  return found;
}

int CleanUp(const std::string& script) {
  if (::access(script.c_str(), R_OK) != 0 || !IsRegularFile(script)) {
    std::printf("train: clean-up script %s cannot be read\n", script.c_str());
    return kFailed;
  }
  std::printf("train: clean-up script %s checked\n", script.c_str());
  return kComplete;
}

// <users root>/<user>/<enrollment>.sta; "" without a users root.
std::string StatusPath(const std::string& user, const std::string& enrollment) {
  const std::string users = sysvget(SPCH_USERS);
  return users.empty() ? "" : users + "/" + user + "/" + enrollment + ".sta";
}

int Train(const Arguments& a) {
  const std::string path = StatusPath(a.user, a.enrollment);
  const std::string trn = sysvget(SPCH_TRN);
  if (path.empty() || trn.empty()) {
    std::printf("train: SPCH_USERS or SPCH_TRN is not set\n");
    return kFailed;
  }
  StatusFile status(path, a.script);
  if (!status.Begin()) {
    std::printf("train: the training status file cannot be written\n");
    return kFailed;
  }
  const std::string cep = trn + "/" + a.user + "/" + a.script + "/cep";
  std::vector<int> sentences;
  if (a.first == 0 && a.last == 0) {
    sentences = AllSentences(cep, a.corpus);
  } else {
    for (int n = a.first; n <= a.last; ++n) {
      if (!IsRecorded(SentenceFile(cep, a.corpus, n))) {
        std::printf("train: sentence %d is not recorded\n", n);
        status.Failed();
        return kFailed;
      }
      sentences.push_back(n);
    }
  }
  const int total = static_cast<int>(sentences.size());
  // Nothing recorded is nothing trained: a complete status would claim a
  // training that never happened.
  if (total == 0) {
    std::printf("train: no sentence of script %s is recorded; nothing to train\n",
                a.script.c_str());
    status.Failed();
    return kFailed;
  }
  for (int i = 0; i < total; ++i) {
    const int n = sentences[static_cast<std::size_t>(i)];
    const long long bytes = CountBytes(SentenceFile(cep, a.corpus, n));
    if (bytes < 0) {
      std::printf("train: sentence %d cannot be read\n", n);
      status.Failed();
      return kFailed;
    }
    if (!status.Progress(i + 1, (i + 1) * 99 / total)) {
      std::printf("train: cancelled\n");
      status.Failed();
      return kFailed;
    }
    std::printf("train: sentence %d counted, %lld bytes\n", n, bytes);
    std::fflush(stdout);
  }
  if (!status.Complete(total)) {
    std::printf("train: the training status file cannot be written\n");
    return kFailed;
  }
  std::printf("train: %d sentences, complete\n", total);
  return kComplete;
}

}  // namespace

int main(int argc, char** argv) {
  // Options come alone: the engine's own command line has eight or nine
  // words, and an id may begin with "-".
  if (argc == 2 && argv[1][0] == '-') {
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
      std::fputs(kTrainUsage, stdout);
      return kComplete;
    }
    std::fprintf(stderr, "train: unknown option '%s'\n%s", argv[1], kTrainUsage);
    return kBadArguments;
  }
  for (int i = 1; i < argc; ++i) std::printf("%s%s", i > 1 ? " " : "", argv[i]);
  std::printf("\n");
  Arguments a;
  const bool shaped = argc == 8 || argc == 9;
  if (argc >= 3) {
    a.user = argv[1];
    a.enrollment = argv[2];
  }
  if (shaped) {
    a.script = argv[3];
    a.corpus = argv[4];
    a.language = argv[7];
    if (argc == 9) a.cleanup = argv[8];
  }
  if (shaped && argc == 9) {
    const int rc = CleanUp(a.cleanup);
    std::fflush(stdout);
    return rc;
  }
  const bool ids = IsPathComponent(a.user) && IsPathComponent(a.enrollment);
  const bool good = shaped && ids && IsPathComponent(a.script) && IsPathComponent(a.corpus) &&
                    ParseSentence(argv[5], &a.first) && ParseSentence(argv[6], &a.last) &&
                    a.first <= a.last && (a.first > 0 || a.last == 0);
  if (!good) {
    std::printf(
        "usage: train user enrollment script corpus first last language [clean-up script]\n");
    // A failure the engine can see, where the status file has a safe place.
    const std::string path = ids ? StatusPath(a.user, a.enrollment) : "";
    if (!path.empty()) StatusFile(path, shaped && IsPathComponent(argv[3]) ? argv[3] : "").Failed();
    std::fflush(stdout);
    return kBadArguments;
  }
  const int rc = Train(a);
  std::fflush(stdout);
  return rc;
}

/*
 * Runs the process's log through one set of file-level globals under a recursive lock, which lets
 * the public methods call each other. Log and Header assemble lines in line_ and send them to the
 * outside library, while Print, Trace and Skip write to g_stream; Error writes to error.log and,
 * if a stream is open, there too. Construct comes first and Open then sets up the library and the
 * stream. When a stream cannot be opened or written, Console takes over, with stderr as the last
 * resort.
 */
#include "foundation/logfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "codeset/zul.h"
#include "foundation/codepage.h"
#include "foundation/session_context.h"
#include "foundation/sysvars.h"
#include "logging/rmlog.h"

// Each type owns two bits of the level mask, from ENG at the top down to LAT at the bottom; the
// sixteen fields fill all 32 bits without overlap.
const Logfile::LogType Logfile::StaticLogTypes[16] = {
    {0xc0000000u, "ENG"}, {0x30000000u, "WSI"},  {0x0c000000u, "AUD"},  {0x03000000u, "SIG"},
    {0x00c00000u, "FM"},  {0x00300000u, "DM"},   {0x000c0000u, "LM"},   {0x00030000u, "AW"},
    {0x0000c000u, "TRN"}, {0x00003000u, "NBST"}, {0x00000c00u, "CONF"}, {0x00000300u, "SRCH"},
    {0x000000c0u, "VOC"}, {0x00000030u, "API"},  {0x0000000cu, "SEQ"},  {0x00000003u, "LAT"},
};

namespace {

// error.log in the run directory, appended to: a regular file only, never a
// link and never waited on. raw open: the door traces through this log,
// which would write here again while it is being opened.
FILE* OpenErrorLog(const std::string& path) {
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  struct stat st;
  FILE* f = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::fdopen(fd, "a") : nullptr;
  // Once fdopen succeeds the stream owns fd, so it is closed by hand only on the failing paths.
  if (f == nullptr) ::close(fd);
  return f;
}

// A converted text survives four further conversions; the fifth reuses its buffer. This bounds how
// many converted arguments one message can hold at once.
constexpr int kRingBuffers = 5;
constexpr int kRingSize = 1000;
constexpr int kScratch = 2048;

// Constant-initialised: valid before any constructor runs and after the
// last Destruct, so static initialisers and destructors may log.
pthread_mutex_t g_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

void* g_rmlog = nullptr;
int g_rmlog_seq = 1;
char* g_name = nullptr;
FILE* g_stream = nullptr;
int g_state = 3;
FILE* g_ferr = nullptr;
int g_refs = 0;
char g_scratch[kScratch];

// Guards the fallback against recursion when the console fails too.
int g_console_depth = 0;

}  // namespace

void** Logfile::getRMLogObj() { return &g_rmlog; }
FILE* Logfile::stream() { return g_stream; }
int Logfile::state() { return g_state; }
const char* Logfile::name() { return g_name; }

void Logfile::Construct() {
  pthread_mutex_lock(&g_lock);
  // Calls are counted, and only the first sets the members up; a later one must not reset them
  // under users already logging.
  if (g_refs++ == 0) {
    component_ = nullptr;
    pending_ = 0;
    line_[0] = '\0';
    types_ = StaticLogTypes;
    level_mask_ = kInitialMask;
    category_ = "ENG";
    ring_ = static_cast<char*>(std::calloc(kRingBuffers, kRingSize));
    ring_size_ = kRingSize;
    ring_index_ = 0;
    engine_cp_ = 0;
    engine_cs_ = nullptr;
    default_cs_ = nullptr;
  }
  pthread_mutex_unlock(&g_lock);
}

void Logfile::Destruct() {
  Lock();
  if (--g_refs > 0) {
    Unlock();
    return;
  }
  // A surplus Destruct would leave the count negative, and the next Construct would then skip its
  // set-up.
  g_refs = 0;
  if (g_rmlog) {
    QDNLogTerminate();
    g_rmlog = nullptr;
  }
  CloseLocked();
  std::free(g_name);
  g_name = nullptr;
  std::free(component_);
  component_ = nullptr;
  FreeCodeSets();
  std::free(ring_);
  ring_ = nullptr;
  Unlock();
}

void Logfile::FreeCodeSets() {
  // engine_cs_ may be just another pointer to the default set, which filename_to_utf8 goes on
  // using, so that one is not freed.
  if (engine_cs_ && engine_cs_ != default_cs_) zul_cs_free(static_cast<zul_cs*>(engine_cs_));
  engine_cs_ = nullptr;
  engine_cp_ = 0;
}

int Logfile::Lock() {
  int rc = pthread_mutex_lock(&g_lock);
  if (rc != 0 && Enabled(ENG, 1)) Error("Error: Unable to lock log mutex, rc %d.\n", rc);
  return rc == 0 ? 0 : kMutexFailed;
}

int Logfile::Unlock() {
  int rc = pthread_mutex_unlock(&g_lock);
  if (rc != 0 && Enabled(ENG, 1)) Log("Error: Unable to clear log mutex, rc %d.\n", rc);
  return rc == 0 ? 0 : kMutexFailed;
}

int Logfile::Set_Log_Level(uint32_t mask, int kind) {
  Lock();
  // A kind outside 1 to 3 gives pattern 0 and so switches the masked types off: mask 0x0c000000
  // with kind 0 clears AUD and leaves the other fifteen as they were.
  uint32_t pattern = (kind >= 1 && kind <= 3) ? LevelPattern(kind) : 0u;
  level_mask_ = (mask & pattern) | (level_mask_ & ~mask);
  Unlock();
  return 0;
}

int Logfile::Open(const char* path, const char* mode, const char*, const char* directory,
                  const char* identity, const char* component) {
  Lock();
  int rc = OpenLocked(path, mode, directory, identity, component);
  Unlock();
  return rc;
}

int Logfile::OpenLocked(const char* path, const char* mode, const char* directory,
                        const char* identity, const char* component) {
  std::free(component_);
  component_ = strdup(component ? component : "ASR");
  std::string dir = directory ? directory : "";

  zul_set_dir((dir + "/codeset/").c_str());

  std::string pattern = dir + "/msg_cat/%L/%N.cat";
  std::string list = zul_get_nlspath();
  bool present = false;
  for (size_t at = list.find(pattern); at != std::string::npos; at = list.find(pattern, at + 1)) {
    size_t end = at + pattern.size();
    // Only a whole entry between colons counts. With dir "/a" the pattern is also found inside
    // "/opt/a/msg_cat/%L/%N.cat", but there it follows a 't' and is passed over. The check keeps
    // repeated opens from adding the entry again.
    if ((at == 0 || list[at - 1] == ':') && (end == list.size() || list[end] == ':')) {
      present = true;
      break;
    }
  }
  if (!present) zul_prepend_nlspath(pattern.c_str());

  ring_index_ = 0;
  default_cs_ = zul_get_def_cs();
  FreeCodeSets();
  engine_cp_ = zv_get_cp(nullptr);
  if (ring_) {
    // Buffer 0 serves as scratch for the code page number; with ring_index_ at 0, the next
    // conversion takes buffer 1.
    std::snprintf(ring_, kRingSize, "%ld", static_cast<long>(engine_cp_));
    engine_cs_ = zul_cs_new(ring_);
  }
  if (!engine_cs_) engine_cs_ = default_cs_;

  std::string props = dir + "/kelmond_log.properties";
  g_rmlog = QDNLogInitialize(identity, filename_to_utf8(props.c_str()));
  if (!g_rmlog) {
    Console();
    Print("ERROR: could not initialize logger 'RMLogObj'\n");
    Flush();
    return -1;
  }
  // Keeps the decimal point a '.' in formatted numbers, for the whole process.
  std::setlocale(LC_NUMERIC, "C");
  CloseLocked();

  // The first name is kept across later opens until the last Destruct; it heads the entries in
  // error.log.
  if (!g_name && path) {
    size_t n = zv_strcspn(path, ".");
    g_name = strndup(path, n);
  }
  // raw open: the trace file the operator names, wherever it is.
  FILE* f = path ? std::fopen(path, mode ? mode : "a") : nullptr;
  if (!f) {
    Console();
    Print("Logfile: Unable to open logging file [%s]\n", path ? path : "");
    Flush();
    return -1;
  }
  g_stream = f;
  g_state = 0;
  return 0;
}

int Logfile::Open(const char* path, FILE* stream) {
  Lock();
  int rc = 0;
  if (!stream) {
    Console();
    Print("Logfile: Unable to open logging file [%s]\n", path ? path : "");
    Print("Logfile: File handle is null!\n");
    rc = -1;
  } else {
    if (!g_name && path) g_name = strndup(path, zv_strcspn(path, "."));
    g_stream = stream;
    // State 2 makes CloseLocked leave this stream open, since it belongs to the caller.
    g_state = 2;
  }
  Unlock();
  return rc;
}

int Logfile::Close() {
  Lock();
  int rc = CloseLocked();
  Unlock();
  return rc;
}

// Needs the lock held. The closing header goes out while the state still says open, and a second
// close does nothing.
int Logfile::CloseLocked() {
  if (g_state == 3) return 0;
  Header("Closing log file.");
  Flush();
  int rc = 0;
  if (g_stream && g_state != 2 && g_stream != stderr) rc = std::fclose(g_stream);
  if (g_ferr && g_ferr != stderr) std::fclose(g_ferr);
  g_stream = nullptr;
  g_ferr = nullptr;
  g_state = 3;
  return rc;
}

int Logfile::Console() {
  Lock();
  if (g_state != 1) {
    ++g_console_depth;
    // CloseLocked flushes, and a failed flush calls Console again; only the outermost call may
    // close, or the two would recurse without end.
    if (g_console_depth == 1) CloseLocked();
    --g_console_depth;
    // Set before anything is printed: if writing to the console fails, WriteText calls Console
    // again, which now returns at once.
    g_state = 1;
    // raw open: the console, a device.
    g_stream = std::fopen("/dev/console", "ae");
    if (!g_stream) {
      g_stream = stderr;
      Print("Logfile: Unable to open console ... using stderr\n");
    }
    Print("Logfile: Changed logging to console\n");
    Flush();
  }
  Unlock();
  return 0;
}

int Logfile::Flush() {
  Lock();
  if (g_rmlog) RMgLogFlush(g_rmlog);
  int rc = 0;
  if (g_state != 3 && g_stream) {
    rc = std::fflush(g_stream);
    // The retry goes to the console, but rc still reports the first failure.
    if (rc != 0 && g_stream != stderr) {
      Console();
      std::fflush(g_stream);
    }
  }
  Unlock();
  return rc;
}

std::string Logfile::FormatText(const char* fmt, va_list ap) {
  va_list copy;
  // vsnprintf uses up its argument list, so the first pass works on a copy and ap stays fresh for
  // the second. That pass runs from 512 characters up, where the terminator no longer fits in
  // small.
  va_copy(copy, ap);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  big.resize(static_cast<size_t>(n));
  return big;
}

// Needs the lock held. Returns the text's length without indent and newline, so Print("x") gives
// 1; 0 when nothing is open; -1 when the first attempt failed, even if the console then took the
// text.
int Logfile::WriteText(const std::string& text, bool indent_and_newline) {
  if (g_state == 3 || !g_stream) return 0;
  auto write = [&]() {
    if (indent_and_newline && std::fputs("    ", g_stream) < 0) return -1;
    if (std::fwrite(text.data(), 1, text.size(), g_stream) != text.size()) return -1;
    if (indent_and_newline && std::fputc('\n', g_stream) == EOF) return -1;
    return static_cast<int>(text.size());
  };
  int rc = write();
  if (rc < 0 && g_stream != stderr) {
    Console();
    write();
  }
  return rc;
}

int Logfile::Print(const char* fmt, ...) {
  Lock();
  va_list ap;
  va_start(ap, fmt);
  int rc = WriteText(FormatText(fmt, ap), true);
  va_end(ap);
  Unlock();
  return rc;
}

int Logfile::Trace(const char* fmt, ...) {
  Lock();
  va_list ap;
  va_start(ap, fmt);
  int rc = WriteText(FormatText(fmt, ap), false);
  va_end(ap);
  Unlock();
  return rc;
}

int Logfile::Skip(int n) {
  Lock();
  if (n > 0) WriteText(std::string(static_cast<size_t>(n), '\n'), false);
  Unlock();
  return 0;
}

void Logfile::SendLine(const char* text) {
  // Arguments go as type and value pairs, 507 for strings and 502 for int, ended by 0. The text is
  // itself an argument, so percent signs in it are not read as conversions.
  RMgLogText(g_rmlog, "%s%s %s[seq=%d] %s", 507, component_ ? component_ : "", 507,
             category_ ? category_ : "", 507, SessionContext::getLogId(), 502, g_rmlog_seq++, 507,
             text, 0);
}

int Logfile::Log(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = VLog(fmt, ap);
  va_end(ap);
  return rc;
}

// Adds the formatted piece to the unfinished line, sends each line that is now complete and keeps
// the rest. With "ab" pending, "c\nde" sends "abc", keeps "de" and returns 4. The result counts
// characters after escaping, including any truncation mark.
int Logfile::VLog(const char* fmt, va_list ap) {
  Lock();
  int n = std::vsnprintf(g_scratch, kScratch, fmt, ap);
  // At most 2047 characters survive formatting. A formatting error leaves an empty piece that
  // still counts as cut, so only the truncation mark is logged.
  int m = (n < 0 || n > kScratch - 1) ? kScratch - 1 : n;
  if (n < 0) g_scratch[0] = '\0', m = 0;
  const bool cut = m != n;

  int p = pending_;
  int w = p;
  int i = 0;
  const int limit = p + 2044;
  for (; i < m && w < limit; ++i) {
    unsigned char b = static_cast<unsigned char>(g_scratch[i]);
    if (b < 0x80) {
      line_[w++] = static_cast<char>(b);
    } else {
      // Bytes from 0x80 up always take three octal digits, so each becomes four characters: 0xC3
      // turns into \303. The limit is tested before each byte, so a piece ends at most 2047
      // characters past p.
      std::snprintf(line_ + w, 5, "\\%o", b);
      w += 4;
    }
  }
  line_[w] = '\0';
  int added = w - p;
  const bool stopped = i < m;

  // A piece that did not fit whole is marked, whatever its escaped length.
  if (cut || stopped || w > 2048) {
    // The older text goes out as a line of its own to make room: 10 pending characters and a piece
    // of 2040 would reach 2050. The terminator lands on the piece's first character, which is
    // therefore saved and put back before the move.
    if (p > 0) {
      char first = line_[p];
      line_[p] = '\0';
      SendLine(line_);
      line_[p] = first;
      std::memmove(line_, line_ + p, static_cast<size_t>(added) + 1);
      p = 0;
    }
    if (cut || stopped) {
      // The mark ends in a newline, so the loop below sends the shortened line now instead of
      // keeping it pending.
      std::strcat(line_ + p, " ... (truncated)\n");
      added = static_cast<int>(std::strlen(line_ + p));
    }
  }

  int total = p + added;
  int start = 0;
  for (int k = 0; k < total; ++k) {
    if (line_[k] == '\n') {
      line_[k] = '\0';
      SendLine(line_ + start);
      start = k + 1;
    }
  }
  if (start >= total) {
    pending_ = 0;
    line_[0] = '\0';
  } else {
    pending_ = total - start;
    std::memmove(line_, line_ + start, static_cast<size_t>(pending_));
    line_[pending_] = '\0';
  }
  Unlock();
  return added;
}

int Logfile::Header(const char* title) {
  Lock();
  std::string banner = std::string(title ? title : "") + " ";
  size_t nl = banner.rfind('\n');
  // Only the part after the last newline is padded to 80 columns: "\nERROR!" with its space counts
  // as 7 and gets 73 dashes.
  size_t column = nl == std::string::npos ? banner.size() : banner.size() - nl - 1;
  if (column < 80) banner.append(80 - column, '-');
  banner += '\n';
  Log("%s", banner.c_str());
  Unlock();
  return 0;
}

int Logfile::Error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = VError(fmt, ap);
  va_end(ap);
  return rc;
}

int Logfile::VError(const char* fmt, va_list ap) {
  Lock();
  std::string text = FormatText(fmt, ap);
  if (g_state != 3) {
    if (!g_ferr) Header("\nERROR!");
    WriteText(text + "\n", false);
  }
  // Read only after WriteText, whose fallback to the console can close the kept error log and
  // clear g_ferr.
  FILE* out = g_ferr;
  if (!out) {
    std::string dir = sysvget(SPCH_RUN);
    std::string path = dir + "/error.log";
    out = OpenErrorLog(path);
    if (!out) {
      std::fprintf(stderr, "ERROR: failed to open error.log in %s\n", dir.c_str());
      out = stderr;
    }
    std::fprintf(out, "\n%s  ===================================  [%s]\n", g_name ? g_name : "",
                 Timestamp());
  }
  std::fwrite(text.data(), 1, text.size(), out);
  std::fputc('\n', out);
  // Only a stream opened for this one message is closed; a kept log or stderr is just flushed.
  if (out != stderr && out != g_ferr)
    std::fclose(out);
  else
    std::fflush(out);
  Unlock();
  return 0;
}

// Nonzero holds error.log open so that the errors that follow share one heading; repeating it
// changes nothing. Zero closes it again.
int Logfile::Error(int keep) {
  Lock();
  if (keep) {
    if (!g_ferr) {
      std::string dir = sysvget(SPCH_RUN);
      g_ferr = OpenErrorLog(dir + "/error.log");
      if (!g_ferr) {
        std::fprintf(stderr, "ERROR: failed to open error.log in %s\n", dir.c_str());
        g_ferr = stderr;
      }
      std::fprintf(g_ferr, "\n%s  ===================================  [%s]\n",
                   g_name ? g_name : "", Timestamp());
    }
  } else if (g_ferr) {
    if (g_ferr != stderr) std::fclose(g_ferr);
    g_ferr = nullptr;
  }
  Unlock();
  return 0;
}

char* Logfile::NextRingBuffer() {
  if (!ring_) return nullptr;
  ring_index_ = (ring_index_ + 1) % kRingBuffers;
  return ring_ + ring_index_ * kRingSize;
}

// Returns a ring buffer, or the caller's own pointer when there is no ring or the conversion
// fails. Callers must not free it or keep it for long.
const char* Logfile::filename_to_utf8(const char* text) {
  Lock();
  char* out = NextRingBuffer();
  const char* result = text;
  if (out) {
    if (!default_cs_) default_cs_ = zul_get_def_cs();
    if (zul_to_utf8(static_cast<zul_cs*>(default_cs_), text, -1, out, ring_size_) >= 0)
      result = out;
  }
  Unlock();
  return result;
}

const char* Logfile::text_to_utf8(const char* text) {
  Lock();
  char* out = NextRingBuffer();
  const char* result = text;
  if (out) {
    uint32_t cp = zv_get_cp(nullptr);
    // The code page is asked for on each call, and the set is rebuilt only when it has changed.
    if (!engine_cs_ || cp != engine_cp_) {
      if (!default_cs_) default_cs_ = zul_get_def_cs();
      FreeCodeSets();
      engine_cp_ = cp;
      char name[16];
      std::snprintf(name, sizeof name, "%u", cp);
      engine_cs_ = zul_cs_new(name);
      if (!engine_cs_) engine_cs_ = default_cs_;
    }
    if (zul_to_utf8(static_cast<zul_cs*>(engine_cs_), text, -1, out, ring_size_) >= 0) result = out;
  }
  Unlock();
  return result;
}

// Gives text such as "Mar  5 14:07:09.042 2024" in one static buffer that the next call
// overwrites; the callers here hold the log lock.
const char* Timestamp() {
  static char buf[48];
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  time_t now = tv.tv_sec;
  struct tm tm;
  if (!localtime_r(&now, &tm)) return "?TimeNotAvailable?";
  char date[16];
  char clock[16];
  std::strftime(date, sizeof date, "%b %e ", &tm);
  std::strftime(clock, sizeof clock, "%H:%M:%S", &tm);
  std::snprintf(buf, sizeof buf, "%s%.8s.%2.3d %d", date, clock,
                static_cast<int>(tv.tv_usec / 1000), tm.tm_year + 1900);
  return buf;
}

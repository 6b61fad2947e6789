#pragma once

#include <pthread.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

// The engine log. One object per process (Morvind::Logger, reached through
// LoggerP). Trace lines go to the outside logging library, Print and Error
// texts to the trace stream ("engine.log"), Error texts also to error.log.
// Every public operation may be called from any thread; all work is
// serialised by one recursive mutex.
class Logfile {
 public:
  enum Category {
    ENG = 0,
    WSI,
    AUD,
    SIG,
    FM,
    DM,
    LM,
    AW,
    TRN,
    NBST,
    CONF,
    SRCH,
    VOC,
    API,
    SEQ,
    LAT,
  };
  struct LogType {
    uint32_t mask;
    const char* name;
  };
  static const LogType StaticLogTypes[16];
  static constexpr uint32_t kInitialMask = 0x40000010u;
  // Bit pattern of a level: 0 always, 1..3 the category's level.
  static constexpr uint32_t LevelPattern(int level) {
    return level == 0 ? 0u : level == 1 ? 0x55555555u : level == 2 ? 0xaaaaaaaau : 0xffffffffu;
  }

  // Constant-initialised: the log must be usable from any static
  // initialiser, so its state is set up by Construct, not by a constructor.
  constexpr Logfile() = default;
  ~Logfile() = default;
  Logfile(const Logfile&) = delete;
  Logfile& operator=(const Logfile&) = delete;

  // Reference-counted set-up and tear-down.
  void Construct();
  void Destruct();

  // Is a line of category c at this level produced? No lock, no call cost.
  bool Enabled(int c, int level) const {
    uint32_t m = StaticLogTypes[c].mask;
    return (m & level_mask_) >= (m & LevelPattern(level));
  }
  uint32_t LevelMask() const { return level_mask_; }
  // Sets the selected categories to level kind (1..3; anything else: off).
  int Set_Log_Level(uint32_t mask, int kind);

  // Opens the trace file and the outside library: path, fopen mode, unused,
  // directory of "kelmond_log.properties" and "codeset/", identity, component
  // ("ASR" when null). 0 or -1.
  int Open(const char* path, const char* mode, const char* unused, const char* directory,
           const char* identity, const char* component);
  // Adopts a caller's stream (never closed by the log). 0 or -1.
  int Open(const char* path, FILE* stream);
  int Close();
  int Console();
  int Flush();
  int Print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  int Log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  int VLog(const char* fmt, va_list ap);
  int Trace(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  int Skip(int n);
  int Error(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  int VError(const char* fmt, va_list ap);
  int Error(int keep);
  int Header(const char* title);

  // 0, or kMutexFailed (the failure and its pthread code are logged).
  static constexpr int kMutexFailed = -27;
  int Lock();
  int Unlock();

  // Category name of the lines logged next; call under the lock.
  void SetCategory(const char* name) { category_ = name; }
  void SetCategory(int c) { category_ = StaticLogTypes[c].name; }
  const char* Category() const { return category_; }

  // UTF-8 forms for the outside library; each result stays valid for the
  // next four conversions.
  const char* filename_to_utf8(const char* text);
  const char* text_to_utf8(const char* text);

  static void** getRMLogObj();
  static FILE* stream();
  static int state();
  static const char* name();

 private:
  int OpenLocked(const char* path, const char* mode, const char* directory, const char* identity,
                 const char* component);
  int CloseLocked();
  static std::string FormatText(const char* fmt, va_list ap);
  int WriteText(const std::string& text, bool indent_and_newline);
  void SendLine(const char* text);
  void FreeCodeSets();
  char* NextRingBuffer();

  char* component_ = nullptr;
  int pending_ = 0;
  char line_[4096] = {};
  const LogType* types_ = StaticLogTypes;
  uint32_t level_mask_ = kInitialMask;
  const char* category_ = "ENG";
  char* ring_ = nullptr;
  int ring_size_ = 0;
  int ring_index_ = 0;
  uint32_t engine_cp_ = 0;
  void* engine_cs_ = nullptr;
  void* default_cs_ = nullptr;
};

// The process-wide log.
extern Logfile* const LoggerP;
Logfile* getLogger();

// Local time as "Mmm dd hh:mm:ss.mmm yyyy"; static buffer until next call.
const char* Timestamp();

// A trace line of one category and level; nothing is formatted when the
// category is below that level.
#define KEL_TRACE(cat, level, ...)          \
  do {                                      \
    if (LoggerP->Enabled((cat), (level))) { \
      LoggerP->Lock();                      \
      LoggerP->SetCategory(cat);            \
      LoggerP->Log(__VA_ARGS__);            \
      LoggerP->Unlock();                    \
    }                                       \
  } while (0)

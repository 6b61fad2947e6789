#pragma once

#include <cstddef>
#include <cstdint>

// The part of a client session that the foundation needs: the log id and the
// code-page state. The server's Session derives from it. One context at a time
// is current; with none current, every accessor below falls back to the
// process-wide values.
class SessionContext {
 public:
  static constexpr std::size_t kLogIdSize = 256;

  // Copies the process-wide code page, limits, lower-casing table and log id.
  SessionContext();
  virtual ~SessionContext();
  SessionContext(const SessionContext&) = delete;
  SessionContext& operator=(const SessionContext&) = delete;

  // Current context or null.
  static SessionContext* Current();
  // Makes ctx current (null: none); returns the previous one.
  static SessionContext* SetCurrent(SessionContext* ctx);

  // These act on the current context, or on the process-wide values when
  // there is none.
  static const char* getLogId();
  // printf-style into the log id; cut at 255 bytes. Returns false when cut.
  static bool setLogId(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  static uint32_t get_codepage();
  static void set_codepage(uint32_t cp);
  static const int* getDBCS_Limits();
  static void setDBCS_Limits(const int limits[4]);
  static const unsigned char* getzv_tolower_();
  // Returns the previous table.
  static const unsigned char* setzv_tolower_(const unsigned char* table);

  // The three lower-casing tables.
  static const unsigned char* getzv_tolower_C();
  static const unsigned char* getzv_tolower_850();
  static const unsigned char* getzv_tolower_1252();

  // Language id that replies built for this session carry: the client's
  // language when set and not empty, else the session's. Null: none.
  virtual const char* replyLanguage() const { return nullptr; }
  // The current context's reply language, or "" when there is none.
  static const char* CurrentReplyLanguage();

  // Per-object access, used when a caller names a session explicitly.
  char* logIdBuffer() { return log_id_; }
  uint32_t codepage() const { return codepage_; }
  void setCodepage(uint32_t cp) { codepage_ = cp; }
  const int* dbcsLimits() const { return dbcs_limits_; }
  void setDbcsLimits(const int limits[4]);
  const unsigned char* tolower() const { return tolower_; }
  void setTolower(const unsigned char* t) { tolower_ = t; }

 private:
  char log_id_[kLogIdSize];
  uint32_t codepage_;
  int dbcs_limits_[4];
  const unsigned char* tolower_;
};

// Process-wide values used when no context is current.
namespace session_globals {
char* globalLogId();
uint32_t& codepage();
int* DBCS_Limits();
const unsigned char*& global_zv_tolower_();
}  // namespace session_globals

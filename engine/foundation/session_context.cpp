/*
 * Resolves each static accessor to the current context's own member or, with none current, to a
 * file-level variable of the same meaning. A new context takes a snapshot of those variables, so
 * later process-wide changes do not reach it. The current context is a borrowed pointer in a plain
 * global without locking. The lower-casing tables are built at compile time and do not change.
 */
#include "foundation/session_context.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

struct LowerTables {
  unsigned char c[256];
  unsigned char cp850[256];
  unsigned char cp1252[256];
};

// All three tables start as the identity with A-Z folded, so a byte without a case pair maps to
// itself; the code-page tables then override their own upper-case entries.
constexpr LowerTables MakeTables() {
  LowerTables t{};
  for (int i = 0; i < 256; ++i) {
    unsigned char b = static_cast<unsigned char>(i);
    if (i >= 'A' && i <= 'Z') b = static_cast<unsigned char>(i + 32);
    t.c[i] = t.cp850[i] = t.cp1252[i] = b;
  }
  // Case pairs of code page 850 (upper -> lower).
  constexpr unsigned char pairs850[][2] = {
      {128, 135}, {142, 132}, {143, 134}, {144, 130}, {146, 145}, {153, 148},
      {154, 129}, {157, 155}, {165, 164}, {181, 160}, {182, 131}, {183, 133},
      {199, 198}, {209, 208}, {210, 136}, {211, 137}, {212, 138}, {214, 161},
      {215, 140}, {216, 139}, {222, 141}, {224, 162}, {226, 147}, {227, 149},
      {229, 228}, {232, 231}, {233, 163}, {234, 150}, {235, 151}, {237, 236}};
  for (const auto& p : pairs850) t.cp850[p[0]] = p[1];
  t.cp1252[138] = 154;
  t.cp1252[140] = 156;
  t.cp1252[142] = 158;
  t.cp1252[159] = 255;
  // Here upper and lower case lie 32 apart: 192 becomes 224. 215 is the multiplication sign, which
  // has no lower case.
  for (int i = 192; i <= 222; ++i)
    if (i != 215) t.cp1252[i] = static_cast<unsigned char>(i + 32);
  return t;
}

constexpr LowerTables kTables = MakeTables();

// Constant-initialised, so usable from any static initialiser.
SessionContext* g_current = nullptr;
char g_log_id[SessionContext::kLogIdSize] = {};
uint32_t g_codepage = 1252;
int g_limits[4] = {256, 0, 0, 0};
const unsigned char* g_tolower = kTables.c;

// vsnprintf returns the length the whole text needs without its NUL, so n equal to size is already
// a cut: with 256 bytes, 255 characters fit and 256 lose the last.
bool FormatInto(char* buf, std::size_t size, const char* fmt, va_list ap) {
  int n = std::vsnprintf(buf, size, fmt, ap);
  if (n < 0) {
    // After a formatting error the buffer's content is not reliable, so it becomes an empty
    // string.
    buf[0] = '\0';
    return false;
  }
  return static_cast<std::size_t>(n) < size;
}

}  // namespace

namespace session_globals {
char* globalLogId() { return g_log_id; }
uint32_t& codepage() { return g_codepage; }
int* DBCS_Limits() { return g_limits; }
const unsigned char*& global_zv_tolower_() { return g_tolower; }
}  // namespace session_globals

SessionContext::SessionContext() : codepage_(g_codepage), tolower_(g_tolower) {
  std::memcpy(dbcs_limits_, g_limits, sizeof dbcs_limits_);
  std::memcpy(log_id_, g_log_id, sizeof log_id_);
}

SessionContext::~SessionContext() {
  // Prevents a dangling current pointer. The context that was current earlier is not restored; a
  // caller that nests contexts must pass SetCurrent's result back itself.
  if (g_current == this) g_current = nullptr;
}

SessionContext* SessionContext::Current() { return g_current; }

SessionContext* SessionContext::SetCurrent(SessionContext* ctx) {
  SessionContext* prev = g_current;
  g_current = ctx;
  return prev;
}

const char* SessionContext::getLogId() { return g_current ? g_current->log_id_ : g_log_id; }

bool SessionContext::setLogId(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // No argument may point into the log id being written, such as the result of getLogId(), because
  // vsnprintf is undefined for overlapping buffers.
  bool whole = FormatInto(g_current ? g_current->log_id_ : g_log_id, kLogIdSize, fmt, ap);
  va_end(ap);
  return whole;
}

const char* SessionContext::CurrentReplyLanguage() {
  const char* lang = g_current ? g_current->replyLanguage() : nullptr;
  return lang ? lang : "";
}

uint32_t SessionContext::get_codepage() { return g_current ? g_current->codepage_ : g_codepage; }

void SessionContext::set_codepage(uint32_t cp) {
  if (g_current)
    g_current->codepage_ = cp;
  else
    g_codepage = cp;
}

const int* SessionContext::getDBCS_Limits() {
  return g_current ? g_current->dbcs_limits_ : g_limits;
}

void SessionContext::setDBCS_Limits(const int limits[4]) {
  std::memcpy(g_current ? g_current->dbcs_limits_ : g_limits, limits, 4 * sizeof(int));
}

void SessionContext::setDbcsLimits(const int limits[4]) {
  std::memcpy(dbcs_limits_, limits, sizeof dbcs_limits_);
}

const unsigned char* SessionContext::getzv_tolower_() {
  return g_current ? g_current->tolower_ : g_tolower;
}

const unsigned char* SessionContext::setzv_tolower_(const unsigned char* table) {
  // The reference fixes one slot for both the read and the write. Only the pointer is stored, so
  // the table must outlive its use here.
  const unsigned char*& slot = g_current ? g_current->tolower_ : g_tolower;
  const unsigned char* prev = slot;
  slot = table;
  return prev;
}

const unsigned char* SessionContext::getzv_tolower_C() { return kTables.c; }
const unsigned char* SessionContext::getzv_tolower_850() { return kTables.cp850; }
const unsigned char* SessionContext::getzv_tolower_1252() { return kTables.cp1252; }

/*
 * Converts text from numbered code pages to UTF-8 through iconv, and keeps a process-wide message
 * search list. A converter made by zul_cs_new wraps one iconv descriptor, can serve many
 * zul_to_utf8 calls, and ends in zul_cs_free. The mutex guards the two strings and not the
 * descriptors, so threads sharing a converter must take turns.
 */
#include "codeset/zul.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

struct zul_cs {
  iconv_t cd;
};

namespace {

std::mutex g_mu;
std::string g_dir;
std::string g_nlspath;

zul_cs* Open(const char* from) {
  iconv_t cd = iconv_open("UTF-8", from);
  // iconv_open reports failure as -1 cast to iconv_t, so a null test would miss it.
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  return new zul_cs{cd};
}

}  // namespace

extern "C" {

void zul_set_dir(const char* dir) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_dir = dir ? dir : "";
}

const char* zul_get_nlspath(void) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_nlspath.empty()) {
    const char* env = std::getenv("NLSPATH");
    g_nlspath = env ? env : "";
  }
  return g_nlspath.c_str();
}

void zul_prepend_nlspath(const char* pattern) {
  if (!pattern) return;
  // Seeds the list from NLSPATH first, so the prepend keeps the environment's entries. It must run
  // before the lock below, because it takes the same non-recursive mutex.
  zul_get_nlspath();
  std::lock_guard<std::mutex> lock(g_mu);
  g_nlspath = g_nlspath.empty() ? std::string(pattern) : std::string(pattern) + ":" + g_nlspath;
}

zul_cs* zul_get_def_cs(void) {
  static zul_cs* def = [] {
    zul_cs* cs = Open("UTF-8");
    return cs;
  }();
  return def;
}

zul_cs* zul_cs_new(const char* codepage) {
  if (!codepage || !*codepage) return nullptr;
  // Digits alone pass, so "850" opens as "CP850" while "850//IGNORE" is refused.
  for (const char* p = codepage; *p; ++p)
    if (*p < '0' || *p > '9') return nullptr;
  std::string name = std::string("CP") + codepage;
  return Open(name.c_str());
}

void zul_cs_free(zul_cs* cs) {
  if (!cs || cs == zul_get_def_cs()) return;
  iconv_close(cs->cd);
  delete cs;
}

int zul_to_utf8(zul_cs* cs, const char* text, int len, char* out, int size) {
  if (!cs || !out || size <= 0) return -1;
  out[0] = '\0';
  if (!text) return 0;
  size_t in_left = len < 0 ? std::strlen(text) : static_cast<size_t>(len);
  char* in = const_cast<char*>(text);
  char* o = out;
  size_t out_left = static_cast<size_t>(size) - 1;
  // Returns the descriptor to its initial shift state, which an earlier text may have changed.
  iconv(cs->cd, nullptr, nullptr, nullptr, nullptr);
  while (in_left > 0 && out_left > 0) {
    size_t r = iconv(cs->cd, &in, &in_left, &o, &out_left);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) break;
    // Invalid or incomplete sequence: mark it and go on after one byte.
    *o++ = '?';
    --out_left;
    ++in;
    --in_left;
    iconv(cs->cd, nullptr, nullptr, nullptr, nullptr);
  }
  *o = '\0';
  return static_cast<int>(o - out);
}

}  // extern "C"

/*
 * Resolves a fixed set of path variables through a cache with one entry per variable. The first
 * sysvget reads the configuration, which fills entries from its stanza and makes sure the variable
 * tree has a starting directory; entries still empty are taken from the environment or built from
 * a parent variable. The cache and the two flags are plain globals shared by all these functions.
 */
#include "foundation/sysvars.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "foundation/codepage.h"
#include "foundation/morvind.h"
#include "foundation/stanza.h"

namespace {

// A variable's name, the variable it is built from and the text appended to that parent's value;
// the subpath "/.." instead makes Derive cut the parent's last component.
struct VarRow {
  const char* name;
  Vvar parent;
  const char* subpath;
};

// Rows are indexed by Vvar, so their order must match the enum. SPCH_ROOT and SPCH_BIN are each
// other's parent, so one of them has to get its value from elsewhere.
constexpr VarRow kEnvVars[kNumVvars] = {
    {"SPCH_NONE", SPCH_NONE, ""},      {"SPCH_ROOT", SPCH_BIN, "/.."},
    {"SPCH_BIN", SPCH_ROOT, "/bin"},   {"SPCH_RW", SPCH_ROOT, ""},
    {"SPCH_USERS", SPCH_RW, "/users"}, {"SPCH_DUF", SPCH_USERS, "/client.dfl"},
    {"SPCH_RO", SPCH_ROOT, "/vocabs"}, {"SPCH_PATH", SPCH_RO, "/langs/%L/pools"},
    {"SPCH_RUN", SPCH_RW, "/temp"},    {"SPCH_TRN", SPCH_RW, "/temp"},
    {"SPCH_LOG", SPCH_RW, "/temp"},    {"SPCH_PCMFMT", SPCH_NONE, ""},
    {"SPCH_PCMSAV", SPCH_NONE, ""},
};

// An empty optional means not resolved yet, which differs from a cached empty string.
std::optional<std::string> g_cache[kNumVvars];
bool g_inited = false;
bool g_reading = false;  // guards against re-entry while the configuration is read

const char* Env(const char* name) { return getreg(name); }

// Skips the leading '$' unchecked, so callers test for it first. "$A/b" with A set to "/x" gives
// "/x/b", and "/b" when A is unset.
std::string ExpandVar(const char* text) {
  const char* name = text + 1;
  const char* slash = zv_strchr(name, '/');
  std::string var = slash ? std::string(name, static_cast<std::size_t>(slash - name)) : name;
  const char* value = Env(var.c_str());
  std::string out = value ? value : "";
  if (slash) out += slash;
  return out;
}

void ReadConfigOnce() {
  if (g_inited || g_reading) return;
  g_reading = true;
  sysvars(static_cast<const char*>(nullptr));
  g_reading = false;
}

std::string Derive(int v, int depth) {
  const VarRow& row = kEnvVars[v];
  std::string parent;
  // The depth limit ends the SPCH_ROOT and SPCH_BIN cycle when neither has a value: the calls
  // alternate until depth reaches kNumVvars, and parent then stays empty.
  if (row.parent != SPCH_NONE && depth < kNumVvars) {
    // Resolve the parent through the cache and environment as sysvget does.
    int p = row.parent;
    if (g_cache[p]) {
      parent = *g_cache[p];
    } else if (const char* e = Env(kEnvVars[p].name)) {
      g_cache[p] = e;
      parent = e;
    } else {
      g_cache[p] = Derive(p, depth + 1);
      parent = *g_cache[p];
    }
  }
  if (std::strcmp(row.subpath, "/..") == 0) {
    // "/opt/x/bin" becomes "/opt/x".
    std::size_t cut = parent.rfind('/');
    if (cut == std::string::npos) return parent + "/..";
    return parent.substr(0, cut);
  }
  std::string value = parent + row.subpath;
  // Without a readable "/vocabs" directory the parent itself serves.
  if (v == SPCH_RO && access(value.c_str(), R_OK) != 0) return parent;
  return value;
}

}  // namespace

const char* sysvget(Vvar v) {
  if (v <= SPCH_NONE || v >= kNumVvars) return "";
  ReadConfigOnce();
  // A cached value wins over the environment here, and an environment value is kept once read, so
  // later changes to it go unseen until the entry is dropped.
  if (!g_cache[v]) {
    if (const char* e = Env(kEnvVars[v].name))
      g_cache[v] = e;
    else
      g_cache[v] = Derive(v, 0);
  }
  return g_cache[v]->c_str();
}

const char* sysvget(const char* name) {
  if (!name) return nullptr;
  for (int v = 1; v < kNumVvars; ++v)
    if (std::strcmp(name, kEnvVars[v].name) == 0) return sysvget(static_cast<Vvar>(v));
  return nullptr;
}

void sysvars(Stanza& config) {
  static const char kStanzaName[] = "Variables";
  int n = config.Num_Tags(kStanzaName);
  for (int i = 0; i < n; ++i) {
    const char* tag = config.Tag_Name(kStanzaName, i);
    const char* value = config.Get(kStanzaName, i);
    if (!tag || !value) continue;
    for (int v = 1; v < kNumVvars; ++v) {
      if (std::strcmp(tag, kEnvVars[v].name) != 0) continue;
      // Replacing the value before the '$' test means an environment value is expanded as well.
      if (const char* e = Env(tag)) value = e;
      if (value[0] == '$')
        sysvset(static_cast<Vvar>(v), ExpandVar(value).c_str());
      else
        sysvset(static_cast<Vvar>(v), value);
      break;
    }
  }
  // With neither end of the cycle set by the stanza, a start is chosen: the environment, then the
  // directory of the configuration file, then the working directory.
  if (!g_cache[SPCH_BIN] && !g_cache[SPCH_ROOT]) {
    if (const char* bin = Env("SPCH_BIN")) {
      g_cache[SPCH_BIN] = bin;
    } else if (const char* root = Env("SPCH_ROOT")) {
      g_cache[SPCH_ROOT] = root;
    } else {
      const char* name = config.FileName();
      const char* slash = name ? std::strrchr(name, '/') : nullptr;
      if (slash) {
        g_cache[SPCH_BIN] = std::string(name, static_cast<std::size_t>(slash - name));
      } else {
        char* cwd = getcwd(nullptr, 0);
        g_cache[SPCH_BIN] = cwd ? cwd : "";
        std::free(cwd);
      }
    }
  }
  // Set even when the stanza gave nothing, so sysvget does not read the configuration again on
  // each call.
  g_inited = true;
}

void sysvars(const char* config_name) {
  if (!config_name) config_name = Env("SPCH_CFG");
  Stanza config("configuration");
  config.open(config_name ? config_name : "", kStanzaReadOnly);
  sysvars(config);
  config.close();
}

void sysvset(Vvar v, const char* text) {
  if (v <= SPCH_NONE || v >= kNumVvars) return;
  if (text)
    g_cache[v] = text;
  else
    g_cache[v].reset();
}

void sysvend() {
  for (auto& c : g_cache) c.reset();
  g_inited = false;
}

char* readVar(const char* text, char* buf, std::size_t size, bool* truncated) {
  bool cut = false;
  if (buf && size > 0) {
    std::string out = (text && text[0] == '$') ? ExpandVar(text) : std::string(text ? text : "");
    std::size_t n = out.size();
    // One byte is kept for the NUL: "abcd" with size 4 is cut to "abc", while "abc" fits whole.
    if (n >= size) {
      n = size - 1;
      cut = true;
    }
    std::memcpy(buf, out.data(), n);
    buf[n] = '\0';
  } else {
    cut = true;
  }
  if (truncated) *truncated = cut;
  return buf;
}

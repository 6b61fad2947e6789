#pragma once

#include <cstddef>

class Stanza;

// The system path variables. Each value comes from the environment, else
// from the "Variables" stanza of the configuration file (SPCH_CFG), else is
// derived from another variable; values are cached until sysvend.
enum Vvar : int {
  SPCH_NONE = 0,
  SPCH_ROOT = 1,
  SPCH_BIN = 2,
  SPCH_RW = 3,
  SPCH_USERS = 4,
  SPCH_DUF = 5,
  SPCH_RO = 6,
  SPCH_PATH = 7,
  SPCH_RUN = 8,
  SPCH_TRN = 9,
  SPCH_LOG = 10,
  SPCH_PCMFMT = 11,
  SPCH_PCMSAV = 12,
};
constexpr int kNumVvars = 13;

// The variable's value (never null; "" for SPCH_NONE or an index out of
// range). Reads the configuration on first use. Valid until sysvset replaces
// it or sysvend runs. Not thread-safe.
const char* sysvget(Vvar v);
// The same by name among SPCH_ROOT..SPCH_PCMSAV; null for other names.
const char* sysvget(const char* name);
// Caches the "Variables" stanza of an open configuration (the environment
// still wins) and marks the variables read.
void sysvars(Stanza& config);
// Opens the named configuration (SPCH_CFG when null) read-only and reads it
// as above.
void sysvars(const char* config_name);
// Replaces the cached value of a variable 1..12 by a copy of text; a null
// text drops it so that it is derived again.
void sysvset(Vvar v, const char* text);
// Drops every cached value and marks the variables unread.
void sysvend();
// Expands "$NAME/rest" into buf: the environment value of NAME (empty when
// unset) followed by "/rest". Writes at most size bytes including the NUL;
// *truncated (when given) tells whether the result was cut. Returns buf.
char* readVar(const char* text, char* buf, std::size_t size, bool* truncated = nullptr);

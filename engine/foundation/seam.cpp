/*
 * Keeps the process-wide list of seams as a chain threaded through the SeamEntry objects
 * themselves, so registering one allocates nothing; the two list functions copy out what they find
 * by walking it.
 */
#include "foundation/seam.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {
// Constant-initialised, so an entry built by any static initialiser finds a valid list head.
constinit const SeamEntry* g_first_seam = nullptr;
}  // namespace

void SeamEntry::Link() {
  next_ = g_first_seam;
  g_first_seam = this;
}

void Seam_Not_Installed(const char* name) {
  std::fprintf(stderr, "kelmond: %s was never installed\n", name);
  std::fflush(stderr);
  std::abort();
}

std::vector<const SeamEntry*> All_Seams() {
  std::vector<const SeamEntry*> all;
  for (const SeamEntry* s = g_first_seam; s != nullptr; s = s->Next()) all.push_back(s);
  return all;
}

std::vector<std::string> Empty_Seams() {
  std::vector<std::string> empty;
  for (const SeamEntry* s : All_Seams())
    if (!s->Filled()) empty.emplace_back(s->Name());
  std::sort(empty.begin(), empty.end());
  return empty;
}

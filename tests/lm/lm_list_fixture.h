/*
 * Writes stanza lines to a temporary file and opens it as the Resolve a mixture reads its weights
 * from, and gives tests typed access to the scripted models inside a list.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acoustic_fixture/file_write.h"
#include "fake_models.h"
#include "fixtures/temp_dir.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "lm/lm_list.h"

namespace lm_fakes {

// A stanza file of the given lines, opened with its first stanza current.
class StanzaResolver {
 public:
  explicit StanzaResolver(const std::vector<acoustic_fixture::StanzaLine>& lines) {
    const std::string path = dir_.file("mix.ini");
    EXPECT_TRUE(acoustic_fixture::WriteFileAtomic(path, acoustic_fixture::StanzaText(lines)));
    EXPECT_EQ(resolve_.open(path.c_str(), kStanzaReadOnly), 0);
    if (!lines.empty()) resolve_.SetStanza(lines[0].stanza.c_str());
  }
  Resolve* get() { return &resolve_; }
  const fixtures::TempDir& dir() const { return dir_; }

 private:
  // Declared before resolve_, so the directory outlives the resolver that opened a file in it.
  fixtures::TempDir dir_;
  Resolve resolve_{"mix", 4, 1};
};

// The cast is unchecked, so the slot must hold a ScriptedLm.
inline ScriptedLm& Scripted(LM_List& list, int index) {
  return *static_cast<ScriptedLm*>(list.Model(index));
}

}  // namespace lm_fakes

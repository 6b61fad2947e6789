#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acoustic_fixture/file_write.h"
#include "fixtures/temp_dir.h"
#include "fixtures/toy_trigram.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "lm/lm_list.h"
#include "lm/lm_trigram.h"

namespace lm_trigram_support {

// The toy trigram's files and a stanza naming them, which a test edits
// before defining a model from it.
class TrigramStanza {
 public:
  explicit TrigramStanza(int version = 5) : keys_(fixtures::WriteToyTrigram(dir_.path(), version)) {}

  // Replaces the key's value, or appends the key.
  void Set(const std::string& tag, const std::string& value) {
    for (auto& [t, v] : keys_) {
      if (t == tag) {
        v = value;
        return;
      }
    }
    keys_.emplace_back(tag, value);
  }
  void Remove(const std::string& tag) {
    std::erase_if(keys_, [&](const auto& kv) { return kv.first == tag; });
  }
  // Writes bytes beside the stanza and names them under tag.
  void SetFile(const std::string& tag, const std::string& name, const std::string& bytes) {
    EXPECT_TRUE(acoustic_fixture::WriteFileAtomic(dir_.file(name), bytes));
    Set(tag, name);
  }
  const fixtures::TempDir& dir() const { return dir_; }

  // Writes the stanza file and defines model from it.
  int Define(LM_Trigram& model, LM_List* list = nullptr, int vocabularySize = fixtures::kToyWords) {
    std::vector<acoustic_fixture::StanzaLine> lines;
    for (const auto& [t, v] : keys_) lines.push_back({"Vocabulary", t, v});
    const std::string path = dir_.file("vocab.ini");
    EXPECT_TRUE(acoustic_fixture::WriteFileAtomic(path, acoustic_fixture::StanzaText(lines)));
    Resolve resolve("vocab", 4, 1);
    EXPECT_EQ(resolve.open(path.c_str(), kStanzaReadOnly), 0);
    resolve.SetStanza("Vocabulary");
    return model.Define_Static(list, vocabularySize, &resolve, "toy");
  }

 private:
  fixtures::TempDir dir_;
  fixtures::StanzaKeys keys_;
};

}  // namespace lm_trigram_support

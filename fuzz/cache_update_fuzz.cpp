// A correction learnt from an utterance's tag map. Input: first tag and
// last tag (signed bytes), the number of new spellings (low two bits), a
// byte whose bit k gives spelling k a sounds-like text (bit 7: no array);
// then the spellings and the sounds-like texts given, each ended by a NUL;
// the rest is the tag map file. The map must stay readable and its first tag must
// carry the new count.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/morvind.h"
#include "foundation/stanza.h"
#include "lm/cache_update.h"
#include "lm/lm_vocabulary.h"
#include "server/tag_map.h"

#include "fuzz_util.h"

namespace {

Morvind g_log_holder;

using fuzz_util::Check;

// Two vocabularies named "text" with a few words each.
struct Text final : LmVocabulary {
  int number = 0;
  std::vector<std::string> words;
  uint32_t TypeBits() const override { return 1; }
  bool Suspended() const override { return false; }
  int Expanse() const override { return number; }
  int Owner() const override { return 1; }
  int Number() const override { return number; }
  int WordCount() const override { return static_cast<int>(words.size()); }
  int ExternalCount() const override { return 0; }
  const int* ExternalSlots() const override { return nullptr; }
  const int* ExternalWords() const override { return nullptr; }
  int TopicWord(int) const override { return -1; }
  const char* Spelling(int word) const override {
    return word >= 0 && word < WordCount() ? words[word].c_str() : nullptr;
  }
  void SetWordActive(int, bool) override {}
  int UpdateGrammar() override { return 0; }
};

struct Table final : LmVocabularies {
  std::map<int, Text> text;
  Table() {
    text[1].number = 1;
    text[1].words = {"", "a", "b", "c", "new york", "o'k"};
    text[2].number = 2;
    text[2].words = {"", "x", "y"};
    InstallLmVocabularies(this);
  }
  LmVocabulary* ByNumber(int number) override {
    auto it = text.find(number);
    return it == text.end() ? nullptr : &it->second;
  }
  int FindWord(int, const char*) override { return -1; }
  int FindNamedWord(const char* name, int, const char* spelling, int& number) override {
    number = -1;
    if (std::strcmp(name, "text") != 0) return 0;
    number = 1;
    for (auto& [n, v] : text)
      for (int w = 1; spelling != nullptr && w < v.WordCount(); ++w)
        if (v.words[w] == spelling) return number = n, w;
    return 0;
  }
};

// Next NUL-ended text of the input, empty when it runs out.
std::string Take(const uint8_t*& at, const uint8_t* end) {
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(at, 0, static_cast<size_t>(end - at)));
  const uint8_t* stop = nul != nullptr ? nul : end;
  std::string text(reinterpret_cast<const char*>(at), static_cast<size_t>(stop - at));
  at = nul != nullptr ? nul + 1 : end;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static Table table;
  static const std::string dir = fuzz_util::ScratchDirectory("/tmp/cache_update_fuzz.XXXXXX");
  if (size < 4 || size > (1u << 14)) return 0;
  const int first = static_cast<int8_t>(bytes[0]);
  const int last = static_cast<int8_t>(bytes[1]);
  const int n = bytes[2] & 3;
  const unsigned sounds = bytes[3];
  const uint8_t* at = bytes + 4;
  const uint8_t* end = bytes + size;
  std::vector<std::string> spell_texts;
  std::vector<std::string> sound_texts;
  for (int k = 0; k < n; ++k) spell_texts.push_back(Take(at, end));
  for (int k = 0; k < n; ++k) sound_texts.push_back((sounds >> k) & 1 ? Take(at, end) : "");
  std::vector<const char*> spellings;
  std::vector<const char*> soundslikes;
  for (int k = 0; k < n; ++k) {
    spellings.push_back(spell_texts[k].c_str());
    soundslikes.push_back((sounds >> k) & 1 ? sound_texts[k].c_str() : nullptr);
  }

  const std::string path = dir + "/utt.tag";
  Check(fuzz_util::WriteAll(path, at, static_cast<size_t>(end - at)));
  {
    TagMap map;
    if (map.Open_For_Query(path.c_str(), kStanzaReadWrite) != 0) return 0;
    int tags = 0;
    Check(map.Get_NumTag(&tags) == 0);
    Update_Cache(7, &map, n, spellings.data(), (sounds & 0x80) != 0 ? nullptr : soundslikes.data(),
                 first, last);
    int after = 0;
    // Tags of the range that had no stanza of their own get one.
    Check(map.Get_NumTag(&after) == 0 && after >= tags);
    if (first < 1 || first > last || last > tags) Check(after == tags);
    if (first >= 1 && first <= last && last <= tags) Check(map.Get_Count(first) == n);
    Check(map.Close_File() == 0);
  }
  TagMap again;
  Check(again.Open_For_Query(path.c_str(), kStanzaReadOnly) == 0);
  again.Close_File();
  return 0;
}

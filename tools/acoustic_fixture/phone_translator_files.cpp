/*
 * Serialises a phone translator description into one file per tag and collects the stanza lines
 * that name the files, and it also builds a small toy model to feed that writer. The overload that
 * appends lines does the writing; the text overload calls it with an empty prefix and renders the
 * result. The toy builder fills in phones, questions, trees and roots first, then derives the
 * phone arcs and maps from the phone list, so the phones must be in place before that step.
 */
#include "acoustic_fixture/phone_translator_files.h"

#include <algorithm>

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/le_bytes.h"

namespace acoustic_fixture {

namespace {

std::string Le16s(const std::vector<int16_t>& values) {
  std::string bytes;
  for (int16_t v : values) {
    // Going through unsigned keeps sign bits out of the shift: -1 gives FF FF.
    const auto u = static_cast<uint16_t>(v);
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

std::string PhoneNameBytes(const std::vector<std::string>& phones) {
  std::string bytes;
  for (const std::string& p : phones) {
    bytes += p;
    // The NUL ends each name, so "D$" takes three bytes.
    bytes += '\0';
  }
  return bytes;
}

bool Omitted(const TranslatorFiles& f, const std::string& tag) {
  return std::find(f.omitted_tags.begin(), f.omitted_tags.end(), tag) != f.omitted_tags.end();
}

}  // namespace

bool WriteTranslatorFiles(const std::string& dir, const TranslatorFiles& f,
                          const std::string& prefix, std::vector<StanzaLine>* lines) {
  std::string tree;
  for (const auto& record : f.tree) AppendI32s(&tree, {record[0], record[1], record[2], record[3]});
  std::string roots;
  AppendI32s(&roots, f.roots);
  // Each entry is tag, then file name and bytes. All images are built before the first write, and
  // their order is also the order of the "Files" lines.
  const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> images = {
      {"Phone-Spellings",
       {"phones.spl", f.phone_spellings.empty() ? PhoneNameBytes(f.phones) : f.phone_spellings}},
      {"Phone-SpellMap", {"phones.map", f.spell_map}},
      {"Alloarc->Arc", {"alloarc.arc", Le16s(f.alloarc_arc)}},
      {"Questions", {"questions.qst", std::string(f.questions.begin(), f.questions.end())}},
      {"Decision-Tree", {"tree.dtr", tree}},
      {"Tree-Roots", {"roots.rts", roots}},
      {"Phone->Arcs", {"phone.arc", Le16s(f.phone_arcs)}},
      {"Phonology-Maps", {"phonology.map", Le16s(f.maps)}},
  };
  for (const auto& [tag, file] : images) {
    // Only Phonology-Maps is dropped for being empty. Another empty image, such as an empty
    // spell_map, still gets a file and a line unless its tag is omitted.
    if (Omitted(f, tag) || (tag == "Phonology-Maps" && f.maps.empty())) continue;
    // On failure *lines keeps the lines of the files already written.
    if (!WriteFileAtomic(dir + "/" + file.first, file.second)) return false;
    lines->push_back({"Files", tag, prefix + file.first});
  }
  const std::pair<const char*, const KeyValues*> stanzas[] = {
      {"Prototypes", &f.prototypes}, {"Liaisons", &f.liaisons},
      {"Onset", &f.onset},           {"Generate", &f.generate},
      {"Accept", &f.accept},         {"Special-Phones", &f.special_phones},
  };
  for (const auto& [stanza, values] : stanzas)
    for (const auto& [key, value] : *values) lines->push_back({stanza, key, value});
  return true;
}

bool WriteTranslatorFiles(const std::string& dir, const TranslatorFiles& f,
                          std::string* stanza_text) {
  std::vector<StanzaLine> lines;
  // A failed write leaves *stanza_text unchanged.
  if (!WriteTranslatorFiles(dir, f, "", &lines)) return false;
  lines.push_back({"Parameters", "Model", "toy"});
  *stanza_text = StanzaText(lines);
  return true;
}

// Arcs are appended but maps are replaced, so phone_arcs should be empty on entry; a second call
// would double the arcs.
void AddPlainPhoneArcs(TranslatorFiles& f) {
  const int p = static_cast<int>(f.phones.size());
  for (int i = 0; i < p; ++i) {
    if (i == 0 || i == p - 1) {
      // Boundary phones still take three places, which keeps the arcs of phone i at index 3 * i.
      f.phone_arcs.insert(f.phone_arcs.end(), {-1, -1, -1});
      continue;
    }
    // Numbering starts at phone 1: with the toy's 12 phones, "D$" gets 0 to 2, "a" (phone 3) 6 to
    // 8 and "u" 27 to 29.
    for (int k = 0; k < 3; ++k) f.phone_arcs.push_back(static_cast<int16_t>(3 * (i - 1) + k));
  }
  // Three maps of p entries each; the first and third stay all zero.
  f.maps.assign(3 * static_cast<std::size_t>(p), 0);
  for (int i = 0; i < p; ++i) f.maps[static_cast<std::size_t>(p + i)] = static_cast<int16_t>(i);
}

TranslatorFiles ToyTranslatorFiles(int labels) {
  // Each of the 30 arcs has one leaf or two, so only 30 to 60 leaves are possible.
  labels = std::clamp(labels, 30, 60);
  TranslatorFiles f;
  f.phones = {"#", "D$", "X", "a", "b", "c", "d", "e", "i", "o", "u", "|"};
  const int p = static_cast<int>(f.phones.size());
  const std::string vowels = "aeiou";
  const std::string consonants = "bcd";
  f.questions.assign(2 * static_cast<std::size_t>(p), 0);
  for (int i = 0; i < p; ++i) {
    const std::string& name = f.phones[i];
    // "D$" answers no to both questions; "#", "X" and "|" pass this test but match neither letter
    // list.
    if (name.size() != 1) continue;
    f.questions[i] = vowels.find(name[0]) != std::string::npos;
    f.questions[p + i] = consonants.find(name[0]) != std::string::npos;
  }
  constexpr int kArcs = 30;
  constexpr int kFirstSplit = 6;  // the first arc of "a"
  const int splits = labels - kArcs;
  // This header record also makes the first tree start at record 1, which leaves root 0 free to
  // mean no tree.
  f.tree.push_back({-1, 1, 2, kArcs});
  int16_t alloarc = 0;
  for (int a = 0; a < kArcs; ++a) {
    const int node = static_cast<int>(f.tree.size());
    f.roots.push_back(node);
    // Distance from the first split arc, wrapping past the last arc. 32 labels split arcs 6 and 7;
    // more than 54 labels wrap round to arc 0 and on.
    const int offset = (a - kFirstSplit + kArcs) % kArcs;
    if (offset < splits) {
      // The children are addressed as the next two records, so both leaves must be pushed straight
      // after this one. With 32 labels arc 6 has its root at 7, leaves at 8 and 9, and leaf
      // numbers 6 and 7.
      f.tree.push_back({node + 1, node + 2, 0, -1});
      f.tree.push_back({0, 0, 0, alloarc++});
      f.tree.push_back({0, 0, 0, alloarc++});
      // One entry per leaf, in leaf-number order; both leaves of a split arc lead back to the same
      // arc.
      f.alloarc_arc.push_back(static_cast<int16_t>(a));
      f.alloarc_arc.push_back(static_cast<int16_t>(a));
    } else {
      f.tree.push_back({0, 0, 0, alloarc++});
      f.alloarc_arc.push_back(static_cast<int16_t>(a));
    }
  }
  AddPlainPhoneArcs(f);
  return f;
}

}  // namespace acoustic_fixture

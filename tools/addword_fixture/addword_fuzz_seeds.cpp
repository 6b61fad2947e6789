/*
 * Packs the toy letter-to-sound data and phone rules into named seed inputs for two fuzz targets.
 * For the data target, generated tables travel with a small settings record whose writer and
 * reader here must agree byte for byte. For the rules target, phone names and phone strings are
 * combined with different selections of rules, classes and glottals, so that seeds also cover
 * absent entries and rules to be refused.
 */
#include "addword_fixture/addword_fuzz_seeds.h"

#include "acoustic_fixture/file_write.h"
#include "acoustic_fixture/le_bytes.h"
#include "acoustic_fixture/package_writer.h"
#include "addword_fixture/addword_set.h"

namespace addword_fixture {

namespace {

using acoustic_fixture::FuzzSeed;
using acoustic_fixture::PackageItem;

// The sizes in the settings come from the same generated data as the tables, so they agree with
// each other. Only model_phones is set independently, which lets a seed claim a different phone
// count from the one the tables were made for.
std::string DataPackage(const AddwordSetOptions& options, const std::string& spellings,
                        uint8_t model_phones = DataFuzzSettings{}.phone_count) {
  const LtsData d = ToyLtsData(options);
  DataFuzzSettings s;
  s.phone_count = model_phones;
  s.letter_outputs = static_cast<int16_t>(d.letter_outputs);
  s.acronym_outputs = static_cast<int16_t>(d.acronym_outputs);
  s.map_size = static_cast<int16_t>(d.map_size);
  s.tree_format = static_cast<uint8_t>(options.tree_format);
  s.trees = static_cast<uint8_t>(options.trees);
  s.bigrams = options.bigrams ? 1 : 0;
  s.separators = "_";
  std::vector<PackageItem> items = {
      {"set", DataFuzzSettingsBytes(s)},
      {"lo", LetterOutputsBytes(d.outputs)},
      {"lsq", Int16Bytes(d.lseq)},
      {"lol", Int16Bytes(LetterOutputListValues(d.lists))},
      {"acr", Int16Bytes(AcronymValues(d.map_size, d.acronyms))},
      {"t1", d.tree[0]},
      {"p1", d.prob[0]},
      {"spl", spellings},
  };
  // The second tree and its probabilities are packed only when the settings announce two trees,
  // and the bigrams only when their flag is 1.
  if (options.trees == 2) {
    items.push_back({"t2", d.tree[1]});
    items.push_back({"p2", d.prob[1]});
  }
  if (options.bigrams) items.push_back({"big", d.bigrams});
  return acoustic_fixture::PackageBytes(items);
}

}  // namespace

// Three little-endian 16-bit values fill bytes 0 to 5 and four single bytes fill 6 to 9, making
// the 10 of kDataFuzzSettingsBytes. The separators have no length field; they run to the end of
// the entry. A change in order or width must be repeated in ParseDataFuzzSettings.
std::string DataFuzzSettingsBytes(const DataFuzzSettings& s) {
  std::string bytes;
  acoustic_fixture::AppendLe16(&bytes, static_cast<uint16_t>(s.letter_outputs));
  acoustic_fixture::AppendLe16(&bytes, static_cast<uint16_t>(s.acronym_outputs));
  acoustic_fixture::AppendLe16(&bytes, static_cast<uint16_t>(s.map_size));
  bytes += static_cast<char>(s.tree_format);
  bytes += static_cast<char>(s.trees);
  bytes += static_cast<char>(s.bigrams);
  bytes += static_cast<char>(s.phone_count);
  return bytes + s.separators;
}

// Takes input of any length. The bytes 01 00 02 give letter_outputs 1 and acronym_outputs 2, with
// the other numbers 0, so trees and phone_count do not fall back to their defaults of 1 and 12.
// Values are not range-checked: FF FF reads as -1, and callers must bound what they use.
DataFuzzSettings ParseDataFuzzSettings(const uint8_t* bytes, std::size_t size) {
  auto at = [&](std::size_t i) -> uint8_t { return i < size ? bytes[i] : 0; };
  DataFuzzSettings s;
  s.letter_outputs = static_cast<int16_t>(at(0) | at(1) << 8);
  s.acronym_outputs = static_cast<int16_t>(at(2) | at(3) << 8);
  s.map_size = static_cast<int16_t>(at(4) | at(5) << 8);
  s.tree_format = at(6);
  s.trees = at(7);
  s.bigrams = at(8);
  s.phone_count = at(9);
  // Checked first because the unsigned subtraction would wrap for a shorter input.
  if (size > static_cast<std::size_t>(kDataFuzzSettingsBytes))
    s.separators.assign(reinterpret_cast<const char*>(bytes) + kDataFuzzSettingsBytes,
                        size - kDataFuzzSettingsBytes);
  return s;
}

std::vector<FuzzSeed> DataFuzzSeeds() {
  // Besides plain words, the lines hold the separator inside a word, a character that is neither
  // letter nor separator, and a spelling made only of separators.
  const std::string spellings = "hello\nab_cd\nx#y\n__\nqueue\n";
  std::vector<FuzzSeed> seeds;
  for (int format : {0, 1})
    for (int trees : {1, 2}) {
      AddwordSetOptions options;
      options.tree_format = format;
      options.trees = trees;
      // Tying bigrams to the single-tree case covers packages with and without them in four seeds,
      // and in both tree formats.
      options.bigrams = trees == 1;
      seeds.push_back({"format" + std::to_string(format) + "_trees" + std::to_string(trees),
                       DataPackage(options, spellings)});
    }
  // A model of fewer phones than the letter outputs name.
  seeds.push_back({"model_of_six_phones", DataPackage(AddwordSetOptions{}, spellings, 6)});
  return seeds;
}

// Every seed carries the phone names and the same strings, so the seeds differ only in their
// rules, classes and glottals. The zero bytes between strings are added as single characters,
// since a zero inside a plain literal would end it early.
std::vector<FuzzSeed> RulesFuzzSeeds() {
  const LtsData d = ToyLtsData(AddwordSetOptions{});
  std::vector<acoustic_fixture::StanzaLine> phones;
  // Stanza numbers start at 1 while the vector starts at 0, so Phone1 is phone_names[0].
  for (std::size_t k = 1; k <= d.phone_names.size(); ++k)
    phones.push_back({"Phone" + std::to_string(k), "Name", d.phone_names[k - 1]});
  // a c e b i d o c u a e i, then c, then u u, then X a
  const std::string strings = std::string("\x03\x05\x07\x04\x08\x06\x09\x05\x0a\x03\x07\x08", 12) +
                              '\0' + "\x05" + '\0' + "\x0a\x0a" + '\0' + "\x02\x03";
  using acoustic_fixture::StanzaText;
  std::vector<FuzzSeed> seeds;
  seeds.push_back({"fixture", acoustic_fixture::PackageBytes({{"phn", StanzaText(phones)},
                                                              {"rul", StanzaText(d.rules)},
                                                              {"cls", StanzaText(d.classes)},
                                                              {"glt", StanzaText(d.glottals)},
                                                              {"str", strings}})});
  // Leaves out the rules, classes and glottals, the entries a package may lack.
  seeds.push_back({"phones_only", acoustic_fixture::PackageBytes(
                                      {{"phn", StanzaText(phones)}, {"str", strings}})});
  // One handwritten rule takes the place of the fixture's, with bracketed items in both contexts.
  // The classes are packed beside it because New_phones names the class <Vowel>.
  std::vector<acoustic_fixture::StanzaLine> optional = {
      {"r", "Type", "Tphon"},
      {"r", "Phone", "c"},
      {"r", "Left_context", "b [a] [a] [a] [a] [a] [a]"},
      {"r", "Right_context", "!NOT [e] $"},
      {"r", "New_phones", "<Vowel> d"}};
  seeds.push_back({"optional", acoustic_fixture::PackageBytes({{"phn", StanzaText(phones)},
                                                               {"rul", StanzaText(optional)},
                                                               {"cls", StanzaText(d.classes)},
                                                               {"str", strings}})});
  // Rules and glottals that would write what is no phone: refused.
  const std::vector<acoustic_fixture::StanzaLine> edge = {
      {"r", "Type", "Tphon"}, {"r", "Phone", "c"}, {"r", "New_phones", "c $"}};
  // A class stands where the glottal phones are listed. The seed that uses it carries no rules, so
  // the glottals are its only rewriting data.
  const std::vector<acoustic_fixture::StanzaLine> glottal_class = {
      {"Glottals", "Phones", "<Vowel>"}, {"g", "Left_context", "a"}};
  seeds.push_back({"rule_writes_word_edge", acoustic_fixture::PackageBytes({{"phn", StanzaText(phones)},
                                                                            {"rul", StanzaText(edge)},
                                                                            {"cls", StanzaText(d.classes)},
                                                                            {"str", strings}})});
  seeds.push_back({"glottal_class", acoustic_fixture::PackageBytes({{"phn", StanzaText(phones)},
                                                                    {"cls", StanzaText(d.classes)},
                                                                    {"glt", StanzaText(glottal_class)},
                                                                    {"str", strings}})});
  return seeds;
}

}  // namespace addword_fixture

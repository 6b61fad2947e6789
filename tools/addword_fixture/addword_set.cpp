/*
 * Builds a small letter-to-sound data set in memory, flattens it into byte strings and writes it
 * as a directory of files plus a settings file naming them. ToyLtsData numbers the phones, then
 * the letter outputs, then the acronym outputs, and only then makes the trees, whose leaves are
 * sized by those lists. AddwordSettings describes the result as stanza lines, and WriteAddwordData
 * puts the pieces on disk, also for an LtsData that a caller has changed. Random values come from
 * generators seeded from options.seed, so the order of draws is part of the output: an added draw
 * shifts the values drawn after it.
 */
#include "addword_fixture/addword_set.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "acoustic_fixture/le_bytes.h"
#include "acoustic_fixture/phone_translator_files.h"
#include "acoustic_fixture/rng.h"

namespace addword_fixture {

namespace {

using acoustic_fixture::AppendI32;
using acoustic_fixture::AppendLe16;
using acoustic_fixture::Rng;

constexpr int kLetters = 26;
constexpr int kSeparator = 26;  // letter sequence of "_"
// Letters take sequences 0 to 25 and the separator 26, so tables indexed by letter sequence have
// 27 entries.
constexpr int kMapSize = 27;

// Phones of each letter's outputs, by name; an empty entry is the null output.
struct LetterSpelling {
  char letter;
  // Order matters: MakeTree gives the first output most of the mass, except in the one leaf where
  // a final "e" prefers its null output.
  std::vector<std::vector<const char*>> outputs;
  std::vector<const char*> acronym;  // the letter's name
};
// One entry per letter, "a" to "z". The phone names must be among the toy translator's phones,
// because ToyLtsData looks them up by name and has no error path for a miss.
const std::vector<LetterSpelling>& Letters() {
  static const std::vector<LetterSpelling> letters = {
      {'a', {{"a"}, {"e"}}, {"e", "i"}},    {'b', {{"b"}}, {"b", "i"}},
      {'c', {{"c"}, {"d"}}, {"c", "i"}},    {'d', {{"d"}}, {"d", "i"}},
      {'e', {{"e"}, {"i"}, {}}, {"i"}},  // silent when final
      {'f', {{"b"}}, {"e", "b"}},           {'g', {{"c"}, {"d"}}, {"d", "i"}},
      {'h', {{}, {"X"}}, {"e", "c"}},       {'i', {{"i"}, {"a", "i"}}, {"a", "i"}},
      {'j', {{"d"}}, {"d", "e"}},           {'k', {{"c"}}, {"c", "e"}},
      {'l', {{"d"}}, {"e", "d"}},           {'m', {{"b"}}, {"e", "b"}},
      {'n', {{"d"}}, {"e", "d"}},           {'o', {{"o"}, {"u"}}, {"o", "u"}},
      {'p', {{"b"}}, {"b", "i"}},           {'q', {{"c"}}, {"c", "u"}},
      {'r', {{"d"}}, {"a", "d"}},           {'s', {{"c"}}, {"e", "c"}},
      {'t', {{"d"}}, {"d", "i"}},           {'u', {{"u"}, {"i", "u"}}, {"i", "u"}},
      {'v', {{"b"}}, {"b", "i"}},           {'w', {{"u"}}, {"d", "u"}},
      {'x', {{"c", "b"}}, {"e", "c", "b"}}, {'y', {{"i"}, {"a", "i"}}, {"u", "a", "i"}},
      {'z', {{"c"}}, {"c", "i"}},
  };
  return letters;
}

// Log probabilities are base 10, scaled by 256 and cut toward zero: 1.0 gives 0, and 0.5 gives 256
// * -0.30103 = -77.06, stored as -77. p must be above zero, as the logarithm has no finite value
// there.
int16_t LogProbability(double p) { return static_cast<int16_t>(std::trunc(256.0 * std::log10(p))); }

// A distribution over n outputs; the output at heavy (when in range) takes
// most of the mass.
std::vector<int16_t> Distribution(Rng& rng, int n, int heavy) {
  // Draws one random number per output, so n also decides how far rng advances. Suppose both draws
  // for two outputs are 0.5 and heavy is 0: the weights are 5.6 and 0.6, the shares 0.903 and
  // 0.097, and the stored values -11 and -259. A heavy of -1 matches no index and leaves only the
  // random weights; n of 0 gives an empty result.
  std::vector<double> w(static_cast<std::size_t>(n));
  double total = 0.0;
  for (int i = 0; i < n; ++i) {
    w[static_cast<std::size_t>(i)] = 0.1 + rng.Uniform() + (i == heavy ? 5.0 : 0.0);
    total += w[static_cast<std::size_t>(i)];
  }
  std::vector<int16_t> out;
  for (double v : w) out.push_back(LogProbability(v / total));
  return out;
}

// One tree and its distributions: a root node per letter sequence asking
// whether the next letter is absent (format 0) or is "a" (other formats);
// a final "e" prefers its null output.
void MakeTree(LtsData& d, int format, Rng& rng, std::string* tree, std::string* prob) {
  // Both formats use the same answer set, {0}, in their nodes; only the question number differs.
  const int question = format == 0 ? 6 : 5;
  // The tree starts with one 4-byte offset per letter sequence, and the nodes follow directly.
  // With 27 sequences the nodes begin at byte 108, so the root of sequence 1 is at 108 + 41 = 149.
  // The offsets can be written first because every node has the same size.
  const int32_t nodes = 4 * d.map_size;
  tree->clear();
  prob->clear();
  for (int s = 0; s < d.map_size; ++s) AppendI32(tree, nodes + s * kTreeNodeBytes);
  for (int s = 0; s < d.map_size; ++s) {
    const int n = static_cast<int>(d.lists[static_cast<std::size_t>(s)].size());
    // Stays -1 when the letter has no null output. Output numbers in the lists count from 1, hence
    // the - 1 when looking into d.outputs.
    int null_index = -1;
    for (int i = 0; i < n; ++i)
      if (d.outputs[static_cast<std::size_t>(
                        d.lists[static_cast<std::size_t>(s)][static_cast<std::size_t>(i)] - 1)]
              .empty())
        null_index = i;
    // Leaf offsets are byte positions in prob and go into the node negated. Sequence 0 ("a") has
    // two outputs, so its yes leaf is at 0 and its no leaf at 4, stored as 0 and -4; sequence 1
    // then starts at 8.
    const int32_t yes = static_cast<int32_t>(prob->size());
    // Only "e" gets a different favourite in its yes leaf: its null output, at index 2 of its
    // list. The yes leaf must be drawn and appended before the no offset is taken, since that
    // offset is the size of prob at that moment.
    for (int16_t v : Distribution(rng, n, s == 'e' - 'a' ? null_index : 0))
      AppendLe16(prob, static_cast<uint16_t>(v));
    const int32_t no = static_cast<int32_t>(prob->size());
    for (int16_t v : Distribution(rng, n, 0)) AppendLe16(prob, static_cast<uint16_t>(v));
    *tree += TreeNodeBytes(-yes, -no, question, {0});
  }
}

void Append(std::vector<StanzaLine>& lines, const std::string& stanza, const std::string& tag,
            const std::string& value) {
  lines.push_back({stanza, tag, value});
}

// "%g" drops trailing zeros, so 1.0 is written as "1".
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// A path without a slash comes back whole: find_last_of gives npos, and npos + 1 wraps to 0.
std::string FileName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

}  // namespace

// Each output is a count byte followed by its phone numbers: phones 4 and 5 become 02 04 05, and a
// null output is a single 00. The count has one byte, so an output can hold at most 255 phones.
// Output numbers are not stored; they follow from the position in the file.
std::string LetterOutputsBytes(const std::vector<std::vector<uint8_t>>& outputs) {
  std::string bytes;
  for (const auto& o : outputs) {
    bytes += static_cast<char>(o.size());
    for (uint8_t p : o) bytes += static_cast<char>(p);
  }
  return bytes;
}

// The cast to unsigned keeps the two's complement bits, so -1 is written as the bytes FF FF.
std::string Int16Bytes(const std::vector<int16_t>& values) {
  std::string bytes;
  for (int16_t v : values) AppendLe16(&bytes, static_cast<uint16_t>(v));
  return bytes;
}

std::string Int32Bytes(const std::vector<int32_t>& values) {
  std::string bytes;
  for (int32_t v : values) AppendI32(&bytes, v);
  return bytes;
}

// The lists {1, 2} and {3} become 2, 1, 2, 1, 3. An empty list still leaves its 0 count, which
// keeps later sequences in place.
std::vector<int16_t> LetterOutputListValues(const std::vector<std::vector<int16_t>>& lists) {
  std::vector<int16_t> values;
  for (const auto& list : lists) {
    values.push_back(static_cast<int16_t>(list.size()));
    values.insert(values.end(), list.begin(), list.end());
  }
  return values;
}

// Offsets count entries within the probability run and equally within the number run, not
// positions in the returned vector. With map_size 2 and one acronym (-77, 5) for sequence 0, the
// offsets are 0, 2, 3, the probabilities -77, 0, 0 and the numbers 5, 0, 0, joined in that order.
std::vector<int16_t> AcronymValues(
    int map_size, const std::vector<std::vector<std::pair<int16_t, int16_t>>>& acronyms) {
  std::vector<int16_t> offsets, probs, numbers;
  for (int s = 0; s < map_size; ++s) {
    offsets.push_back(static_cast<int16_t>(numbers.size()));
    // Sequences past the end of acronyms get only the closing 0, so a short vector is accepted.
    if (static_cast<std::size_t>(s) < acronyms.size())
      for (const auto& [p, n] : acronyms[static_cast<std::size_t>(s)]) {
        probs.push_back(p);
        numbers.push_back(n);
      }
    // The 0 goes into both vectors so that they stay equally long and one offset serves both.
    probs.push_back(0);
    numbers.push_back(0);
  }
  // The extra offset marks the end of the last sequence's run.
  offsets.push_back(static_cast<int16_t>(numbers.size()));
  std::vector<int16_t> values = offsets;
  values.insert(values.end(), probs.begin(), probs.end());
  values.insert(values.end(), numbers.begin(), numbers.end());
  return values;
}

// The parts take 4 + 4 + 1 + 32 = 41 bytes, which must stay equal to kTreeNodeBytes, because
// MakeTree computes the node positions from that constant.
std::string TreeNodeBytes(int32_t yes, int32_t no, int question,
                          const std::vector<int>& yes_values) {
  std::string bytes;
  AppendI32(&bytes, yes);
  AppendI32(&bytes, no);
  bytes += static_cast<char>(question);
  std::string set(32, '\0');
  // Value 0 sets the top bit (0x80) of byte 0, and value 10 sets 0x80 >> 2 = 0x20 in byte 1.
  // Values outside 0 to 255 are ignored.
  for (int v : yes_values)
    if (v >= 0 && v < 256)
      set[static_cast<std::size_t>(v / 8)] =
          static_cast<char>(set[static_cast<std::size_t>(v / 8)] | (0x80 >> (v % 8)));
  return bytes + set;
}

LtsData ToyLtsData(const AddwordSetOptions& options) {
  LtsData d;
  const std::vector<std::string> toy = acoustic_fixture::ToyTranslatorFiles().phones;
  // "#" is the translator's phone 0: no add-word phone can be 0.
  for (std::size_t i = 1; i < toy.size(); ++i) {
    // Leaving out index 0 puts toy[i] at index i - 1, so the phone's number here, index + 1,
    // equals its index in the translator's list.
    d.phone_names.push_back(toy[i]);
    d.phone_shapes.push_back(toy[i] == "X"    ? "Null"
                             : toy[i] == "D$" ? "Lexemic"
                             : toy[i] == "|"  ? "Trailer"
                                              : "Phonetic");
  }
  // Turns a name into its phone number, counting from 1. A name that is not in the list yields one
  // more than the last phone's number, so callers must pass known names.
  auto phone = [&d](const char* name) {
    const auto it = std::find(d.phone_names.begin(), d.phone_names.end(), name);
    return static_cast<uint8_t>(it - d.phone_names.begin() + 1);
  };
  d.map_size = kMapSize;
  // Every byte without a sequence keeps -1, upper-case letters included.
  d.lseq.assign(256, -1);
  for (int c = 0; c < kLetters; ++c)
    d.lseq[static_cast<std::size_t>('a' + c)] = static_cast<int16_t>(c);
  d.lseq[static_cast<std::size_t>('_')] = kSeparator;

  // Letter outputs with the same phones share one number. "a" adds {a} as 1 and {e} as 2, and "e"
  // later gets 2 again for its own {e}. Numbers count from 1 in order of first use, so reordering
  // the spelling table renumbers the outputs.
  std::map<std::vector<uint8_t>, int16_t> numbers;
  auto output = [&](const std::vector<const char*>& names) {
    std::vector<uint8_t> phones;
    for (const char* n : names) phones.push_back(phone(n));
    auto [it, added] = numbers.try_emplace(phones, static_cast<int16_t>(d.outputs.size() + 1));
    if (added) d.outputs.push_back(phones);
    return it->second;
  };
  d.lists.assign(kMapSize, {});
  for (const LetterSpelling& l : Letters())
    for (const auto& o : l.outputs)
      d.lists[static_cast<std::size_t>(l.letter - 'a')].push_back(output(o));
  // The separator has a single choice, the null output, and shares its number with the silent
  // outputs of "e" and "h".
  d.lists[kSeparator].push_back(output({}));
  // Taken before the acronym outputs are appended to the same vector; later it would count those
  // too.
  d.letter_outputs = static_cast<int>(d.outputs.size());
  Rng rng(options.seed);
  d.acronyms.assign(kMapSize, {});
  for (const LetterSpelling& l : Letters()) {
    std::vector<uint8_t> phones;
    for (const char* n : l.acronym) phones.push_back(phone(n));
    // Acronym outputs are added without looking for an equal one: "b", "p" and "v" each get their
    // own copy of the same phones. That keeps them one run after the letter outputs, with exactly
    // one per letter.
    d.outputs.push_back(phones);
    const double p = 0.5 + 0.5 * rng.Uniform();
    // The size after the push is the number of the output just added.
    d.acronyms[static_cast<std::size_t>(l.letter - 'a')].push_back(
        {LogProbability(p), static_cast<int16_t>(d.outputs.size())});
  }
  d.acronym_outputs = static_cast<int>(d.outputs.size()) - d.letter_outputs;
  for (const auto& list : d.lists)
    d.max_outputs_per_letter = std::max(d.max_outputs_per_letter, static_cast<int>(list.size()));

  // Both trees are made even when options.trees is 1; WriteAddwordData decides whether the second
  // is written. Each has its own generator, seeded for the default seed 61 with 61 * 7919 + 1 =
  // 483060 and with 483061, so tree draws don't disturb those of rng.
  for (int t = 0; t < 2; ++t) {
    Rng tree_rng(options.seed * 7919 + static_cast<uint64_t>(t) + 1);
    MakeTree(d, options.tree_format, tree_rng, &d.tree[t], &d.prob[t]);
  }
  // Every succession allowed, over the translator's phones and the word edge.
  const int translator_phones = static_cast<int>(toy.size());
  // One row of bits per phone and one for the word edge, each row rounded up to whole bytes. With
  // 12 phones that is 13 rows of 13 / 8 + 1 = 2 bytes, 26 in all. The unused bits at the end of a
  // row are set as well.
  d.bigrams.assign(
      static_cast<std::size_t>((translator_phones + 1) * ((translator_phones + 1) / 8 + 1)),
      '\xff');

  // The rules and glottals below refer to these classes by name in angle brackets, so renaming a
  // class means changing them too.
  d.classes = {{"Vowel", "Phones", "a e i o u"},
               {"Front", "Phones", "e i"},
               {"Consonant", "Phones", "b c d"}};
  d.rules = {
      {"Soft C", "Type", "Tphon"},
      {"Soft C", "Phone", "c"},
      {"Soft C", "Right_context", "<Front>"},
      {"Soft C", "New_phones", "d"},
      {"Hiatus", "Type", "Tphon"},
      {"Hiatus", "Phone", "<Vowel>"},
      {"Hiatus", "Left_context", "<Vowel>"},
      {"Hiatus", "New_phones", "X <Vowel>"},
      {"Initial X", "Type", "Onset"},
      {"Initial X", "Phone", "X"},
      {"Double U", "Type", "Trailer"},
      {"Double U", "Phone", "u"},
      {"Double U", "Left_context", "u"},
  };
  d.glottals = {{"Glottals", "Phones", "X"},
                {"Between Vowels", "Left_context", "<Vowel>"},
                {"Between Vowels", "Right_context", "<Vowel>"},
                {"Not After D", "Left_context", "!NOT d"},
                {"Not After D", "Right_context", "$"}};
  d.transitions.resize(static_cast<std::size_t>(options.arcs) *
                       static_cast<std::size_t>(options.arcs));
  // This random fill remains only when options.arcs doesn't match the toy phones; otherwise the
  // loops below overwrite every entry.
  for (int32_t& v : d.transitions) v = -rng.Below(2000);
  // Over the toy model's own arcs (three a phone from "D$" on, "D$" and "X"
  // the silences) the scores follow its phones: an arc loops or steps to
  // the next arc of its phone, a phone's last arc and any silence arc lead
  // to the first arc of any phone, and the silences lead to each other.
  if (options.arcs == 3 * (translator_phones - 2)) {
    const int a = options.arcs;
    auto first = [](int x) { return x % 3 == 0; };
    auto last = [](int x) { return x % 3 == 2; };
    // Arcs 0 to 5 are the three arcs each of the two silences.
    auto silent = [](int x) { return x < 6; };
    for (int p = 0; p < a; ++p)
      for (int q = 0; q < a; ++q) {
        // The lowest 16-bit value stays for a succession that none of the cases below allows, such
        // as arc 6 to arc 9, which would leave a phone from its first arc.
        int32_t v = -32768;
        // The test on q stops a step across a phone border: 6 to 7 gets -77, while 8 to 9 falls to
        // the next case and gets -300.
        if (q == p || (q == p + 1 && !first(q))) v = -77;
        else if ((last(p) || silent(p)) && first(q)) v = -300;
        // Only ever raises a score: 0 to 3 goes from -300 to -150, 0 to 2 from -32768 to -150,
        // while 0 to 1 keeps its better -77.
        if (silent(p) && silent(q)) v = std::max(v, -150);
        // Row p is the arc left and column q the arc entered.
        d.transitions[static_cast<std::size_t>(p * a + q)] = v;
      }
  }
  return d;
}

// Only builds the names and touches no disk. Paths are filled in for optional files too, so a path
// in the layout doesn't mean that the file was written.
AddwordSetLayout AddwordSetPaths(const std::string& dir) {
  AddwordSetLayout l;
  l.addword = dir + "/addword.adw";
  l.phones = dir + "/phones.phn";
  l.letter_outputs = dir + "/letters.lo";
  l.lseq = dir + "/letters.lsq";
  l.output_list = dir + "/letters.lol";
  l.acronyms = dir + "/letters.acr";
  l.tree1 = dir + "/tree1.cmp";
  l.tree2 = dir + "/tree2.cmp";
  l.prob1 = dir + "/prob1.cmp";
  l.prob2 = dir + "/prob2.cmp";
  l.bigrams = dir + "/bigrams.big";
  l.rules = dir + "/rules.rul";
  l.classes = dir + "/classes.cls";
  l.glottals = dir + "/glottals.glt";
  l.transitions = dir + "/transitions.trn";
  return l;
}

// Files are named without their directory, so the settings text doesn't depend on where the set
// lies. The counts are copied from data's own fields and not recounted, so a caller that changes
// the vectors must also change the fields if they are to agree.
std::vector<StanzaLine> AddwordSettings(const AddwordSetLayout& layout, const LtsData& data,
                                        const AddwordSetOptions& options) {
  std::vector<StanzaLine> lines;
  const std::string acoustic = "Acoustic Baseform Builder";
  if (options.transitions) Append(lines, acoustic, "Transition File", FileName(layout.transitions));
  Append(lines, acoustic, "Acoustic Threshold", "10.0");
  Append(lines, acoustic, "Acoustic Tail Scale", "0.3");
  Append(lines, acoustic, "Max DM List", "1");
  Append(lines, acoustic, "Speech/Noise Ratio", "1.5");

  const std::string build = "Added At Buildtime";
  Append(lines, build, "Number Letter Outputs", std::to_string(data.letter_outputs));
  Append(lines, build, "Additional Acro Outputs", std::to_string(data.acronym_outputs));
  Append(lines, build, "Max Outputs Per Letter", std::to_string(data.max_outputs_per_letter));
  Append(lines, build, "Map Size", std::to_string(data.map_size));
  Append(lines, build, "Tree Format", std::to_string(options.tree_format));

  const std::string phonetic = "Phonetic Baseform Builder";
  Append(lines, phonetic, "Build Baseforms", "1");
  Append(lines, phonetic, "Stack Scale", "1.0");
  Append(lines, phonetic, "Add To Tree Scale", "0.5");
  Append(lines, phonetic, "Stack Limit", "20");
  Append(lines, phonetic, "Stack Limit 2", "10");
  Append(lines, phonetic, "LM Weight", "0.5");
  Append(lines, phonetic, "FM Weight", "0.5");
  Append(lines, phonetic, "DM Weight", "0.5");
  Append(lines, phonetic, "Acro Weight", "0.25");
  Append(lines, phonetic, "Frontier Lim", "2000");
  Append(lines, phonetic, "Length Fail Lim", "100");
  Append(lines, phonetic, "Questions_On", "Outputs");
  Append(lines, phonetic, "Acronym Mix-in", "Yes");
  Append(lines, phonetic, "Separators", "[_]");
  Append(lines, phonetic, "Speech Use Factor", "0.8");
  Append(lines, phonetic, "Number Of Trees", std::to_string(options.trees));
  Append(lines, phonetic, "Answer Lim", "20");
  Append(lines, phonetic, "DM Check Thresh", "0");
  Append(lines, phonetic, "No Answer Multiplier", "2");
  Append(lines, phonetic, "PS2 Time Limit", "2");
  if (options.bigrams) Append(lines, phonetic, "Bigrams", FileName(layout.bigrams));
  Append(lines, phonetic, "Phone File", FileName(layout.phones));
  Append(lines, phonetic, "Letter Outputs", FileName(layout.letter_outputs));
  Append(lines, phonetic, "Lseq File", FileName(layout.lseq));
  Append(lines, phonetic, "Tree1 Compressed", FileName(layout.tree1));
  Append(lines, phonetic, "Letter Output List", FileName(layout.output_list));
  Append(lines, phonetic, "Acronym File", FileName(layout.acronyms));
  Append(lines, phonetic, "Prob1 Compressed", FileName(layout.prob1));
  // Needs the same condition as the writing of the second tree in WriteAddwordData; the bigrams,
  // rules and transitions switches are paired with it in the same way.
  if (options.trees == 2) {
    Append(lines, phonetic, "Tree2 Compressed", FileName(layout.tree2));
    Append(lines, phonetic, "Prob2 Compressed", FileName(layout.prob2));
  }
  if (options.rules) {
    Append(lines, phonetic, "Rules File", FileName(layout.rules));
    Append(lines, phonetic, "Classes File", FileName(layout.classes));
    Append(lines, phonetic, "Glottals File", FileName(layout.glottals));
  }

  const std::string testree = "Testree Control";
  Append(lines, testree, "Min LO Score", "0.02");
  Append(lines, testree, "Min Path Score", "0.005");
  Append(lines, testree, "Path Score Scale", "0.2");
  Append(lines, testree, "Max Prons", "3");
  Append(lines, testree, "TopN Prons", "3");
  Append(lines, testree, "Allow Auto Addword", std::to_string(options.allow_auto_addword));
  Append(lines, testree, "Max Delta", Number(1.0));

  // An override replaces the value in place, or is appended at the end when no line has its stanza
  // and tag; of two for the same tag the later one wins. Overrides change this text only: setting
  // "Number Of Trees" to 2 here doesn't make WriteAddwordData write a second tree.
  for (const StanzaLine& o : options.overrides) {
    const auto it = std::find_if(lines.begin(), lines.end(), [&o](const StanzaLine& l) {
      return l.stanza == o.stanza && l.tag == o.tag;
    });
    if (it != lines.end())
      it->value = o.value;
    else
      lines.push_back(o);
  }
  // Runs after the overrides, so a tag that is both overridden and omitted ends up absent.
  for (const auto& omitted : options.omitted)
    std::erase_if(lines, [&omitted](const StanzaLine& l) {
      return l.stanza == omitted.first && l.tag == omitted.second;
    });
  return lines;
}

bool WriteAddwordData(const std::string& dir, const LtsData& data, const AddwordSetOptions& options,
                      AddwordSetLayout* layout) {
  const AddwordSetLayout l = AddwordSetPaths(dir);
  std::vector<StanzaLine> phones;
  // Walks the names and reads the shape at the same index, so phone_shapes must be at least as
  // long as phone_names.
  for (std::size_t k = 1; k <= data.phone_names.size(); ++k) {
    const std::string stanza = "Phone" + std::to_string(k);
    phones.push_back({stanza, "Name", data.phone_names[k - 1]});
    phones.push_back({stanza, "Number", std::to_string(k)});
    phones.push_back({stanza, "Shape", data.phone_shapes[k - 1]});
  }
  using acoustic_fixture::StanzaText;
  using acoustic_fixture::WriteFileAtomic;
  // The chain stops at the first file that fails. Files written before it stay in the directory.
  bool ok = WriteFileAtomic(l.phones, StanzaText(phones)) &&
            WriteFileAtomic(l.letter_outputs, LetterOutputsBytes(data.outputs)) &&
            WriteFileAtomic(l.lseq, Int16Bytes(data.lseq)) &&
            WriteFileAtomic(l.output_list, Int16Bytes(LetterOutputListValues(data.lists))) &&
            WriteFileAtomic(l.acronyms, Int16Bytes(AcronymValues(data.map_size, data.acronyms))) &&
            WriteFileAtomic(l.tree1, data.tree[0]) && WriteFileAtomic(l.prob1, data.prob[0]);
  if (ok && options.trees == 2)
    ok = WriteFileAtomic(l.tree2, data.tree[1]) && WriteFileAtomic(l.prob2, data.prob[1]);
  if (ok && options.bigrams) ok = WriteFileAtomic(l.bigrams, data.bigrams);
  if (ok && options.rules)
    ok = WriteFileAtomic(l.rules, StanzaText(data.rules)) &&
         WriteFileAtomic(l.classes, StanzaText(data.classes)) &&
         WriteFileAtomic(l.glottals, StanzaText(data.glottals));
  if (ok && options.transitions) ok = WriteFileAtomic(l.transitions, Int32Bytes(data.transitions));
  // The settings file comes last, so it is written only after every file it names by default is in
  // place.
  if (ok) ok = WriteFileAtomic(l.addword, StanzaText(AddwordSettings(l, data, options)));
  // The paths are handed back on failure too, and layout may be null.
  if (layout != nullptr) *layout = l;
  return ok;
}

bool WriteAddwordSet(const std::string& dir, const AddwordSetOptions& options,
                     AddwordSetLayout* layout) {
  return WriteAddwordData(dir, ToyLtsData(options), options, layout);
}

}  // namespace addword_fixture

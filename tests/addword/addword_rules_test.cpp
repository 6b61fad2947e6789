/*
 * Compiles small phone, class, rule and glottal files with ruleSystem and checks what it rewrites,
 * finds, refuses and logs. RuleSet writes the stanzas to a temporary directory and opens the
 * settings file that names them, and its Initialize then hands the open resolver to ruleSystem, so
 * a data file can still be replaced between construction and Initialize. Phones travel as 0-ended
 * byte strings; Codes and Names turn them from and to readable text. The table tests build a fresh
 * RuleSet for each row, so no rule or message carries over from one row to the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acoustic_fixture/file_write.h"
#include "addword/awrules.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "foundation/message_ids.h"
#include "foundation/resolve.h"

namespace addword_rules_test {

using acoustic_fixture::StanzaLine;
using Lines = std::vector<StanzaLine>;

// The any-phone token, its question marks escaped: they would read as a
// trigraph.
const std::string kAny = "<\?\?>";

// A phone's code is its index here plus one, and 0 stays free to end a string. Several tests write
// codes as bare numbers (2 for B, 3 for C), so a change of order changes their meaning.
const std::vector<std::string> kPhones = {"A", "B", "C", "D", "E"};  // codes 1..5
// The model's phones: 0 .. 5.
constexpr int kModelPhones = 6;

// A rule system over the phones A..E, classes V (A E) and K (B C D) and
// the given rules and glottal stanzas.
class RuleSet {
 public:
  // An empty list leaves out both the file and the setting that names it, which differs from
  // naming an empty file: RuleSet({}) has classes but neither rules nor glottals. Passing classes
  // replaces the default V and K altogether.
  RuleSet(const Lines& rules, const Lines& glottals = {},
          const Lines& classes = {{"V", "Phones", "A E"}, {"K", "Phones", "B C D"}}) {
    Lines phones;
    // The stanza names count from 1, as the codes do: kPhones[0], "A", becomes Phone1.
    for (std::size_t i = 0; i < kPhones.size(); ++i)
      phones.push_back({"Phone" + std::to_string(i + 1), "Name", kPhones[i]});
    Write("phones.phn", phones);
    Lines settings = {{"Phonetic Baseform Builder", "Phone File", "phones.phn"}};
    if (!rules.empty()) {
      Write("rules.rul", rules);
      settings.push_back({"Phonetic Baseform Builder", "Rules File", "rules.rul"});
    }
    if (!classes.empty()) {
      Write("classes.cls", classes);
      settings.push_back({"Phonetic Baseform Builder", "Classes File", "classes.cls"});
    }
    if (!glottals.empty()) {
      Write("glottals.glt", glottals);
      settings.push_back({"Phonetic Baseform Builder", "Glottals File", "glottals.glt"});
    }
    Write("addword.adw", settings);
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and gtest
    // does not allow that in a constructor. The settings are complete by now; a test that rewrites
    // addword.adw later opens a Resolve of its own.
    EXPECT_EQ(resolver_.open(dir_.file("addword.adw").c_str(), kStanzaReadOnly), 0);
  }
  // model_phones counts code 0 too: the default 6 covers codes 0 to 5, that is A to E, while 4
  // covers A to C. Tests compare the result with ruleSystem's codes, where kOk is the success
  // value.
  int Initialize(int model_phones = kModelPhones) { return rules.Initialize(&resolver_, model_phones); }
  void Write(const std::string& name, const Lines& lines) {
    ASSERT_TRUE(fixtures::WriteFile(dir_.file(name), acoustic_fixture::StanzaText(lines)));
  }
  std::string path(const std::string& name) const { return dir_.file(name); }

  ruleSystem rules;

 private:
  // Members are destroyed in reverse order: the resolver first, then the directory, and rules
  // last. So rules outlives the resolver that its Initialize was given.
  fixtures::TempDir dir_;
  Resolve resolver_{"Addword", 4, 4};
};

// Codes of a text of phone names, 0-ended.
std::vector<uint8_t> Codes(const std::string& names) {
  std::vector<uint8_t> out;
  std::size_t at = 0;
  while (at < names.size()) {
    const std::size_t end = names.find(' ', at);
    // For the last name end is npos, and substr cuts the huge count down to the rest of the text.
    // "C A" gives 3 1 0.
    const std::string name = names.substr(at, end - at);
    // A name that is not in kPhones adds no code, so a misspelt phone shortens the input instead
    // of failing: "A Q B" gives 1 2 0.
    for (std::size_t i = 0; i < kPhones.size(); ++i)
      if (kPhones[i] == name) out.push_back(static_cast<uint8_t>(i + 1));
    at = end == std::string::npos ? names.size() : end + 1;
  }
  out.push_back(0);
  return out;
}

// The reverse of Codes: 2 4 0 gives "B D", and an empty string gives "". A code outside 1..5 shows
// as "?", so a stray code appears in the failure text and does not index past kPhones. The codes
// must end in 0.
std::string Names(const uint8_t* codes) {
  std::string out;
  for (; *codes != 0; ++codes) {
    if (!out.empty()) out += ' ';
    out += *codes >= 1 && *codes <= kPhones.size() ? kPhones[*codes - 1u] : "?";
  }
  return out;
}

// A Tphon, Onset or Trailer rule stanza.
Lines Rule(const std::string& name, const std::string& type, const std::string& phone,
           const std::string& left, const std::string& right, const char* new_phones) {
  // Empty contexts leave their line out of the stanza, so the rule has no condition on that side.
  // new_phones is a pointer so that a missing New_phones line, which makes the rule delete its
  // phone, stays distinct from an empty one.
  Lines lines = {{name, "Type", type}, {name, "Phone", phone}};
  if (!left.empty()) lines.push_back({name, "Left_context", left});
  if (!right.empty()) lines.push_back({name, "Right_context", right});
  if (new_phones != nullptr) lines.push_back({name, "New_phones", new_phones});
  return lines;
}

// Keeps the order of the parts, which matters to the row where two rules share a phone: r1 comes
// first and wins when its context holds.
Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Runs one input through matchPhones per row. "C A" with A before B becoming D shows the waiting:
// without option 1 more phones may follow, so C is decided, A is not, and the result is 1. With
// option 1 the word ends there, the rule fails and both phones are decided. In the row of three
// slots r3 turns A into D, r2 turns E into B and r1 turns B into C, although the any-phone rule is
// written first: the narrower slot goes before the order of the stanzas.
TEST(AddwordRules, Rewrites) {
  struct Row {
    const char* what;
    Lines rules;
    const char* input;
    // A sum of bits: 1 says the input ends the word, which right contexts and trailers need; 2
    // says it starts the word, which onsets need; 4 switches onsets and trailers off even when the
    // other two are set, as in 7.
    unsigned short options;
    const char* output;
    // decided counts the output phones that later input cannot change, and length counts the whole
    // output with the undecided tail copied behind them. They differ in the rows whose result is
    // 1: "C A" gives 1 and 2.
    short decided, length;
    int result;
  } rows[] = {
      {"no rules copy", {}, "A B C", 3, "A B C", 3, 3, 0},
      {"right context not yet there", Rule("r", "Tphon", "A", "", "B", "D"), "C A", 0, "C A", 1, 2,
       1},
      {"right context at the word's end", Rule("r", "Tphon", "A", "", "B", "D"), "C A", 1, "C A", 2,
       2, 0},
      {"right context met", Rule("r", "Tphon", "A", "", "B", "D"), "A B", 0, "D B", 2, 2, 0},
      {"not at the word's start", Rule("r", "Tphon", "A", "!NOT $", "", "E"), "A A", 1, "A E", 2, 2,
       0},
      {"left context is the output so far",
       Join({Rule("r1", "Tphon", "A", "", "", "D"), Rule("r2", "Tphon", "B", "D", "", "C")}), "A B",
       1, "D C", 2, 2, 0},
      {"no new phones deletes", Rule("r", "Tphon", "B", "", "", nullptr), "A B C", 1, "A C", 2, 2,
       0},
      {"a class copies the phone", Rule("r", "Tphon", "<V>", "", "B", "<V> D"), "A B E", 1,
       "A D B E", 4, 4, 0},
      {"optional element present", Rule("r", "Tphon", "C", "B [A]", "", "D"), "B A C", 1, "B A D",
       3, 3, 0},
      {"optional element absent", Rule("r", "Tphon", "C", "B [A]", "", "D"), "B C", 1, "B D", 2, 2,
       0},
      {"optional element alone is not enough", Rule("r", "Tphon", "C", "B [A]", "", "D"), "A C", 1,
       "A C", 2, 2, 0},
      {"any phone as a context", Rule("r", "Tphon", "D", "", kAny, "E"), "D A", 1, "E A", 2, 2, 0},
      {"any phone needs a phone", Rule("r", "Tphon", "D", "", kAny, "E"), "D", 1, "D", 1, 1, 0},
      {"word edge on the right", Rule("r", "Tphon", "A", "", "$", "B"), "C A", 1, "C B", 2, 2, 0},
      {"word edge waits for the end", Rule("r", "Tphon", "A", "", "$", "B"), "C A", 0, "C A", 1, 2,
       1},
      {"first passing rule of a slot",
       Join({Rule("r1", "Tphon", "A", "", "C", "B"), Rule("r2", "Tphon", "A", "", "", "D")}),
       "A C A E", 1, "B C D E", 4, 4, 0},
      {"own slot, then classes, then any phone",
       Join({Rule("r1", "Tphon", kAny, "", "", "C"), Rule("r2", "Tphon", "<V>", "", "", "B"),
             Rule("r3", "Tphon", "A", "", "", "D")}),
       "A E B", 1, "D B C", 3, 3, 0},
      {"onset replaces the first phone", Rule("r", "Onset", "A", "", "", "B C"), "A D", 2, "B C D",
       3, 3, 0},
      {"onset without new phones removes it", Rule("r", "Onset", "A", "", "", nullptr), "A D", 2,
       "D", 1, 1, 0},
      {"onset right context undecided", Rule("r", "Onset", "A", "", "D E", "B"), "A D", 2, "A D", 0,
       2, 1},
      {"onset only with option 2", Rule("r", "Onset", "A", "", "", "B C"), "A D", 1, "A D", 2, 2,
       0},
      {"trailer replaces the last phone", Rule("r", "Trailer", "D", "A", "", "D E"), "A D", 1,
       "A D E", 3, 3, 0},
      {"trailer only at the word's end", Rule("r", "Trailer", "D", "A", "", "D E"), "A D", 0, "A D",
       2, 2, 0},
      {"option 4 leaves both edges alone",
       Join({Rule("r1", "Onset", "A", "", "", "B C"), Rule("r2", "Trailer", "D", "", "", "E")}),
       "A D", 7, "A D", 2, 2, 0},
      {"rule without a phone never applies",
       Lines{{"r", "Type", "Tphon"}, {"r", "New_phones", "E"}}, "A B", 1, "A B", 2, 2, 0},
      {"unknown type belongs nowhere", Rule("r", "tphon", "A", "", "", "E"), "A", 1, "A", 1, 1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    RuleSet set(r.rules);
    ASSERT_EQ(set.Initialize(), ruleSystem::kOk);
    const std::vector<uint8_t> src = Codes(r.input);
    uint8_t dst[64] = {};
    // Neither value can be -1 in a row's expectation, so an output that matchPhones leaves unset
    // fails the check.
    short decided = -1, length = -1;
    EXPECT_EQ(set.rules.matchPhones(src.data(), dst, sizeof dst, 0, decided, length, r.options),
              r.result);
    EXPECT_EQ(Names(dst), r.output);
    EXPECT_EQ(decided, r.decided);
    EXPECT_EQ(length, r.length);
  }
}

// A start of 1 makes matchPhones append behind the B already in dst. The first A has that B on its
// left and becomes D; the second has the new D on its left, not the input's A or the old B, and
// stays. Both counts include the B, hence 3 and not 2.
TEST(AddwordRules, OutputBeforeTheStartIsLeftContext) {
  RuleSet set(Rule("r", "Tphon", "A", "B", "", "D"));
  ASSERT_EQ(set.Initialize(), 0);
  const std::vector<uint8_t> src = Codes("A A");
  uint8_t dst[16] = {2, 0};  // "B" already there
  short decided = 0, length = 0;
  EXPECT_EQ(set.rules.matchPhones(src.data(), dst, sizeof dst, 1, decided, length, 1), 0);
  EXPECT_EQ(Names(dst), "B D A");
  EXPECT_EQ(length, 3);
  EXPECT_EQ(decided, 3);
}

// Three As of four Bs each need 12 codes and the ending 0, 13 bytes in all, against the 10 of dst.
// The call must report this and not write past the end.
TEST(AddwordRules, OutputThatDoesNotFit) {
  RuleSet set(Rule("r", "Tphon", "A", "", "", "B B B B"));
  ASSERT_EQ(set.Initialize(), 0);
  const std::vector<uint8_t> src = Codes("A A A");
  uint8_t dst[10] = {};
  short decided = 0, length = 0;
  EXPECT_EQ(set.rules.matchPhones(src.data(), dst, sizeof dst, 0, decided, length, 1),
            ruleSystem::kOutputFull);
  // Reading dst as a C string stops at its first 0, so a size below 10 means that the output ends
  // inside the buffer.
  EXPECT_LT(std::string(reinterpret_cast<char*>(dst)).size(), sizeof dst);
}

// The "Glottals" stanza gives the phones to insert and the other stanzas give the places, so
// glottalCount is 2 and not 3. nextGlottals looks from start for the first gap whose neighbours
// fit one context. In "B E" gap 0 has no C on its right and no B on its left, but gap 1 follows B,
// so 1 is found. In "A C" the gap before C follows A, which the first context forbids. In "C" gap
// 0 fits, since the word's start is not an A.
TEST(AddwordRules, Glottals) {
  const Lines glottals = {{"Glottals", "Phones", "C D"},
                          {"Not after A", "Left_context", "!NOT A"},
                          {"Not after A", "Right_context", "C"},
                          {"After B", "Left_context", "B"}};
  RuleSet set({}, glottals);
  ASSERT_EQ(set.Initialize(), 0);
  EXPECT_EQ(set.rules.glottalCount(), 2);
  struct Row {
    const char* phones;
    int start;
    int found;
    int position;
  } rows[] = {
      // The second context keeps its own positive sense.
      {"B E", 0, 1, 1}, {"B E", 2, 0, -1}, {"A C", 0, 0, -1},
      {"E C", 0, 1, 1}, {"C", 0, 1, 0},    {"B E", 9, 0, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.phones << " from " << r.start);
    const std::vector<uint8_t> phones = Codes(r.phones);
    // Set to -1 before the call because the rows without a gap expect -1 afterwards, also for a
    // start past the end of the phones.
    int position = -1;
    const uint8_t* found = nullptr;
    EXPECT_EQ(set.rules.nextGlottals(phones.data(), r.start, position, found), r.found);
    EXPECT_EQ(position, r.position);
    if (r.found == 1) {
      EXPECT_EQ(Names(found), "C D");
    }
  }
  // Without a Glottals File initialisation still succeeds, and the search for a gap finds nothing.
  RuleSet none({});
  ASSERT_EQ(none.Initialize(), 0);
  const std::vector<uint8_t> phones = Codes("A B");
  int position = -1;
  const uint8_t* found = nullptr;
  EXPECT_EQ(none.rules.nextGlottals(phones.data(), 0, position, found), 0);
}

// Sixty As can be spread over a hundred optional elements in about 10 to the 28th ways, and with
// no B before them every way fails. A matcher that tried them one by one would not come back, so
// finishing at all is part of the test.
TEST(AddwordRules, ManyOptionalElementsStayCheap) {
  std::string left = "B";
  for (int i = 0; i < 100; ++i) left += " [A]";
  RuleSet set(Rule("r", "Tphon", "C", left, "", "D"));
  ASSERT_EQ(set.Initialize(), 0);
  std::string input;
  for (int i = 0; i < 60; ++i) input += "A ";
  input += "C";
  const std::vector<uint8_t> src = Codes(input);
  uint8_t dst[128] = {};
  short decided = 0, length = 0;
  EXPECT_EQ(set.rules.matchPhones(src.data(), dst, sizeof dst, 0, decided, length, 1), 0);
  EXPECT_EQ(dst[60], 3);  // no B before the As: C stays
}

// 300 phone names: longer than a sequence text may be.
std::string LongText() {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "A ";
  return text;
}

// Where a row lists two messages, the first names the cause and the second the kind of stanza:
// KDZAE0415W for Tphon, 0416 for Onset, 0417 for Trailer and 0418 for glottals. A bad class stops
// the work earlier, with kFileFailed and no stanza message. The rows pass classes of their own, so
// V is A alone and K does not exist, except where a row defines more.
TEST(AddwordRules, InitialisationFailures) {
  struct Row {
    const char* what;
    Lines rules;
    Lines glottals;
    Lines classes;
    int rc;
    std::vector<const MessageId*> messages;
  } rows[] = {
      {"unknown phone",
       Rule("r", "Tphon", "Q", "", "", "A"),
       {},
       {{"V", "Phones", "A"}},
       ruleSystem::kCompileFailed,
       {&KDZAE0423W, &KDZAE0415W}},
      {"missing ']'",
       Rule("r", "Onset", "A", "", "[B", "A"),
       {},
       {{"V", "Phones", "A"}},
       ruleSystem::kCompileFailed,
       {&KDZAE0419W, &KDZAE0416W}},
      {"missing '>'",
       Rule("r", "Trailer", "A", "<V", "", "A"),
       {},
       {{"V", "Phones", "A"}},
       ruleSystem::kCompileFailed,
       {&KDZAE0420W, &KDZAE0417W}},
      {"unknown class",
       Rule("r", "Tphon", "<W>", "", "", "A"),
       {},
       {{"V", "Phones", "A"}},
       ruleSystem::kCompileFailed,
       {&KDZAE0421W, &KDZAE0415W}},
      {"a class of an unknown phone",
       {},
       {},
       {{"V", "Phones", "A Q"}},
       ruleSystem::kFileFailed,
       {&KDZAE0423W}},
      {"a class naming a class",
       {},
       {},
       {{"V", "Phones", "A"}, {"W", "Phones", "<V>"}},
       ruleSystem::kFileFailed,
       {}},
      {"bad glottal context",
       {},
       {{"Glottals", "Phones", "A"}, {"g", "Left_context", "Q"}},
       {{"V", "Phones", "A"}},
       ruleSystem::kCompileFailed,
       {&KDZAE0423W, &KDZAE0418W}},
      // Rules and glottals write phones the searches look up in the model.
      {"a rule writing the word edge",
       Rule("r", "Tphon", "A", "", "", "B $"),
       {},
       {{"V", "Phones", "A"}},
       ruleSystem::kCompileFailed,
       {&KDZAE0240W, &KDZAE0415W}},
      {"a rule writing any phone",
       Rule("r", "Onset", "A", "", "", kAny.c_str()),
       {},
       {{"V", "Phones", "A"}},
       ruleSystem::kCompileFailed,
       {&KDZAE0240W, &KDZAE0416W}},
      {"a glottal class",
       {},
       {{"Glottals", "Phones", "C <V>"}, {"g", "Left_context", "A"}},
       {{"V", "Phones", "A"}},
       ruleSystem::kCompileFailed,
       {&KDZAE0240W, &KDZAE0418W}},
      {"a glottal word edge",
       {},
       {{"Glottals", "Phones", "$"}, {"g", "Left_context", "A"}},
       {{"V", "Phones", "A"}},
       ruleSystem::kCompileFailed,
       {&KDZAE0240W, &KDZAE0418W}},
      {"text too long",
       Rule("r", "Tphon", "A", LongText(), "", "B"),
       {},
       {{"V", "Phones", "A"}},
       ruleSystem::kCompileFailed,
       {&KDZAE0415W}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Created before the rule set, so that it catches what is logged while the files are written,
    // opened and compiled.
    fixtures::LogCapture cap;
    RuleSet set(r.rules, r.glottals, r.classes);
    EXPECT_EQ(set.Initialize(), r.rc);
    // The listed messages must come exactly once; others are not looked at. The row of a class
    // naming a class lists none, so its return code is the whole check.
    for (const MessageId* m : r.messages)
      EXPECT_EQ(fixtures::Count(cap, *m), 1) << m->id << fixtures::Dump(cap);
  }
}

// A phone file of more phones than the model has: the rules and glottals
// may name only the model's phones (here 1 .. 3).
TEST(AddwordRules, WrittenPhonesAreTheModels) {
  // With 4 model phones the codes 1 to 3 may be written: C passes and D, code 4, is refused. The
  // limit holds for written phones, not for matched ones: the trailer rule matches E, code 5, and
  // passes, because <V> in New_phones copies the matched phone and names none itself.
  struct Row {
    const char* what;
    Lines rules;
    Lines glottals;
    int rc;
    // The setting whose file the "Bad data" message must name, or null for a row that succeeds and
    // has no message to check.
    const char* file;
  } rows[] = {
      {"a rule writing phone 3", Rule("r", "Tphon", "A", "", "", "C"), {}, ruleSystem::kOk, nullptr},
      {"a rule writing phone 4", Rule("r", "Tphon", "A", "", "", "C D"), {}, ruleSystem::kCompileFailed,
       "Rules File"},
      {"a rule keeping its class's phone", Rule("r", "Trailer", "E", "", "", "<V>"), {}, ruleSystem::kOk, nullptr},
      {"glottal phone 5", {}, {{"Glottals", "Phones", "A E"}, {"g", "Left_context", "B"}},
       ruleSystem::kCompileFailed, "Glottals File"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fixtures::LogCapture cap;
    RuleSet set(r.rules, r.glottals);
    EXPECT_EQ(set.Initialize(4), r.rc);
    if (r.file != nullptr) {
      EXPECT_TRUE(cap.Contains(std::string("Bad data in ") + r.file + ".")) << fixtures::Dump(cap);
      EXPECT_EQ(fixtures::Count(cap, KDZAE0240W), 1) << fixtures::Dump(cap);
    }
  }
}

TEST(AddwordRules, FilesThatCannotBeRead) {
  {
    // The block ends this capture before the second half starts its own, so the count at the end
    // sees the second failure alone.
    fixtures::LogCapture cap;
    RuleSet set({});
    set.Write("addword.adw", {{"Phonetic Baseform Builder", "Rules File", "rules.rul"}});
    // The RuleSet opened its resolver on the settings before they were rewritten, so the new text
    // is read through a fresh one. It has no Phone File line, and that is what gets reported,
    // although the rules file is absent as well.
    Resolve resolver("Addword", 4, 4);
    ASSERT_EQ(resolver.open(set.path("addword.adw").c_str(), kStanzaReadOnly), 0);
    ruleSystem rules;
    EXPECT_EQ(rules.Initialize(&resolver, kModelPhones), ruleSystem::kFileFailed);
    EXPECT_TRUE(cap.Contains("Failed to resolve Phone File")) << fixtures::Dump(cap);
  }
  fixtures::LogCapture cap;
  RuleSet set({});
  // Now the phone file resolves and loading gets as far as the rules file, which does not exist:
  // the same return code, but a different message.
  set.Write("addword.adw", {{"Phonetic Baseform Builder", "Phone File", "phones.phn"},
                            {"Phonetic Baseform Builder", "Rules File", "missing.rul"}});
  Resolve resolver("Addword", 4, 4);
  ASSERT_EQ(resolver.open(set.path("addword.adw").c_str(), kStanzaReadOnly), 0);
  ruleSystem rules;
  EXPECT_EQ(rules.Initialize(&resolver, kModelPhones), ruleSystem::kFileFailed);
  EXPECT_EQ(fixtures::Count(cap, KDZAE0004W), 1);
}

// The any-phone token takes the code after the last phone (6 for five phones) and the word edge
// compiles to 254, as CompiledSequences shows. With 253 phones the two would meet at 254, so
// Initialize must refuse the set.
TEST(AddwordRules, TooManyPhones) {
  RuleSet set({});
  Lines phones;
  for (int i = 1; i <= 253; ++i)
    phones.push_back({"Phone" + std::to_string(i), "Name", "p" + std::to_string(i)});
  set.Write("phones.phn", phones);
  EXPECT_EQ(set.Initialize(), ruleSystem::kCompileFailed);
}

// Codes and flags run in parallel and both end in 0. The first two codes are both 1, once for
// phone A and once for class V; the flags 33 and 18 tell them apart. The any-phone token has the
// same flag as a plain phone and is known by its code alone. So a change to either array has to
// keep the other in step.
TEST(AddwordRules, CompiledSequences) {
  RuleSet set({});
  ASSERT_EQ(set.Initialize(), 0);
  ruleSystem::Sequence s;
  ASSERT_TRUE(set.rules.createPhoneSequence(("A [<V>] $ " + kAny).c_str(), s));
  EXPECT_EQ(s.codes, (std::vector<uint8_t>{1, 1, 254, 6, 0}));
  EXPECT_EQ(s.flags, (std::vector<uint8_t>{33, 18, 41, 33, 0}));
  EXPECT_EQ(s.optionals, 1);
  EXPECT_EQ(set.rules.anyPhoneCode(), 6);
  // isMember takes the bare 0-ended code list and looks for the value itself: 254 is in it through
  // "$", and 2 is not.
  EXPECT_TRUE(ruleSystem::isMember(s.codes.data(), 254));
  EXPECT_FALSE(ruleSystem::isMember(s.codes.data(), 2));
}

}  // namespace addword_rules_test

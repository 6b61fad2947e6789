/*
 * Tests the loading of the letter-to-sound data: outputs, letter sequences, trees, output lists,
 * acronyms, probabilities and bigrams. A test takes sound data from the rig, changes the data or
 * the options, and initializes a builder from it; a failed load has to answer the code of the part
 * at fault, and a sound one sets loaded. The tests at the end go on to init_lseq, which turns a
 * spelling into letter numbers and needs a builder that has been initialized for letter-to-sound
 * work.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "acoustic_fixture/le_bytes.h"
#include "addword_rig.h"
#include "fixtures/log_capture.h"
#include "foundation/message_ids.h"

namespace addword_data_test {

using addword_rig::LtsData;
using addword_rig::Rig;
using fixtures::Count;
using fixtures::LogCapture;

// One four-byte offset for each of the 27 letter sequences: letters a to z are 0 to 25 and the
// separator is 26.
constexpr int kRootBytes = 4 * 27;  // the fixture's root table

// Offset of letter sequence s's node in a fixture tree.
std::size_t NodeAt(int s) {
  // Offsets count from the start of the image, root table included, so node 0 lies at 108. Within
  // a node, the tests below overwrite links at bytes 0 and 4 and the question at byte 8.
  return static_cast<std::size_t>(kRootBytes + s * addword_fixture::kTreeNodeBytes);
}

TEST(AddwordData, FixtureVariantsLoad) {
  // The second tree and its probabilities are loaded only when two trees are asked for, and the
  // first-phone table is filled only when there are bigrams.
  struct Row {
    int format;
    int trees;
    bool bigrams;
    bool rules;
  } rows[] = {{0, 1, true, true}, {1, 1, true, true}, {0, 2, false, true}, {1, 2, true, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "format " << r.format << ", trees " << r.trees);
    LogCapture cap;
    Rig rig;
    rig.options.tree_format = r.format;
    rig.options.trees = r.trees;
    rig.options.bigrams = r.bigrams;
    rig.options.rules = r.rules;
    ASSERT_EQ(rig.Initialize(), 0) << fixtures::Dump(cap);
    const AWP_Class& b = *rig.builder;
    EXPECT_EQ(b.loaded, 1);
    EXPECT_EQ(b.tree2_image != nullptr, r.trees == 2);
    EXPECT_EQ(b.prob2_image != nullptr, r.trees == 2);
    EXPECT_EQ(b.bigram_bits != nullptr, r.bigrams);
    EXPECT_EQ(b.first_phones.empty(), !r.bigrams);
    EXPECT_EQ(fixtures::Identified(cap), 0u) << fixtures::Dump(cap);
  }
}

TEST(AddwordData, LetterOutputsAndTheirTable) {
  Rig rig;
  const LtsData data = rig.Data();
  ASSERT_EQ(rig.Initialize(data), 0);
  const AWP_Class& b = *rig.builder;
  const int total = data.letter_outputs + data.acronym_outputs;
  ASSERT_EQ(static_cast<int>(b.output_phones.size()), total);
  int null_output = 0;
  // Output numbers start at 1, so number k is entry k - 1 of the fixture, and 0 and total + 1 are
  // both out of range. The phones come back as a counted string, the length in the first byte. An
  // empty output has 0 as its first and last phone.
  for (int k = 1; k <= total; ++k) {
    const std::vector<uint8_t>& phones = data.outputs[static_cast<std::size_t>(k - 1)];
    if (phones.empty()) null_output = k;
    const unsigned char* counted = b.los.getLoPhones(k);
    ASSERT_NE(counted, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(counted + 1, counted + 1 + counted[0]), phones);
    EXPECT_EQ(b.first_phones[static_cast<std::size_t>(k)], phones.empty() ? 0 : phones.front());
    EXPECT_EQ(b.last_phones[static_cast<std::size_t>(k)], phones.empty() ? 0 : phones.back());
  }
  EXPECT_EQ(b.null_output, null_output);
  EXPECT_EQ(b.los.nullOutput(), null_output);
  EXPECT_EQ(b.los.getLoPhones(0), nullptr);
  EXPECT_EQ(b.los.getLoPhones(total + 1), nullptr);
  // Letter "e" lists its outputs as written.
  const int16_t* list = b.los.getLoList(4);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(std::vector<int16_t>(list + 1, list + 1 + list[0]), data.lists[4]);
  EXPECT_EQ(b.los.getLoList(-1), nullptr);
  EXPECT_EQ(b.los.getLoList(static_cast<short>(data.map_size)), nullptr);
  // Phones back to their first output.
  const unsigned char e[] = {static_cast<unsigned char>(addword_rig::Phones(data, {"e"})[0])};
  EXPECT_EQ(b.los.getLoNumber(e, 1), data.lists[4][0]);
  // No phones at all match the empty output, while phones that no output has give -1.
  EXPECT_EQ(b.los.getLoNumber(e, 0), null_output);
  const unsigned char nothing[] = {11, 11, 11};
  EXPECT_EQ(b.los.getLoNumber(nothing, 3), -1);
  // Lookups on an object that was never loaded answer as if nothing were found.
  LOs unset;
  EXPECT_EQ(unset.getLoNumber(e, 1), -1);
  EXPECT_EQ(unset.getLoList(0), nullptr);
}

TEST(AddwordData, LetterOutputsEndingEarly) {
  LogCapture cap;
  Rig rig;
  LtsData data = rig.Data();
  // The configuration still announces 10 + 2 outputs while the file holds only 10, so reading runs
  // out of data at the eleventh.
  rig.options.overrides = {{"Added At Buildtime", "Number Letter Outputs", "10"},
                           {"Added At Buildtime", "Additional Acro Outputs", "2"}};
  data.outputs.resize(10);
  EXPECT_EQ(rig.Initialize(data), AWP_Class::kLetterOutputs);
  EXPECT_EQ(Count(cap, KDZAE0009W), 1);
  EXPECT_TRUE(cap.Contains("Bad data in file '" + rig.layout.letter_outputs + "'."))
      << fixtures::Dump(cap);
  EXPECT_EQ(Count(cap, KDZAE0250W), 1);
  EXPECT_TRUE(cap.Contains("Failed with return code 56 initializing data files."));
}

// Letter outputs are phone strings of the model: the searches look their
// phones up in its tables (with or without bigrams).
TEST(AddwordData, LetterOutputPhonesAreTheModels) {
  Rig sound;
  ASSERT_EQ(sound.Initialize(), 0);
  const int phones = sound.builder->phone_count;
  // The bounds keep the value one past the last phone within a byte, so the cast further down does
  // not change it. Valid phones run from 1 to phones - 1; the loop tries 0, the first value past
  // the end and 255.
  ASSERT_GT(phones, 1);
  ASSERT_LT(phones, 256);
  for (const int bad : {0, phones, 255}) {
    for (const bool bigrams : {false, true}) {
      SCOPED_TRACE(testing::Message() << "phone " << bad << (bigrams ? " with bigrams" : ""));
      LogCapture cap;
      Rig rig;
      rig.options.bigrams = bigrams;
      LtsData data = rig.Data();
      data.outputs[1].push_back(static_cast<uint8_t>(bad));
      EXPECT_EQ(rig.Initialize(data), AWP_Class::kLetterOutputs);
      EXPECT_TRUE(cap.Contains("Bad data in file '" + rig.layout.letter_outputs + "'.")) << fixtures::Dump(cap);
      EXPECT_EQ(Count(cap, KDZAE0250W), 1);
    }
  }
  // The model's last phone is one.
  Rig rig;
  LtsData data = rig.Data();
  data.outputs[1].push_back(static_cast<uint8_t>(phones - 1));
  EXPECT_EQ(rig.Initialize(data), 0);
}

TEST(AddwordData, TheLaterEmptyOutputIsTheNullOutput) {
  Rig rig;
  LtsData data = rig.Data();
  // The fixture already has an empty output earlier on; emptying the last one as well makes two,
  // and the higher number has to win.
  data.outputs.back().clear();
  ASSERT_EQ(rig.Initialize(data), 0);
  EXPECT_EQ(rig.builder->null_output, static_cast<int16_t>(data.outputs.size()));
}

TEST(AddwordData, ASeparatorMustBeASpellingCharacter) {
  LogCapture cap;
  Rig rig;
  // The underscore is accepted, so the refusal is due to the second character alone.
  rig.options.overrides = {{"Phonetic Baseform Builder", "Separators", "[_#]"}};
  EXPECT_EQ(rig.Initialize(), AWP_Class::kBadCharacter);
  EXPECT_EQ(Count(cap, KDZAE0401W), 1);
  EXPECT_TRUE(cap.Contains("Invalid separation character '#' (0x23).")) << fixtures::Dump(cap);
}

// Damaged data and the code each load answers.
TEST(AddwordData, DamagedDataIsRefusedAtLoad) {
  struct Row {
    // Each row damages the data in memory before it is loaded and names the code expected. A null
    // message marks the row that has to load in spite of the change.
    const char* what;
    std::function<void(LtsData&)> damage;
    int rc;
    const MessageId* message;
  } rows[] = {
      {"letter sequences fewer than 256", [](LtsData& d) { d.lseq.resize(255); },
       AWP_Class::kLetterSequences, &KDZAE0240W},
      {"a letter sequence past the map", [](LtsData& d) { d.lseq['q'] = 27; },
       AWP_Class::kLetterSequences, &KDZAE0240W},
      {"an output number 0 in a list", [](LtsData& d) { d.lists[3][0] = 0; },
       AWP_Class::kLetterOutputList, &KDZAE0240W},
      {"an output number past the outputs",
       [](LtsData& d) { d.lists[3][0] = static_cast<int16_t>(d.outputs.size() + 1); },
       AWP_Class::kLetterOutputList, &KDZAE0240W},
      {"a list missing", [](LtsData& d) { d.lists.resize(26); }, AWP_Class::kLetterOutputList,
       &KDZAE0240W},
      {"an acronym output past the outputs",
       [](LtsData& d) { d.acronyms[2][0].second = static_cast<int16_t>(d.outputs.size() + 1); },
       AWP_Class::kAcronyms, &KDZAE0240W},
      {"a root inside the root table",
       [](LtsData& d) { acoustic_fixture::PutLe32(&d.tree[0], 0, 8); }, AWP_Class::kTrees,
       &KDZAE0240W},
      {"a root past the image",
       [](LtsData& d) {
         // The image size is the first offset that lies outside the image.
         acoustic_fixture::PutLe32(&d.tree[0], 4, static_cast<uint32_t>(d.tree[0].size()));
       },
       AWP_Class::kTrees, &KDZAE0240W},
      {"question 0 under format 0", [](LtsData& d) { d.tree[0][NodeAt(5) + 8] = 0; },
       AWP_Class::kTrees, &KDZAE0240W},
      {"question 16", [](LtsData& d) { d.tree[0][NodeAt(5) + 8] = 16; }, AWP_Class::kTrees,
       &KDZAE0240W},
      {"a node pointing at itself",
       [](LtsData& d) {
         acoustic_fixture::PutLe32(&d.tree[0], NodeAt(7), static_cast<uint32_t>(NodeAt(7)));
       },
       AWP_Class::kTrees, &KDZAE0240W},
      {"two nodes in a cycle",
       [](LtsData& d) {
         // Following either link alone looks harmless; only a walk that remembers the nodes it is
         // still inside finds that 7 leads to 8 and back to 7.
         acoustic_fixture::PutLe32(&d.tree[0], NodeAt(7), static_cast<uint32_t>(NodeAt(8)));
         acoustic_fixture::PutLe32(&d.tree[0], NodeAt(8) + 4, static_cast<uint32_t>(NodeAt(7)));
       },
       AWP_Class::kTrees, &KDZAE0240W},
      {"a shared node is fine",
       [](LtsData& d) {
         // Here node 8 is reached twice but never from itself. The cycle check therefore must not
         // refuse a node merely because it has been visited before.
         acoustic_fixture::PutLe32(&d.tree[0], NodeAt(7), static_cast<uint32_t>(NodeAt(8)));
       },
       0, nullptr},
      {"the last node cut short", [](LtsData& d) { d.tree[0].resize(d.tree[0].size() - 1); },
       AWP_Class::kTrees, &KDZAE0240W},
      {"a leaf past the distributions", [](LtsData& d) { d.prob[0].resize(d.prob[0].size() - 1); },
       AWP_Class::kProbabilities, &KDZAE0240W},
      {"a shared node needs room for its longest list",
       [](LtsData& d) {
         // Letter "e" (three outputs) takes over the last node, whose
         // distributions end the image with room for one output each.
         acoustic_fixture::PutLe32(&d.tree[0], 4 * 4, static_cast<uint32_t>(NodeAt(26)));
       },
       AWP_Class::kProbabilities, &KDZAE0240W},
      {"bigrams cut short", [](LtsData& d) { d.bigrams.resize(d.bigrams.size() - 1); },
       AWP_Class::kBigrams, &KDZAE0240W},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    LogCapture cap;
    Rig rig;
    LtsData data = rig.Data();
    // The data is fetched anew for each row, so one row's damage does not reach the next.
    r.damage(data);
    EXPECT_EQ(rig.Initialize(data), r.rc) << fixtures::Dump(cap);
    if (r.message != nullptr) {
      EXPECT_EQ(Count(cap, *r.message), 1) << fixtures::Dump(cap);
    }
    // A failed load has to leave the builder marked as not loaded.
    EXPECT_EQ(rig.builder->loaded, r.rc == 0 ? 1 : 0);
  }
}

TEST(AddwordData, DamagedAcronymTables) {
  struct Row {
    const char* what;
    std::function<void(std::vector<int16_t>&)> damage;
  } rows[] = {
      {"an offset past the lists", [](std::vector<int16_t>& v) { v[3] = v[27]; }},
      {"a negative offset", [](std::vector<int16_t>& v) { v[3] = -1; }},
      {"the last run without its end", [](std::vector<int16_t>& v) { v.back() = 1; }},
      {"fewer values than offsets", [](std::vector<int16_t>& v) { v.resize(20); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    LogCapture cap;
    Rig rig;
    const LtsData data = rig.Data();
    // The order matters: sound files are written first, the acronym file is then replaced, and
    // only after that does the rig open them. The damage is done on the raw values because the
    // fixture's own acronym lists cannot express a wrong offset or a missing end mark.
    ASSERT_TRUE(rig.Write(data));
    std::vector<int16_t> values = addword_fixture::AcronymValues(data.map_size, data.acronyms);
    r.damage(values);
    ASSERT_TRUE(fixtures::WriteFile(rig.layout.acronyms, addword_fixture::Int16Bytes(values)));
    rig.Open();
    EXPECT_EQ(rig.builder->Initialize(rig.resolver.get(), rig.trans.get(), &rig.session,
                                      AWP_Class::kTreeOnly),
              AWP_Class::kAcronyms);
    EXPECT_EQ(Count(cap, KDZAE0240W), 1) << fixtures::Dump(cap);
    EXPECT_TRUE(cap.Contains("Bad data in Acronym File."));
  }
}

TEST(AddwordData, QuestionsAssignedUnderTheFormat) {
  struct Row {
    int format;
    // Both formats have 15 questions, numbered 1 to 15 under format 0 and 0 to 14 under format 1.
    // The rows try both ends of each range and the number just outside that the other format would
    // accept.
    int question;
    int rc;
  } rows[] = {{0, 0, AWP_Class::kTrees}, {0, 15, 0}, {0, 1, 0}, {1, 0, 0}, {1, 14, 0},
              {1, 15, AWP_Class::kTrees}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "format " << r.format << ", question " << r.question);
    Rig rig;
    rig.options.tree_format = r.format;
    LtsData data = rig.Data();
    data.tree[0][NodeAt(3) + 8] = static_cast<char>(r.question);
    EXPECT_EQ(rig.Initialize(data), r.rc);
  }
}

TEST(AddwordData, MissingFiles) {
  struct Row {
    const char* tag;
    // The files of the second tree are looked up only with two trees, so their rows need 2 here or
    // nothing would be found missing.
    int trees;
    int rc;
  } rows[] = {
      {"Letter Outputs", 1, AWP_Class::kLetterOutputs},
      {"Lseq File", 1, AWP_Class::kLetterSequences},
      {"Tree1 Compressed", 1, AWP_Class::kTrees},
      {"Tree2 Compressed", 2, AWP_Class::kTrees},
      {"Letter Output List", 1, AWP_Class::kLetterOutputList},
      {"Acronym File", 1, AWP_Class::kAcronyms},
      {"Prob1 Compressed", 1, AWP_Class::kProbabilities},
      {"Prob2 Compressed", 2, AWP_Class::kProbabilities},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tag);
    LogCapture cap;
    Rig rig;
    rig.options.trees = r.trees;
    rig.options.omitted = {{"Phonetic Baseform Builder", r.tag}};
    EXPECT_EQ(rig.Initialize(), r.rc);
    EXPECT_EQ(Count(cap, KDZAE0193W), 1);
    EXPECT_TRUE(cap.Contains(std::string("Failed to resolve ") + r.tag)) << fixtures::Dump(cap);
    EXPECT_EQ(Count(cap, KDZAE0250W), 1);
  }
}

TEST(AddwordData, BigramsNamedButUnreadable) {
  LogCapture cap;
  Rig rig;
  // Bigrams may be left out altogether, as the variants above show, but once a file is named it
  // has to be readable.
  rig.options.overrides = {{"Phonetic Baseform Builder", "Bigrams", "missing.big"}};
  EXPECT_EQ(rig.Initialize(), AWP_Class::kBigrams);
  EXPECT_TRUE(cap.Contains("Failed to resolve Bigrams")) << fixtures::Dump(cap);
}

TEST(AddwordData, OneTreeNeverLooksForTheSecond) {
  Rig rig;
  rig.options.trees = 1;
  // Both files of the second tree are named but do not exist, so the load would fail if either
  // were looked up.
  rig.options.overrides = {{"Phonetic Baseform Builder", "Tree2 Compressed", "missing.cmp"},
                           {"Phonetic Baseform Builder", "Prob2 Compressed", "missing.cmp"}};
  EXPECT_EQ(rig.Initialize(), 0);
  EXPECT_EQ(rig.builder->tree2_image, nullptr);
}

TEST(AddwordData, SpellingsToLetterSequences) {
  struct Row {
    const char* what;
    const char* separators;
    const char* spelling;
    // Says whether init_lseq gets a buffer in which to correct the spelling. With it, "a#b"
    // becomes "a_b" and the letters 0, 26, 1. The buffer also decides about spellings made of
    // separators alone: "__" is refused with it and gives 26, 26 without. A lone "#" turns into a
    // separator first and is then refused for the same reason.
    bool cleaned;
    int rc;
    std::vector<int16_t> letters;
    const char* cleaned_text;
    const MessageId* message;
  } rows[] = {
      {"plain", "[_]", "abc", true, 0, {0, 1, 2}, "abc", nullptr},
      {"stops at a line feed", "[_]", "ab\ncd", false, 0, {0, 1}, nullptr, nullptr},
      {"invalid character becomes a separator",
       "[_]",
       "a#b",
       true,
       0,
       {0, 26, 1},
       "a_b",
       &KDZAE0400W},
      {"invalid character without separators",
       "[]",
       "a#b",
       true,
       AWP_Class::kBadCharacter,
       {},
       nullptr,
       &KDZAE0400W},
      {"separators only, cleaned",
       "[_]",
       "__",
       true,
       AWP_Class::kBadCharacter,
       {},
       nullptr,
       &KDZAE0402W},
      {"separators only, not cleaned", "[_]", "__", false, 0, {26, 26}, nullptr, nullptr},
      {"an invalid character only",
       "[_]",
       "#",
       true,
       AWP_Class::kBadCharacter,
       {},
       nullptr,
       &KDZAE0402W},
      {"empty", "[_]", "", false, 0, {}, nullptr, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Rig rig;
    rig.options.overrides = {{"Phonetic Baseform Builder", "Separators", r.separators}};
    ASSERT_EQ(rig.Initialize(), 0);
    // Capturing starts after Initialize, so the count below covers the messages of init_lseq
    // alone.
    LogCapture cap;
    // The correction is made in place, one character for another, so a copy of the spelling is
    // long enough.
    std::string cleaned = r.spelling;
    EXPECT_EQ(rig.builder->init_lseq(r.spelling, r.cleaned ? cleaned.data() : nullptr), r.rc);
    if (r.rc == 0) {
      EXPECT_EQ(rig.builder->letter_count, static_cast<int>(r.letters.size()));
      // Only the first letter_count entries belong to this spelling, so the comparison stops there
      // and not at the end of the vector.
      EXPECT_EQ(std::vector<int16_t>(rig.builder->letters.begin(),
                                     rig.builder->letters.begin() + rig.builder->letter_count),
                r.letters);
    }
    if (r.cleaned_text != nullptr) {
      EXPECT_EQ(cleaned, r.cleaned_text);
    }
    if (r.message != nullptr) {
      EXPECT_EQ(Count(cap, *r.message), 1) << fixtures::Dump(cap);
    }
  }
}

TEST(AddwordData, LetterSequencesOnlyForLetterToSoundBuilding) {
  Rig rig;
  ASSERT_EQ(rig.Initialize(AWP_Class::kAcoustic), 0);
  // Built for acoustic work only, the builder ignores the spelling: even "#" gives 0 and no
  // letters.
  EXPECT_EQ(rig.builder->init_lseq("#", nullptr), 0);
  EXPECT_EQ(rig.builder->letter_count, 0);
  // A builder that was never initialized refuses even a plain spelling.
  AWP_Class idle;
  EXPECT_EQ(idle.init_lseq("abc", nullptr), AWP_Class::kBadCharacter);
}

}  // namespace addword_data_test

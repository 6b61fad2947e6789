/*
 * Checks the text that the decoder's trace printers write for small paths built by hand, comparing
 * whole lines with their column padding. MakePath lays a path into the stacks of a StackScope, a
 * LogCapture collects what a dc_print overload logs, and Text joins that for the comparison.
 * Likelihoods and model scores are integers in 1/256 units, so a stored -512 appears as -2.00.
 * Vocabulary numbers are printed one higher than stored: vocabulary 0 shows as V1 and the silence
 * entry's -1 as V0. The search trace level is switched on before anything is printed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/dc_search.h"
#include "stack_fixture.h"

namespace dc_print_test {

using stack_fixture::StackScope;

// The captured trace text, lines joined with "\n".
std::string Text(const fixtures::LogCapture& cap) {
  // The last text gets a newline too, so expected strings end in one, and an empty captured text
  // shows up as a blank line.
  std::string out;
  for (const std::string& t : cap.texts()) out += t + "\n";
  return out;
}

// H (context "go" then "home") -> open (20) -> silence (30) -> file (40, owned
// by open), in vocabulary 0 of iteration 4.
struct Path {
  sel* head;
  sel* open;
  sel* sil;
  sel* file;
};

// The order of the calls fixes the ids in the expected texts: the context takes 1 (go) and 2
// (home), then open, silence and file get 3, 4 and 5. Another entry in between would shift those
// numbers.
Path MakePath(StackScope& s) {
  s.levels.Set(Logfile::SRCH, kSearchTrace);
  s.table.Add("cmd", DC_Vocab::kCommand, 1, {"open", "file", "go", "home"});
  Path p{};
  // The latest context word comes first: 4 is home and 3 is go, counted from 1 in the list above.
  // The returned head is home's entry.
  p.head = s.Start(0, ctext{0, 0, 0, 4, 3, 0, 0});
  // Set after Start, so the context entries keep iteration 0 in the dump while the inserted ones
  // show 4.
  deco_parms.iteration = 4;
  p.open = StackScope::Insert(p.head, 0, 1, 20, -512, 1, -128);
  // Values that differ from column to column, so that two swapped columns would fail the
  // comparison.
  p.open->lm = -256;
  p.open->fm = 256;
  p.open->score = 42;
  p.open->energy = 7;
  p.sil = StackScope::Insert(p.open, -1, 0, 30, -600, 9, -10, sel::kSilenceWord);
  p.file = StackScope::Insert(p.sil, 0, 2, 40, -700, 2, -10);
  // The printers show this link as "<-" followed by the owner's id, here 3.
  p.file->owner = p.open;
  return p;
}

TEST(DcPrint, TaggedEntry) {
  StackScope s;
  Path p = MakePath(s);
  fixtures::LogCapture cap;
  dc_print(p.open, "FND");
  dc_print(p.file, "FREE");
  EXPECT_EQ(Text(cap),
            "FND:V1     3# open               20  -2.00 lm -1.00 dm -0.50   42 wfm -0.50 fm  1.0 en      7 \n"
            "FREE:V1     5# file               40  -2.73 lm  0.00 dm -0.04   99 wfm  0.00 fm  0.0 en      0  <-    "
            "3#\n");
}

// With 0, 0 the line starts at home and ids appear on the last two entries; with 2, 2 just those
// two entries are left. The likelihood is the last entry's: -700 / 256 = -2.734.
TEST(DcPrint, PathOnOneLine) {
  StackScope s;
  Path p = MakePath(s);
  fixtures::LogCapture cap;
  dc_print(p.file, 0, 0);
  dc_print(p.file, 2, 2);
  EXPECT_EQ(Text(cap),
            " home open 4# (silence) 5# file @40 lik  -2.734\n"
            "   4# (silence) 5# file @40 lik  -2.734\n");
}

TEST(DcPrint, LongPathIsElided) {
  StackScope s;
  Path p = MakePath(s);
  sel* e = p.file;
  // Adds twenty entries ending at 41 to 60. Even times get word 1 (open) and odd ones word 2
  // (file), so the last entry is an open at 60.
  for (int t = 41; t < 61; ++t) e = StackScope::Insert(e, 0, t % 2 + 1, t, -700 - t, 1 + t % 2, -1);
  ASSERT_NE(e, nullptr);
  fixtures::LogCapture cap;
  dc_print(e, 0, 0);
  const std::string line = Text(cap);
  EXPECT_EQ(line.find(" home open (silence) file"), 0u) << line;
  const std::size_t dots = line.find(" ... ");
  ASSERT_NE(dots, std::string::npos) << line;
  EXPECT_LE(dots, 72u);
  // One gap replaces the whole middle of the path; a second one would mean that the text was cut
  // twice.
  EXPECT_EQ(line.find(" ... ", dots + 1), std::string::npos) << line;
  // After the gap come the last two entries with their ids, taken from the sels because the
  // fixture numbers them.
  EXPECT_NE(line.find(" ...  " + std::to_string(e->from->id) + "# " + dc_spelling(e->from) + " " +
                      std::to_string(e->id) + "# " + dc_spelling(e) + " @60 lik"),
            std::string::npos)
      << line;
}

TEST(DcPrint, StackDump) {
  StackScope s;
  Path p = MakePath(s);
  // The silence has extended open, so its count was above 0; with 0 the dump counts it as failed
  // instead of extended.
  p.open->xtns = 0;  // as though a second extension had failed
  fixtures::LogCapture cap;
  // Starting at the silence's stack dumps 30, 20 and 0 but not the newer stack at 40.
  dc_print(p.sil->stk);
  EXPECT_EQ(Text(cap),
            "!! Dumping all stacks\n"
            "      30: stack has 1 sels ( 0 unextended, 0 failed, 1 extended)\n"
            " lik    iter xtns   flag   lmst   from ->   sel voc spelling\n"
            "------- ---- ---- -------- ----  ----- -> -----  --- --------\n"
            "  -2.34    4    1 10000000    0      3 ->     4  V0 \"(silence)\"\n"
            "      20: stack has 1 sels ( 0 unextended, 1 failed, 0 extended)\n"
            " lik    iter xtns   flag   lmst   from ->   sel voc spelling\n"
            "------- ---- ---- -------- ----  ----- -> -----  --- --------\n"
            "  -2.00    4    0        0    0      2 ->     3  V1 \"open\"\n"
            "       0: stack has 2 sels ( 0 unextended, 0 failed, 2 extended)\n"
            " lik    iter xtns   flag   lmst   from ->   sel voc spelling\n"
            "------- ---- ---- -------- ----  ----- -> -----  --- --------\n"
            "   0.00    0    1 80000000    0      1 ->     2  V1 \"home\"\n"
            "   0.00    0    1 80000000    0      0 ->     1  V1 \"go\"\n"
            "!! end of dump ------------------------\n");
  cap.clear();
  // The cast picks the stack overload. A null stack starts the dump at the newest one, so the
  // stack at 40 now appears.
  dc_print(static_cast<stack*>(nullptr));
  const std::string all = Text(cap);
  EXPECT_NE(all.find("      40: stack has 1 sels ( 1 unextended, 0 failed, 0 extended)\n"), std::string::npos) << all;
  EXPECT_NE(all.find("V1 \"file\" <-    3#\n"), std::string::npos) << all;
}

TEST(DcPrint, BestPathPrintsOnlyNewWords) {
  StackScope s;
  Path p = MakePath(s);
  fixtures::LogCapture cap;
  dc_print(p.file, 9);
  // Extends the path already printed. The second call repeats the heading but lists just this
  // entry, word 1 again, with -800 / 256 = -3.125 shown as -3.12.
  sel* more = StackScope::Insert(p.file, 0, 1, 50, -800, 1, -10);
  dc_print(more, 9);
  EXPECT_EQ(Text(cap),
            "\n"
            "Best path in utterance 9 after context \" go home\" in vocab 1 is:\n"
            "\n"
            "  4>V1  open               20  -2.00 lm -1.00 dm -0.50   42 wfm -0.50 fm  1.0 en      7\n"
            "        (silence)          30\n"
            "  4>V1  file               40  -2.73 lm  0.00 dm -0.04   99 wfm  0.00 fm  0.0 en      0\n"
            "\n"
            "Best path in utterance 9 after context \" go home\" in vocab 1 is:\n"
            "\n"
            "  4>V1  open               50  -3.12 lm  0.00 dm -0.04   99 wfm  0.00 fm  0.0 en      0\n");
}

TEST(DcPrint, BestPathMarksSilenceWithoutWordAndUnknownContext) {
  StackScope s;
  s.levels.Set(Logfile::SRCH, kSearchTrace);
  // No vocabulary is added here, so the context words 12 and 5 are printed as numbers, the older
  // one first. The -1 comes out as "vocab 0".
  sel* head = s.Start(0, ctext{0, -1, 7, 12, 5, 0, 0});
  deco_parms.iteration = 2;
  sel* sil = StackScope::Insert(head, -1, 0, 15, -60, 9, -10, sel::kSilenceWord);
  fixtures::LogCapture cap;
  dc_print(sil, 1);
  EXPECT_EQ(Text(cap),
            "\n"
            "Best path in utterance 1 after context \" #5 #12\" in vocab 0 is:\n"
            "\n"
            "        (silence)?         15\n");
}

// What the dumps call an entry.
struct SpellingCase {
  const char* name;
  int word;
  int32_t bsf;
  uint32_t flags;
  int32_t time;  // the previous word ends at 10
  int32_t arcinfo;
  const char* shown;
};

// An entry's name depends on its flags, bsf, end time and arcinfo together. In the rows ending at
// 10, where the previous word ends, the bits 0xc0000000 give a completion, and adding 0x10000000,
// the silence bit seen in the stack dump, gives a silence.
TEST(DcPrint, SpellingsOfSpecialEntries) {
  const std::vector<SpellingCase> cases = {
      {"mumble", 0, sel::kMumbleBsf, sel::kMumbleWord, 20, 0, "(mumble)"},
      {"silence", 0, 9, sel::kSilenceWord, 20, 0, "(silence)"},
      {"inserted silence", 0, -1, 0xd0000000u, 10, 0, "(silence)"},
      {"completion", 0, -1, 0xc0000000u, 10, 0, "(completion)"},
      {"null arc", 0, -1, 0x80000000u, 10, 3, "(null)"},
      {"ends later: the vocabulary's word 0", 0, -1, 0x80000000u, 20, 0, "???"},
      {"a word", 2, 2, 0, 20, 0, "file"},
  };
  for (const SpellingCase& c : cases) {
    SCOPED_TRACE(c.name);
    StackScope s;
    s.table.Add("cmd", DC_Vocab::kCommand, 1, {"open", "file"});
    sel* head = s.Start();
    sel* prev = StackScope::Insert(head, 0, 1, 10, -10, 1, -10);
    // Made without being inserted into a stack, so the test deletes the entry itself at the end of
    // the case.
    sel* e = StackScope::Make(prev, 0, c.word, c.time, -20, c.bsf, -10, c.flags);
    e->arcinfo = c.arcinfo;
    EXPECT_STREQ(dc_spelling(e), c.shown);
    // Switched on after the direct check, since dc_spelling returns its text and needs no trace.
    s.levels.Set(Logfile::SRCH, kSearchTrace);
    fixtures::LogCapture cap;
    dc_print(e, "X");
    EXPECT_NE(Text(cap).find(std::to_string(e->id) + "# " + c.shown + " "), std::string::npos) << Text(cap);
    dc_delete(e);
  }
  // Frame 0 never holds a completion.
  StackScope s;
  sel* head = s.Start();
  sel* e = StackScope::Make(head, -1, 0, 0, 0, -1);
  EXPECT_STREQ(dc_spelling(e), "<undefined>");
  dc_delete(e);
}

}  // namespace dc_print_test

/*
 * Runs grammar definition end to end on grammar files, phrases and memory buffers, and checks
 * result codes, logged warnings and the layout that was read. ReadVocab opens the protected
 * reading steps, so a test can parse bytes directly or read a defined grammar again. FsgReadTest
 * supplies the vocabulary table, a temporary directory and a captured log; tests put a vocabulary
 * in the table before defining it, and clear the log between cases because warnings are counted
 * exactly. Inputs start from a small chain grammar, which single tests then damage or extend. The
 * last test covers the plain file reader and needs no session.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dc_vocab_fixture.h"
#include "acoustic_fixture/le_bytes.h"
#include "acoustic_fixture/package_writer.h"
#include "dc_vocab_gram_fixture.h"
#include "fixtures/fsg_files.h"
#include "fixtures/lbg_builder.h"
#include "fixtures/log_capture.h"
#include "fixtures/pool_files.h"
#include "fixtures/static_vocab_files.h"
#include "fixtures/temp_dir.h"
#include "foundation/codepage.h"
#include "grammar/fsg_file.h"
#include "grammar/grammar_diag.h"
#include "grammar/zv.h"
#include "foundation/message_ids.h"
#include "protocol/tq_scratch.h"
#include "protocol/word_records.h"
#include "match/fm_item.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_fsg_read.h"
#include "vocab/dc_vocab_list.h"

namespace dc_vocab_fsg_read_test {

using fixtures::FsgArc;
using fixtures::FsgSpec;

// Bit 31 marks a definition whose text is a file name. The literal is unsigned and does not fit a
// positive int, hence the cast.
constexpr int kFile = static_cast<int>(0x80000000u);
// A phrase needs both bits: 0x100000 combined with kFile instead of 0x40000000 is refused with 96,
// as the first case of OptionsAndFiles shows.
constexpr int kPhrase = 0x100000 | 0x40000000;

// Reaches the reading steps the shared definition step would receive.
class ReadVocab : public DC_Vocab {
 public:
  using DC_Vocab::DC_Vocab;
  using DC_Vocab::FsgView;
  using DC_Vocab::kFsgBadExterns;
  using DC_Vocab::kFsgBadSignature;
  using DC_Vocab::kFsgBadSize;
  using DC_Vocab::kFsgOk;

  // Runs the parser alone, without file access or the definition step. The bytes are copied into
  // the vocabulary's own buffer first, so the data the parser works on outlives the argument; keep
  // the vocabulary alive while using the view. The tests pass kind 0 for formats 0 and 1, and kind
  // 1 for formats 2 and 3.
  int Parse(const std::string& bytes, int kind, FsgView& view) {
    file_buffer_.assign(bytes.begin(), bytes.end());
    fsg_data_ = file_buffer_.data();
    fsg_length_ = static_cast<int32_t>(bytes.size());
    return ParseFSG(kind, view);
  }
  // The grammar the last definition laid out, read again in place.
  int Reparse(int kind, FsgView& view) { return ParseFSG(kind, view); }
  // Builds the phrase graph and the word list but stops before the definition step, so the graph
  // can be inspected as built.
  int Phrase(const char* phrase, FSGram_& grammar) { return BuildPhrase(phrase, grammar); }
  const std::vector<int32_t>& Slots() const { return extern_slots_; }
  // True while a file image is held; a refused file must leave this false.
  bool Mapped() const { return image_ != nullptr; }
};

// A session over the toy pool with a recording grammar model, so the
// definition step runs for real after the reading.
class FsgReadTest : public dc_vocab_gram_fixture::GramTest {
 protected:
  // Declared first and so destroyed last of the three members: the table is emptied after the log
  // capture and the directory have gone.
  dc_vocab_fixture::TableScope table;
  fixtures::TempDir dir;
  fixtures::LogCapture log;

  // Returns the full path of the new file. A failed write is reported with EXPECT because the
  // fatal ASSERT forms cannot be used in a function that returns a value.
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(fixtures::WriteFile(path, bytes));
    return path;
  }
  // Adds a vocabulary under owner 3, the same client number the tests pass to Vocab_List.Find.
  // After a successful add the table keeps the vocabulary and callers must not delete it; a
  // refused one is deleted here and null is returned.
  ReadVocab* Added(const char* name) {
    auto* v = new ReadVocab(name, 0);
    if (Vocab_List.Add(v, 3) < 0) {
      delete v;
      return nullptr;
    }
    return v;
  }
};

// Shifts the stated engine data length against the real one: -1 makes it one byte short, which
// fails with 99, and +1 makes it reach past the file, which fails with 3.
FsgSpec WithDelta(int format, int delta) {
  FsgSpec s = fixtures::ChainFsg(format);
  s.engineDataDelta = delta;
  return s;
}
// The same chain in its scrambled form. A file of format 0 is read in this form, while formats 2
// and 3 refuse it with 99.
FsgSpec Scrambled(int format) {
  FsgSpec s = fixtures::ChainFsg(format);
  s.scrambled = true;
  return s;
}
// Claims two intern records where the chain otherwise keeps the builder's default; a grammar with
// sub-grammar records is refused.
FsgSpec TwoInterns() {
  FsgSpec s = fixtures::ChainFsg(0);
  s.nInterns = 2;
  return s;
}
// Overwrites the 32-bit byte-order mark at offset 4 with a value that the reader does not accept,
// and leaves the rest of a format 2 file intact.
std::string BadMark() {
  std::string b = fixtures::FsgBytes(fixtures::ChainFsg(2));
  fixtures::Put32(b, 4, -5);
  return b;
}

// One definition attempt: the options and file contents going in, the result code and log counts
// expected back.
struct FileCase {
  const char* label;
  int options;
  std::string bytes;  // "<dir>" a directory, "<none>" no file
  int result;
  // Compared only when result is 0; the failing rows carry -1 as a filler.
  short kind;  // expected kind output on success
  // Exact counts per message. A count of 0 demands that the message is absent, which pins down the
  // step that refused the file: a directory, for example, logs KDZAE0004W but neither KDZAE0155W
  // nor KDZAE0009W.
  std::vector<std::pair<MessageId, int>> warnings;
};

TEST_F(FsgReadTest, OptionsAndFiles) {
  const std::vector<FileCase> cases = {
      {"phrase bit without its partner", 0x100000 | kFile, fixtures::FsgBytes(fixtures::ChainFsg(0)), 96, -1,
       {{KDZAE0167W, 1}, {KDZAE0004W, 0}, {KDZAE0155W, 0}}},
      {"neither phrase nor file", 0, fixtures::FsgBytes(fixtures::ChainFsg(0)), 96, -1, {{KDZAE0167W, 1}}},
      {"directory", kFile, "<dir>", 3, -1, {{KDZAE0004W, 1}, {KDZAE0155W, 0}, {KDZAE0009W, 0}}},
      {"no such file", kFile, "<none>", 3, -1, {{KDZAE0004W, 1}}},
      {"under 64 bytes", kFile, std::string(40, 'x'), 3, -1, {{KDZAE0176W, 1}, {KDZAE0009W, 1}, {KDZAE0155W, 0}}},
      {"package without grammar members", kFile, acoustic_fixture::PackageBytes({{"abc", "12345678"}}), 3, -1,
       {{KDZAE0009W, 1}, {KDZAE0176W, 0}, {KDZAE0162W, 0}, {KDZAE0166W, 0}}},
      {"bad byte-order mark", kFile, BadMark(), 3, -1, {{KDZAE0162W, 1}, {KDZAE0009W, 1}}},
      {"format 0", kFile, fixtures::FsgBytes(fixtures::ChainFsg(0)), 0, 0, {}},
      {"format 1", kFile, fixtures::FsgBytes(fixtures::ChainFsg(1)), 0, 0, {}},
      {"format 2", kFile, fixtures::FsgBytes(fixtures::ChainFsg(2)), 0, 1, {}},
      {"format 3", kFile, fixtures::FsgBytes(fixtures::ChainFsg(3)), 0, 1, {}},
      {"scrambled format 0", kFile, fixtures::FsgBytes(Scrambled(0)), 0, 0, {}},
      {"lower case in format 2", kFile, fixtures::FsgBytes(Scrambled(2)), 99, -1, {{KDZAE0009W, 1}}},
      {"lower case in format 3", kFile, fixtures::FsgBytes(Scrambled(3)), 99, -1, {{KDZAE0009W, 1}}},
      {"engine data one byte short", kFile, fixtures::FsgBytes(WithDelta(0, -1)), 99, -1, {{KDZAE0158W, 1}}},
      {"engine data past the file", kFile, fixtures::FsgBytes(WithDelta(0, 1)), 3, -1,
       {{KDZAE0166W, 1}, {KDZAE0009W, 1}}},
      {"sub-grammar records", kFile, fixtures::FsgBytes(TwoInterns()), 99, -1, {{KDZAE0158W, 1}}},
      // A package grammar takes its lexemes from the package: without a pool
      // and lexeme tables in it the definition fails.
      {"package grammar without its tables", kFile, fixtures::FsgPackage(fixtures::ChainFsg(2)), -1, -1,
       {{KDZAE0009W, 1}}},
      {"package grammar with a parse image", kFile, fixtures::FsgPackage(fixtures::ChainFsg(2), {{"bgf", "img"}}),
       3, -1, {{KDZAE0166W, 1}, {KDZAE0009W, 1}}},
      // The grammar decoder refuses graphs it cannot load; the engine goes on.
      {"graph image", kFile, std::string("VITIMAGE") + std::string(80, '\0'), 99, -1, {}},
      {"graph package", kFile, acoustic_fixture::PackageBytes({{"fsm", "graph"}}), 99, -1, {}},
  };
  int n = 0;
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The counts below are exact, so messages of the previous case must go first.
    log.clear();
    std::string path = dir.file("g" + std::to_string(n++));
    if (c.bytes == "<dir>") {
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    } else if (c.bytes != "<none>") {
      ASSERT_TRUE(fixtures::WriteFile(path, c.bytes));
    }
    ReadVocab* v = Added(c.label);
    ASSERT_NE(v, nullptr);
    int count = 7;
    short kind = -1;
    EXPECT_EQ(v->DefineGrammar(path.c_str(), c.options, &count, nullptr, &kind), c.result)
        << fixtures::Dump(log);
    // Checked for failures as well: a vocabulary keeps its grammar type even when the definition
    // was refused.
    EXPECT_NE(v->Type(DC_Vocab::kGrammar | DC_Vocab::kViterbi) & DC_Vocab::kGrammar, 0);
    if (c.result == 0) {
      EXPECT_EQ(kind, c.kind);
      if (c.kind == 4) {
        EXPECT_NE(v->Type(DC_Vocab::kViterbi), 0);
        EXPECT_FALSE(v->Is_Empty());
      } else {
        ReadVocab::FsgView view;
        // Reads the data again where the definition left it, which shows that the stored grammar
        // is still well formed after the definition step has worked on it.
        ASSERT_EQ(v->Reparse(c.kind, view), ReadVocab::kFsgOk);
        // The chain is one, two, three: three arcs joining four states.
        EXPECT_EQ(view.grammar.states, 4);
        EXPECT_EQ(view.grammar.arcs, 3);
        // Format 3 arcs carry the annotation value themselves, so there is no table and the count
        // is -1. The other formats index a table, which is empty here and gives 0.
        EXPECT_EQ(view.grammar.annotations, c.label == std::string("format 3") ? -1 : 0);
        // Word i of the file is word i of the vocabulary; the silence is last.
        EXPECT_STREQ(v->Spelling(2), "three");
        EXPECT_STREQ(v->Spelling(4), "<silence>");
      }
    }
    for (const auto& [id, times] : c.warnings) EXPECT_EQ(fixtures::Count(log, id), times) << id.id << fixtures::Dump(log);
  }
}

// What the grammar compiler writes, in each version, is what a grammar
// vocabulary defines.
TEST_F(FsgReadTest, CompiledGrammarIsDefined) {
  // Compiling sets the process code page and the compiler's globals.
  struct Restore {
    // Read when the object is built, so it must be declared before the compiler runs. The
    // destructor then restores the state even if an ASSERT leaves the test early.
    uint32_t codePage = zv_get_cp();
    ~Restore() {
      zv_set_cp(codePage);
      grammar::zvTranslate = 0;
      grammar::ResetGrammarDiagnostics();
    }
  } restore;
  const std::string bnf = Write("chain.bnf", "<<chain>> = one two? three:3 .\n");
  for (int format : {1, 2, 3}) {
    SCOPED_TRACE(format);
    const std::string fsg = dir.file("chain" + std::to_string(format) + ".fsg");
    // Strings travel as integers holding their addresses, so bnf and fsg must stay alive and
    // unchanged until the compiler returns. The 4 passed below is the number of entries.
    grammar::ZvArg options[] = {{"bnfFile", reinterpret_cast<intptr_t>(bnf.c_str())},
                                {"fsgFile", reinterpret_cast<intptr_t>(fsg.c_str())},
                                {"codePage", 1252},
                                {"fsgFormat", format}};
    ASSERT_EQ(grammar::ZvCompileGrammar(4, options), grammar::kZvOk) << grammar::ZvMsgBuf;
    log.clear();
    ReadVocab* v = Added(("compiled " + std::to_string(format)).c_str());
    ASSERT_NE(v, nullptr);
    int count = 7;
    short kind = -1;
    ASSERT_EQ(v->DefineGrammar(fsg.c_str(), kFile, &count, nullptr, &kind), 0) << fixtures::Dump(log);
    // Format 1 reports kind 0 and formats 2 and 3 report kind 1. The same value has to go to
    // Reparse, which relies on it to interpret the data.
    EXPECT_EQ(kind, format == 1 ? 0 : 1);
    ReadVocab::FsgView view;
    ASSERT_EQ(v->Reparse(kind, view), ReadVocab::kFsgOk);
    EXPECT_EQ(view.parameter, 0x410);
    // The compiler numbers words in sorted order and not in grammar order: one two three becomes
    // one, three, two.
    EXPECT_STREQ(v->Spelling(1), "one");
    EXPECT_STREQ(v->Spelling(2), "three");
    EXPECT_STREQ(v->Spelling(3), "two");
  }
}

// An empty file can be opened, but a mapping of length zero fails. Each of the ten attempts logs
// KDZAE0155W, and the final refusal logs KDZAE0009W once. A missing file differs: it stops
// earlier, at KDZAE0004W.
TEST_F(FsgReadTest, UnmappableFileIsRetriedTenTimes) {
  const std::string path = Write("empty.fsg", "");
  ReadVocab* v = Added("empty");
  int count = 0;
  EXPECT_EQ(v->DefineGrammar(path.c_str(), kFile, &count, nullptr, nullptr), 3);
  EXPECT_EQ(fixtures::Count(log, KDZAE0155W), 10);
  EXPECT_EQ(fixtures::Count(log, KDZAE0009W), 1);
}

// A client names the grammar file: a FIFO, a link or a file far too long
// for a grammar is refused at once, never waited on or retried. While the
// definition runs, a writer keeps opening the FIFO, so that a reader
// blocked in its open is let go (and the test ends instead of hanging).
TEST_F(FsgReadTest, ClientFilesThatAreNoPlainGrammarAreRefusedAtOnce) {
  const std::string good = Write("good.fsg", fixtures::FsgBytes(fixtures::ChainFsg(0)));
  const std::string fifo = dir.file("pipe.fsg");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = dir.file("link.fsg");
  ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
  const std::string long_file = dir.file("long.fsg");
  ASSERT_TRUE(fixtures::WriteFile(long_file, fixtures::FsgBytes(fixtures::ChainFsg(0))));
  // Extends the valid grammar to one byte over the limit. The start of the file still reads as a
  // grammar, so its length is the sole reason to refuse it.
  ASSERT_EQ(::truncate(long_file.c_str(), static_cast<off_t>(DC_Vocab::kMaxGrammarFileBytes + 1)), 0);

  // Both variables are shared with the writer thread: done tells it to stop, and released counts
  // the times it found a reader on the FIFO.
  std::atomic<bool> done{false};
  std::atomic<int> released{0};
  std::thread writer([&] {
    while (!done) {
      // With O_NONBLOCK, opening a FIFO for writing fails at once unless some reader has it open.
      // A successful open therefore proves that the definition opened the pipe, and also wakes a
      // reader blocked in its open.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        ++released;
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (const std::string& path : {fifo, link, long_file}) {
    SCOPED_TRACE(path);
    log.clear();
    ReadVocab* v = Added(path.c_str());
    ASSERT_NE(v, nullptr);
    int count = 0;
    EXPECT_EQ(v->DefineGrammar(path.c_str(), kFile, &count, nullptr, nullptr), 3);
    // One KDZAE0004W and no KDZAE0155W mean that the refusal came before mapping, with no retries.
    EXPECT_EQ(fixtures::Count(log, KDZAE0004W), 1) << fixtures::Dump(log);
    EXPECT_EQ(fixtures::Count(log, KDZAE0155W), 0) << fixtures::Dump(log);
    EXPECT_FALSE(v->Mapped());
  }
  // Must be set before the join, since the writer loops until it sees the flag.
  done = true;
  writer.join();
  // Zero means that the writer never met a reader, so the FIFO was refused without being opened
  // for reading.
  EXPECT_EQ(released.load(), 0);
  // The file the link names is a grammar.
  ReadVocab* v = Added("good");
  // Defining the target by its own name succeeds, so the link was refused for being a link and not
  // for its contents.
  int count = 0;
  EXPECT_EQ(v->DefineGrammar(good.c_str(), kFile, &count, nullptr, nullptr), 0) << fixtures::Dump(log);
}

TEST_F(FsgReadTest, ScrambledFileReadsAsThePlainOne) {
  ReadVocab plain("p", 0);
  ReadVocab scrambled("s", 0);
  ReadVocab::FsgView a;
  ReadVocab::FsgView b;
  ASSERT_EQ(plain.Parse(fixtures::FsgBytes(fixtures::ChainFsg(0)), 0, a), ReadVocab::kFsgOk);
  ASSERT_EQ(scrambled.Parse(fixtures::FsgBytes(Scrambled(0)), 0, b), ReadVocab::kFsgOk);
  ASSERT_EQ(b.grammar.arcs, 3);
  // Compares the arcs byte for byte, covering word, next state, score and annotation together.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::memcmp(&a.grammar.Arcs()[i], &b.grammar.Arcs()[i], sizeof(FSGarc_)), 0);
  }
  EXPECT_EQ(b.grammar.Arcs()[0].score, -77);
  // The 14 bytes are the three words with their terminators, 4 + 6 + 4. The explicit length is
  // needed because the text contains zero bytes.
  EXPECT_EQ(std::string(b.words, static_cast<std::size_t>(b.wordBytes)), std::string("one\0three\0two\0", 14));
}

TEST_F(FsgReadTest, ParameterWordAndAnnotationsAreLaidOut) {
  FsgSpec s = fixtures::ChainFsg(0);
  s.parameters = {0x1000, 5};
  s.annotations = {11, 22};
  // In format 0 an arc holds an index into the annotation table, counted from 0, so 1 selects the
  // second entry, 22.
  s.states[0][0].anno = 1;
  ReadVocab v("v", 0);
  ReadVocab::FsgView view;
  ASSERT_EQ(v.Parse(fixtures::FsgBytes(s), 0, view), ReadVocab::kFsgOk);
  EXPECT_EQ(view.parameter, 0x1000);
  EXPECT_EQ(view.grammar.annotations, 2);
  EXPECT_EQ(view.grammar.annotation[view.grammar.Arcs()[0].anno], 22);
  EXPECT_EQ(view.grammar.firstArc[0], 0);
  // The entry of the final state equals the arc count, 3, so that state has no arcs of its own.
  EXPECT_EQ(view.grammar.firstArc[3], 3);
}

TEST_F(FsgReadTest, ExtendedArcsCountExternalsDownFromTheTop) {
  FsgSpec s = fixtures::ChainFsg(3);
  s.externs = {"digits", "names"};
  // External slots count down from 0x7FFFFFFF, so slot 1 is that value and slot 2 is 0x7FFFFFFE.
  // The new arc is the second of state 1; after one arc of state 0 and the original arc of state
  // 1, it lands at index 2.
  s.states[1].push_back({0x7FFFFFFEu, 3, -10, 9});  // slot 2
  ReadVocab v("v", 0);
  ReadVocab::FsgView view;
  ASSERT_EQ(v.Parse(fixtures::FsgBytes(s), 1, view), ReadVocab::kFsgOk);
  // An extended arc holds its annotation value directly, here 9, so no table is present.
  EXPECT_EQ(view.grammar.annotations, -1);
  EXPECT_EQ(view.grammar.arcs, 4);
  EXPECT_EQ(view.grammar.ArcsX()[2].word, 0x7FFFFFFE);
  EXPECT_EQ(view.grammar.ArcsX()[2].score, -10);
  EXPECT_EQ(view.grammar.ArcsX()[2].anno, 9);
  EXPECT_EQ(view.externCount, 2);
}

// Each damaged section is refused before the grammar is used.
TEST_F(FsgReadTest, MalformedSectionsAreRefused) {
  const FsgSpec base = fixtures::ChainFsg(0);
  // With four states the first arcs fill g + 4 to g + 19 and the arc count sits at g + 20. Three
  // arcs of 8 bytes start at g + 24, which puts the annotation count at g + 48. The offsets in the
  // table below depend on this chain having four states and three arcs.
  const std::size_t g = fixtures::FsgInternsOffset(base);  // state count, first arcs at g + 4
  struct Case {
    const char* label;
    // Patches the finished bytes, for faults that are placed at an offset; faults in words or
    // states are made in spec instead.
    std::function<void(std::string&)> damage;
    FsgSpec spec;
    // Code of the parser alone, while result is what DefineGrammar turns it into: a bad size or
    // signature becomes 99, bad externals become 97.
    int parsed;
    int result;
    MessageId warning;
  };
  FsgSpec wordTooHigh = base;
  wordTooHigh.states[0][0].word = 4;  // three words: 1..3
  FsgSpec nextTooHigh = base;
  nextTooHigh.states[1][0].next = 4;
  FsgSpec unknownExternal = base;
  unknownExternal.states[0][0].word = 0xFFFE;  // slot 2 of none
  FsgSpec badExterns = base;
  // Well formed as built. Its case then sets the 32-bit field at offset 44 to 0, which leaves no
  // room for the name digits.
  badExterns.externs = {"digits"};
  // A do-nothing damage for cases whose spec is already wrong. The loop calls damage
  // unconditionally, and calling an empty std::function would throw.
  const auto none = [](std::string&) {};
  const std::vector<Case> cases = {
      {"state count past the section", [&](std::string& b) { fixtures::Put32(b, g, 1000); }, base,
       ReadVocab::kFsgBadSize, 99, KDZAE0158W},
      {"no states", [&](std::string& b) { fixtures::Put32(b, g, 0); }, base, ReadVocab::kFsgBadSize, 99, KDZAE0158W},
      {"first arcs descending", [&](std::string& b) { fixtures::Put32(b, g + 8, 3); }, base,
       ReadVocab::kFsgBadSize, 99, KDZAE0158W},
      {"negative first arc", [&](std::string& b) { fixtures::Put32(b, g + 4, -1); }, base, ReadVocab::kFsgBadSize,
       99, KDZAE0158W},
      {"final state owns an arc", [&](std::string& b) { fixtures::Put32(b, g + 16, 2); }, base,
       ReadVocab::kFsgBadSize, 99, KDZAE0158W},
      {"arc count past the section", [&](std::string& b) {
         // Both values are raised together. If only the arc count changed, the final state would
         // appear to own arcs and that rule would refuse the file before the section length
         // mattered.
         fixtures::Put32(b, g + 16, 5000);
         fixtures::Put32(b, g + 20, 5000);
       },
       base, ReadVocab::kFsgBadSize, 99, KDZAE0158W},
      {"annotation count past the section", [&](std::string& b) { fixtures::Put32(b, g + 24 + 24, 9); }, base,
       ReadVocab::kFsgBadSize, 99, KDZAE0158W},
      {"negative interns length", [&](std::string& b) { fixtures::Put32(b, 32, -8); }, base,
       ReadVocab::kFsgBadSize, 99, KDZAE0158W},
      {"header length below 64", [&](std::string& b) { fixtures::Put32(b, 16, 60); }, base,
       ReadVocab::kFsgBadSize, 99, KDZAE0158W},
      {"word past the list", none, wordTooHigh, ReadVocab::kFsgBadSize, 99, KDZAE0158W},
      {"next state past the last", none, nextTooHigh, ReadVocab::kFsgBadSize, 99, KDZAE0158W},
      {"external word without an external", none, unknownExternal, ReadVocab::kFsgBadSize, 99, KDZAE0158W},
      {"words past their section", [&](std::string& b) { fixtures::Put32(b, 52, 9); }, base,
       ReadVocab::kFsgBadSize, 99, KDZAE0158W},
      {"externals longer than their names", [&](std::string& b) { fixtures::Put32(b, 44, 0); }, badExterns,
       ReadVocab::kFsgBadExterns, 97, KDZAE0009W},
      {"version text", [&](std::string& b) { b[8] = 'X'; }, base, ReadVocab::kFsgBadSignature, 99, KDZAE0009W},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string bytes = fixtures::FsgBytes(c.spec);
    c.damage(bytes);
    // This vocabulary stays out of the table, since parsing alone does not need it there. The same
    // bytes then go through a file and the whole definition below.
    ReadVocab direct("d", 0);
    ReadVocab::FsgView view;
    EXPECT_EQ(direct.Parse(bytes, 0, view), c.parsed);

    log.clear();
    const std::string path = Write("bad" + std::to_string(n++) + ".fsg", bytes);
    ReadVocab* v = Added(c.label);
    int count = 0;
    EXPECT_EQ(v->DefineGrammar(path.c_str(), kFile, &count, nullptr, nullptr), c.result);
    EXPECT_EQ(fixtures::Count(log, c.warning), 1) << fixtures::Dump(log);
  }
}

TEST_F(FsgReadTest, PhraseIsOneChain) {
  struct Case {
    const char* phrase;
    // A repeated word reuses its number: a b a gives 1, 2, 1.
    std::vector<int> words;  // per arc, in list numbers
    int listSize;
  };
  const std::vector<Case> cases = {
      {"one two three", {1, 2, 3}, 4},
      {"a b a", {1, 2, 1}, 3},
      {"  \"New York\" now ", {1, 2}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phrase);
    ReadVocab v("phrase", 0);
    FSGram_ g;
    ASSERT_EQ(v.Phrase(c.phrase, g), 0);
    // A phrase of n words makes n arcs and n + 1 states, and arc i leads from state i to state i +
    // 1.
    const int n = static_cast<int>(c.words.size());
    EXPECT_EQ(g.states, n + 1);
    EXPECT_EQ(g.arcs, n);
    EXPECT_EQ(g.annotations, 0);
    EXPECT_EQ(g.flags, 0);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(g.firstArc[i], i);
      EXPECT_EQ(g.Arcs()[i].word, c.words[static_cast<std::size_t>(i)]);
      EXPECT_EQ(g.Arcs()[i].next, i + 1);
      EXPECT_EQ(g.Arcs()[i].score, 0);
    }
    // The last state starts at n, the arc count, and so owns no arc.
    EXPECT_EQ(g.firstArc[n], n);
    EXPECT_EQ(v.Spellings()->count(), c.listSize);
    EXPECT_STREQ(v.Spelling(0), "???");
  }
  // The whole definition also accepts a phrase when the count, records and kind outputs are all
  // null.
  EXPECT_EQ(Added("p")->DefineGrammar("one two three", kPhrase, nullptr, nullptr, nullptr), 0);
}

TEST_F(FsgReadTest, MissingExternalIsReportedAsARecord) {
  FsgSpec s = fixtures::ChainFsg(0);
  s.externs = {"digits"};
  // 0xFFFF is external slot 1 in the 16-bit arc formats; slots count down from there. This adds a
  // second arc from state 1 to state 2 that passes through digits.
  s.states[1].push_back({0xFFFF, 2, 0, 0});
  const std::string path = Write("main.fsg", fixtures::FsgBytes(s));

  ReadVocab* v = Added("main");
  int count = 0;
  _TQ_VOCWORD* records = nullptr;
  short kind = -1;
  EXPECT_EQ(v->DefineGrammar(path.c_str(), kFile, &count, &records, &kind), 0);
  // Missing externals come back as a negative count, one here, although the definition itself
  // returns 0.
  EXPECT_EQ(count, -1);
  ASSERT_NE(records, nullptr);
  EXPECT_STREQ(records[0].spelling, "digits");
  // Six letters and the terminator.
  EXPECT_EQ(records[0].spelling_len, 7);
  // The records are allocated by the definition and belong to the caller.
  tq_delete(records);
  EXPECT_EQ(fixtures::Count(log, KDZAE0170W), 1);
  // Reporting the name must not leave an entry for it in the table.
  EXPECT_EQ(Vocab_List.Find("digits", 3, 0), nullptr);

  ReadVocab* w = Added("main2");
  // Without a records pointer the missing name cannot be handed back, so the same file fails with
  // 98.
  EXPECT_EQ(w->DefineGrammar(path.c_str(), kFile, &count, nullptr, nullptr), 98);
}

TEST_F(FsgReadTest, ExternalBesideTheGrammarIsAutoLoaded) {
  FsgSpec s = fixtures::ChainFsg(0);
  s.words = {"a", "bad", "cab"};
  s.externs = {"digits"};
  s.states[1].push_back({0xFFFF, 2, 0, 0});
  const std::string path = Write("main.fsg", fixtures::FsgBytes(s));
  // The external's words have baseforms in the toy pool, so it loads whole.
  FsgSpec d = fixtures::ChainFsg(0);
  d.words = {"a", "bad", "cab"};
  // The external is looked up beside the main grammar, as its name followed by .fsg.
  Write("digits.fsg", fixtures::FsgBytes(d));

  ReadVocab* v = Added("main");
  // Starts at 5 so that the 0 expected later must have been written by the definition.
  int count = 5;
  _TQ_VOCWORD* records = nullptr;
  EXPECT_EQ(v->DefineGrammar(path.c_str(), kFile, &count, &records, nullptr), 0) << fixtures::Dump(log);
  tq_delete(records);
  EXPECT_EQ(count, 0);
  DC_Vocab* digits = Vocab_List.Find("digits", 3, 0);
  ASSERT_NE(digits, nullptr) << fixtures::Dump(log);
  // The loaded external belongs to the same client as the grammar that asked for it.
  EXPECT_EQ(digits->Owner(), v->Owner());
  // Entry 0 is not a slot; slots start at 1, so one external makes two entries. Slot 1 now holds
  // the number of the loaded vocabulary.
  ASSERT_EQ(v->Slots().size(), 2u);
  EXPECT_EQ(v->Slots()[1], digits->Number());
  EXPECT_EQ(v->ExternWord()[1], 0xFFFF);
}

// Names that are no plain file name never reach the file system.
TEST_F(FsgReadTest, ExternalNamesOutsideTheDirectoryAreMissing) {
  FsgSpec s = fixtures::ChainFsg(0);
  // Both names would lead to a real grammar if simply joined to the directory: ../digits to the
  // file above sub, .hidden to one inside it. That they are still missing shows that the names
  // themselves are refused.
  s.externs = {"../digits", ".hidden"};
  const std::string sub = dir.file("sub");
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  ASSERT_TRUE(fixtures::WriteFile(sub + "/main.fsg", fixtures::FsgBytes(s)));
  Write("digits.fsg", fixtures::FsgBytes(fixtures::ChainFsg(0)));
  Write("sub/.hidden.fsg", fixtures::FsgBytes(fixtures::ChainFsg(0)));

  ReadVocab* v = Added("main");
  int count = 0;
  _TQ_VOCWORD* records = nullptr;
  EXPECT_EQ(v->DefineGrammar((sub + "/main.fsg").c_str(), kFile, &count, &records, nullptr), 0);
  // Both externals are counted as missing.
  EXPECT_EQ(count, -2);
  tq_delete(records);
  EXPECT_EQ(fixtures::Count(log, KDZAE0170W), 2);
  EXPECT_EQ(Vocab_List.Find("../digits", 3, 0), nullptr);
}

using fixtures::FsgPackageWithPool;

TEST_F(FsgReadTest, BufferForms) {
  // A grammar in a buffer has no directory to search for externals, and this one is refused with
  // 3.
  FsgSpec withExtern = fixtures::ChainFsg(2);
  withExtern.externs = {"digits"};
  struct Case {
    const char* label;
    std::string bytes;
    int result;
    // For a row that succeeds this names a message that must not appear; for a failing row it must
    // appear exactly once.
    MessageId warning;
  };
  const std::vector<Case> cases = {
      {"plain image", fixtures::FsgBytes(fixtures::ChainFsg(2)), 0, KDZAE0166W},
      {"package", FsgPackageWithPool(), 0, KDZAE0166W},
      {"package with a parse image", FsgPackageWithPool(lbg::LbgBuilder().Rule("cmd", {{lbg::W("bad")}}).Root("cmd").Image()),
       0, KDZAE0166W},
      {"package without its pool", fixtures::FsgPackage(fixtures::ChainFsg(3)), -1, KDZAE0009W},
      // Trees of a larger phone set: the fast match indexes this model's
      // phone scores with their phones.
      {"tree phone past the model's phones", FsgPackageWithPool("", {40, fixtures::toy_text::kSilencePhone, 30}), 6,
       KDZAE0156W},
      {"tree phone 255", FsgPackageWithPool("", {256, fixtures::toy_text::kSilencePhone, 255}), 6, KDZAE0156W},
      {"tree silence phone past the model's phones", FsgPackageWithPool("", {256, 200}), 6, KDZAE0156W},
      {"negative tree silence phone", FsgPackageWithPool("", {fixtures::toy_text::kPhones, -7}), 6, KDZAE0156W},
      {"externals", fixtures::FsgBytes(withExtern), 3, KDZAE0166W},
      {"package without grammar", acoustic_fixture::PackageBytes({{"vid", "x"}}), 3, KDZAE0166W},
      {"parse image that is not one", fixtures::FsgPackage(fixtures::ChainFsg(2), {{"bgf", "i"}}), 3,
       KDZAE0166W},
      {"short", std::string(20, 'a'), 3, KDZAE0176W},
      {"lower case", fixtures::FsgBytes(Scrambled(0)), 3, KDZAE0166W},
      {"engine data short", fixtures::FsgBytes(WithDelta(2, -1)), 3, KDZAE0158W},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    log.clear();
    // An odd start: the reader must not read words in place there.
    std::string held = " " + c.bytes;
    ReadVocab& v = *Added(c.label);
    int count = 0;
    // The label serves as the grammar name too. The start is held.data() + 1, so the length has to
    // be that of c.bytes and not of held.
    EXPECT_EQ(v.DefineGramBuff(c.label, held.data() + 1, static_cast<int>(c.bytes.size()), 0, &count, nullptr),
              c.result) << fixtures::Dump(log);
    EXPECT_EQ(fixtures::Count(log, c.warning), c.result == 0 ? 0 : 1) << fixtures::Dump(log);
  }
}

TEST(FsgReadFile, TextAndBinary) {
  fixtures::TempDir dir;
  const std::string path = dir.file("f");
  ASSERT_TRUE(fixtures::WriteFile(path, "abc"));
  struct Case {
    std::string file;
    int extra;
    int min;
    int result;
    // Expected buffer size: the larger of file size and min, plus extra. The 3-byte file with min
    // 5 and extra 1 gives 5 + 1 = 6, and its result is 0 because it is shorter than min. A missing
    // file gives 0 with min 2, but -1 and an empty buffer with min -1.
    std::size_t buffer;
  };
  const std::vector<Case> cases = {
      {path, 1, 0, 3, 4}, {path, 0, 0, 3, 3}, {path, 0, 5, 0, 5}, {path, 1, 5, 0, 6}, {path, 0, -1, 3, 3},
      {dir.file("none"), 1, 2, 0, 3}, {dir.file("none"), 0, -1, -1, 0},
  };
  class FileVocab : public DC_Vocab {
   public:
    // The path comes from the case's own string, which outlives the vocabulary, so the pointer
    // stays valid for the read.
    explicit FileVocab(const std::string& f) : DC_Vocab("f", 0) { file_path_ = f.c_str(); }
    const std::vector<unsigned char>& Buffer() const { return file_buffer_; }
  };
  for (const Case& c : cases) {
    FileVocab v(c.file);
    EXPECT_EQ(v.ReadFile(c.extra, c.min), c.result);
    EXPECT_EQ(v.Buffer().size(), c.buffer);
    // The extra byte ends the contents with a zero so that they can be used as text. The empty
    // check protects back(), which must not be called on an empty vector.
    if (c.extra == 1 && !v.Buffer().empty()) {
      EXPECT_EQ(v.Buffer().back(), 0);
    }
  }
}

}  // namespace dc_vocab_fsg_read_test

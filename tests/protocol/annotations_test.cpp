/*
 * Tests how annotation indices in recognition results turn into numbers and texts. Vocabulary
 * files built byte by byte are added to the chain of a client connection, and expansion then finds
 * that connection by application id and looks up each index in the table of the word's vocabulary.
 * Grammar images go on the same chain but keep a parser handle, which yields a text for a whole
 * phrase. The later fixture sends real result messages through a socket pair and expands them on
 * the receiving side. The backoff and the grammar parser are global hooks, so the fixture resets
 * them after each test.
 */
#include "protocol/annotations.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/lbg_builder.h"
#include "protocol/annotations_grammar.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/result_msgs.h"
#include "protocol/return_codes.h"
#include "protocol/wire.h"
#include "readers_test_util.h"

namespace {

using readertest::Str;

constexpr int kAppid = 0x500;

// Version-2 texts: a leading byte, then the entries for the number 12, the
// quoted text ab and nothing, at 1, 6 and 13.
const std::string kV2Texts = std::string("\0&12.\0&\"ab\".\0&.\0", 16);

// A vocabulary file: the 8-byte head, the block header at 8, the texts at 32.
std::string VocabFile(const char* tag, const std::string& texts, uint32_t has = 1) {
  // The tag must have 8 characters, since that many bytes are copied. The 24 stored at 16 counts
  // from the block header, which puts the texts at 8 + 24 = 32, and the length at 20 lets a test
  // cut the file short of what it declares. With has set to 0 the file counts as one without
  // annotations.
  std::string f(32, '\0');
  wire::StoreU32(reinterpret_cast<uint8_t*>(&f[0]), 8);
  wire::StoreU32(reinterpret_cast<uint8_t*>(&f[4]), has);
  std::memcpy(&f[8], tag, 8);
  wire::StoreU32(reinterpret_cast<uint8_t*>(&f[16]), 24);
  wire::StoreU32(reinterpret_cast<uint8_t*>(&f[20]), static_cast<uint32_t>(texts.size()));
  return f + texts;
}

// Counts the pauses between tries without waiting, so the retry cases run at full speed.
class CountingBackoff : public AnnotBackoff {
 public:
  void Pause() override { ++pauses; }
  int pauses = 0;
};

// A parser that takes images starting with "LBG1" and parses any words.
class FakeGrammar : public AnnotGrammar {
 public:
  // The flags are noted even for a refused image. The size is tested first so that an image under
  // 4 bytes is not read past its end. The handle is the parser object itself, which lets Close
  // recognise its own.
  int Open(const unsigned char* image, uint32_t size, uint32_t flags, void** handle) override {
    last_flags = flags;
    if (size < 4 || std::memcmp(image, "LBG1", 4) != 0) return kGrammarNotImage;
    *handle = this;
    return kGrammarOpened;
  }
  void Close(void* handle) override {
    if (handle == this) ++closed;
  }
  // Accepts any word sequence, so a phrase's text shows exactly which words reached the parser.
  // The words lie kAnnotWordStride pointers apart in the array, not next to each other.
  int Match(void* handle, int count, const char* const* words, int* flag,
            std::string* parse) override {
    (void)handle;
    (void)flag;
    *parse = "parsed";
    for (int i = 0; i < count; ++i) *parse += std::string(" ") + words[i * kAnnotWordStride];
    return 1;
  }
  uint32_t last_flags = 0;
  int closed = 0;
};

class Annotations : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char dir[] = "/tmp/annotXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    annot_set_backoff(&backoff_);
    // Expansion looks for the connection with this id and uses that connection's chain.
    client_.entry()->application_id = kAppid;
  }
  void TearDown() override {
    annot_set_backoff(nullptr);
    // Tables close their handles with the parser that opened them.
    spch_annot_chain_clear(client_.index());
    annot_set_grammar(nullptr);
    // The files go first, because rmdir removes only an empty directory.
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    files_.push_back(path);
    return path;
  }
  AnnotChain* chain() { return spch_annot_chain(client_.index()); }
  // The vocabulary name also serves as the file name, so two vocabularies in one test do not
  // overwrite each other's file.
  int Add(const char* vocab, const std::string& bytes, int kind = kVocabFileRead) {
    return TqAddVocabToChain(chain(), vocab, Write(vocab, bytes).c_str(), kind);
  }

  std::string dir_;
  std::vector<std::string> files_;
  CountingBackoff backoff_;
  prototest::Conn client_{"client"};
};

// Records as they stand before expansion: the number field holds an index into the annotation
// texts. Expansion overwrites kind, number and text in place.
std::vector<_TQ_ANNOTATION> Indices(std::initializer_list<int32_t> values) {
  std::vector<_TQ_ANNOTATION> out;
  for (int32_t v : values) out.push_back({kAnnotKindNumber, v, nullptr});
  return out;
}

std::string Describe(const _TQ_ANNOTATION& a) {
  switch (a.kind) {
    case kAnnotKindNone:
      return "none";
    case kAnnotKindNumber:
      return "number " + std::to_string(a.number);
    case kAnnotKindText:
      return "text " + Str(a.text);
    case kAnnotKindOtherText:
      return "other " + Str(a.text);
  }
  return "kind " + std::to_string(a.kind);
}

// Runs the expansion on a copy of the records and describes the results. Words beyond the end of
// word_vocabs get the phrase's vocabulary, so an empty list puts them all in it. When rc is null,
// the return code is dropped.
std::vector<std::string> Expand(const char* vocab, std::vector<_TQ_ANNOTATION> records,
                                const std::vector<const char*>& word_vocabs, int* rc = nullptr) {
  std::vector<_TQ_WORD> words(records.size(), _TQ_WORD{});
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i].vocab = i < word_vocabs.size() ? word_vocabs[i] : vocab;
  int r = TqExpandAnnotations(kAppid, vocab, static_cast<int>(records.size()), words.data(),
                              records.data());
  if (rc) *rc = r;
  std::vector<std::string> out;
  for (const _TQ_ANNOTATION& a : records) out.push_back(Describe(a));
  return out;
}

TEST_F(Annotations, Version2EntriesExpandByIndex) {
  for (int kind : {kVocabFileRead, kVocabFileMapped}) {
    // A vocabulary already on the chain is not read again, so without this the second pass would
    // test the table of the first.
    TqRemoveVocabFromChain(chain(), "gram");
    ASSERT_EQ(Add("gram", VocabFile("02 GB   ", kV2Texts), kind), 0) << kind;
    // Index 0 means no annotation. Index 99 lies past the 16 bytes of text and is kept as a plain
    // number.
    EXPECT_EQ(Expand("gram", Indices({1, 6, 13, 0, 99}), {}),
              (std::vector<std::string>{"number 12", "text ab", "none", "none", "number 99"}))
        << kind;
  }
  // Good files are taken at the first try.
  EXPECT_EQ(backoff_.pauses, 0);
}

TEST_F(Annotations, KindBytesOfVersions3And4) {
  // An index points at the kind byte in front of the text: 2 at position 1 is a number, 4 at 5 a
  // text, 7 at 9 another text and 1 at 14 nothing. The literal is split because a hex escape takes
  // in all hex digits after it, so "\x02" directly followed by 42 would not be the byte 2.
  const std::string v3 = std::string(
      "\0\x02"
      "42\0\x04"
      "hi\0\x07"
      "odd\0\x01\0",
      16);
  // Version 4 has no kind byte, so the byte 9 at the index is part of the text.
  const std::string v4 = std::string("\0\x09whole\0", 8);
  ASSERT_EQ(Add("v3", VocabFile("03 GB   ", v3)), 0);
  ASSERT_EQ(Add("v4", VocabFile("04 GB   ", v4)), 0);
  EXPECT_EQ(Expand("v3", Indices({1, 5, 9, 14}), {}),
            (std::vector<std::string>{"number 42", "text hi", "other odd", "none"}));
  EXPECT_EQ(Expand("v4", Indices({1}), {}), (std::vector<std::string>{"text \x09whole"}));
}

TEST_F(Annotations, WordsOfVocabulariesWithoutTableGetNone) {
  ASSERT_EQ(Add("gram", VocabFile("02 GB   ", kV2Texts)), 0);
  // The table is chosen by each word's own vocabulary, so the middle word gets nothing although
  // its index 6 is valid in "gram".
  EXPECT_EQ(Expand("gram", Indices({1, 6, 1}), {"gram", "elsewhere", "gram"}),
            (std::vector<std::string>{"number 12", "none", "number 12"}));
  // No table for the phrase's vocabulary at all.
  EXPECT_EQ(Expand("unknown", Indices({1, 6}), {"unknown", "unknown"}),
            (std::vector<std::string>{"none", "none"}));
}

TEST_F(Annotations, UnexplainedIndicesAndStrangersGive64) {
  ASSERT_EQ(Add("gram", VocabFile("02 GB   ", kV2Texts)), 0);
  int rc = 0;
  // Index 3 is the digit 2 within "&12.", not the start of an entry.
  Expand("gram", Indices({3}), {}, &rc);  // inside an entry
  EXPECT_EQ(rc, TQ_RC_SERVER_FILE_READ_ERROR);
  _TQ_ANNOTATION a{kAnnotKindNumber, 1, nullptr};
  // No connection has this application id, so the call fails and the record must keep its index.
  EXPECT_EQ(TqExpandAnnotations(kAppid + 1, "gram", 1, nullptr, &a), TQ_RC_SERVER_FILE_READ_ERROR);
  EXPECT_EQ(a.kind, kAnnotKindNumber);
}

// A bad tag, a file too short for its head and a declared length past the end of the file are
// tried again, with 9 pauses before giving up. An entry without its closing dot fails at once. A
// file without annotations, or a kind that asks for none, returns 0, yet still puts no table on
// the chain.
TEST_F(Annotations, FilesThatAddNothing) {
  const struct {
    const char* name;
    std::string bytes;
    int kind;
    int rc;
    int pauses;
  } cases[] = {
      {"badtag", VocabFile("05 GB   ", kV2Texts), kVocabFileRead, TQ_RC_SERVER_FILE_READ_ERROR, 9},
      {"badtag_mapped", VocabFile("XX GB   ", kV2Texts), kVocabFileMapped,
       TQ_RC_SERVER_FILE_READ_ERROR, 9},
      {"nodot", VocabFile("02 GB   ", std::string("\0&12\0", 5)), kVocabFileRead,
       TQ_RC_SERVER_FILE_READ_ERROR, 0},
      {"short", std::string("abc"), kVocabFileRead, TQ_RC_SERVER_FILE_OPEN_ERROR, 9},
      {"toolong", VocabFile("02 GB   ", kV2Texts).substr(0, 40), kVocabFileRead,
       TQ_RC_SERVER_FILE_READ_ERROR, 9},
      {"none", VocabFile("02 GB   ", kV2Texts, 0), kVocabFileRead, 0, 0},
      {"grammaronly", VocabFile("02 GB   ", kV2Texts), kVocabGrammarOnly, 0, 0},
      {"kind3", VocabFile("02 GB   ", kV2Texts), kVocabNoAnnotations3, 0, 0},
      {"kind4", VocabFile("02 GB   ", kV2Texts), kVocabNoAnnotations4, 0, 0},
  };
  for (const auto& c : cases) {
    backoff_.pauses = 0;
    EXPECT_EQ(Add(c.name, c.bytes, c.kind), c.rc) << c.name;
    EXPECT_EQ(backoff_.pauses, c.pauses) << c.name;
    // An empty chain after each case also keeps the cases independent of one another.
    EXPECT_EQ(chain()->get(), nullptr) << c.name;
  }
  EXPECT_EQ(TqAddVocabToChain(chain(), "missing", (dir_ + "/missing").c_str(), kVocabFileRead),
            TQ_RC_SERVER_FILE_OPEN_ERROR);
  // A directory is refused with the same code as a missing file.
  EXPECT_EQ(TqAddVocabToChain(chain(), "dir", dir_.c_str(), kVocabFileRead),
            TQ_RC_SERVER_FILE_OPEN_ERROR);
  EXPECT_EQ(chain()->get(), nullptr);
}

TEST_F(Annotations, ChainKeepsOneTablePerVocabulary) {
  ASSERT_EQ(Add("a", VocabFile("02 GB   ", kV2Texts)), 0);
  ASSERT_EQ(Add("b", VocabFile("02 GB   ", kV2Texts)), 0);
  // Already there: not read again, whatever the path.
  EXPECT_EQ(TqAddVocabToChain(chain(), "a", "/nonexistent", kVocabFileRead), 0);
  ASSERT_NE(chain()->get(), nullptr);
  EXPECT_EQ((*chain())->vocabulary, "b");  // linked at the head
  EXPECT_EQ(TqRemoveVocabFromChain(chain(), "b"), 0);
  EXPECT_EQ((*chain())->vocabulary, "a");
  // Removing a name that is not on the chain is no error and leaves the rest in place.
  EXPECT_EQ(TqRemoveVocabFromChain(chain(), "zzz"), 0);
  EXPECT_EQ(TqRemoveVocabFromChain(chain(), "a"), 0);
  EXPECT_EQ(chain()->get(), nullptr);
}

TEST_F(Annotations, GrammarImagesKeepTheirHandle) {
  FakeGrammar grammar;
  annot_set_grammar(&grammar);
  // The image is recognised by its content: this same kind adds nothing for an ordinary vocabulary
  // file.
  ASSERT_EQ(Add("g", std::string("LBG1 grammar image"), kVocabGrammarOnly), 0);
  ASSERT_NE(chain()->get(), nullptr);
  EXPECT_EQ(grammar.last_flags, kAnnotGrammarOpenFlags);
  EXPECT_EQ((*chain())->size, 1u);
  EXPECT_NE((*chain())->grammar, nullptr);
  // Any index of a grammar table gives none.
  EXPECT_EQ(Expand("g", Indices({4}), {}), (std::vector<std::string>{"none"}));
  // The table must go while the local parser exists. TearDown runs after the test body has ended,
  // when its handle would point at a dead object.
  TqRemoveVocabFromChain(chain(), "g");
  EXPECT_EQ(grammar.closed, 1);
}

class AnnotatedResults : public Annotations {
 protected:
  void SetUp() override {
    Annotations::SetUp();
    // The sender writes to one end of the pair and Take reads from the other, so the message
    // passes through the real wire format.
    sender_.entry()->accepted_socket = pair_.a();
    sender_.entry()->application_id = kAppid;
  }
  // The next message sent, as the client receives it; the sender then
  // stops answering to the application id.
  SpchMsgPtr Take() {
    SpchMsgPtr msg = prototest::ReadOne(pair_.b());
    // Both connections carry kAppid, but the chain belongs to client_. Without this, the lookup by
    // id could find the sender, which has no tables.
    sender_.entry()->application_id = 0;
    return msg;
  }
  prototest::SocketPair pair_;
  prototest::Conn sender_{"engine side"};
};

TEST_F(AnnotatedResults, PhraseAnnotationsExpandThroughTheReaders) {
  ASSERT_EQ(Add("gram", VocabFile("02 GB   ", kV2Texts)), 0);
  const _TQ_WORD words[] = {{0x10001, 0, 0, 0, "twelve", 0, 0, "gram"},
                            {0x10002, 0, 0, 0, "ab", 0, 0, "gram"}};
  const int32_t notes[] = {1, 6};
  const _TQ_WORD alts[] = {{0x10001, 0, 0, 0, "x", 0, 0, "gram"}};
  // Position 13 is the empty entry, so the alternative's annotation has to come out as none.
  const int32_t alt_index[] = {0, 1}, alt_notes[] = {13};
  const char* const alt_vocabs[] = {"gram"};
  ASSERT_EQ(spch_recognized_phrase(sender_.index(), 0, 2, words, 0, 0, "gram", nullptr, nullptr,
                                   nullptr, notes, 1, alt_index, 1, alts, alt_vocabs, nullptr,
                                   nullptr, alt_notes, nullptr),
            0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  int n = 0;
  const _TQ_ANNOTATION* a = nullptr;
  ASSERT_EQ(TqGetAnnotations(msg.get(), &n, &a), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(Describe(a[0]), "number 12");
  EXPECT_EQ(Describe(a[1]), "text ab");
  const _TQ_ANNOTATION* again = nullptr;
  // The records are expanded once and kept in the message. A second expansion would take the
  // resulting 12 for an index into the texts.
  ASSERT_EQ(TqGetAnnotations(msg.get(), &n, &again), 0);
  EXPECT_EQ(again, a);
  EXPECT_EQ(Describe(again[0]), "number 12");

  const char* vocab = nullptr;
  int score = 0;
  const _TQ_WORD* w = nullptr;
  const uint32_t *b = nullptr, *e = nullptr;
  ASSERT_EQ(TqGetNextPhraseAlt(msg.get(), &vocab, &score, &n, &w, &b, &e, &a), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(Describe(a[0]), "none");
}

TEST_F(AnnotatedResults, UnexpandedWithoutAClientConnection) {
  const _TQ_WORD word{0x10001, 0, 0, 0, "w", 0, 0, "gram"};
  const int32_t note = 6;
  ASSERT_EQ(spch_recognized_phrase(sender_.index(), 0, 1, &word, 0, 0, "gram", nullptr, nullptr,
                                   nullptr, &note, 0, nullptr, 0, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr),
            0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  // With the sender's id cleared by Take and this one changed, no connection matches. The getter
  // still returns 0 and hands out the raw index 6.
  client_.entry()->application_id = kAppid + 1;
  int n = 0;
  const _TQ_ANNOTATION* a = nullptr;
  ASSERT_EQ(TqGetAnnotations(msg.get(), &n, &a), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(Describe(a[0]), "number 6");
}

TEST_F(AnnotatedResults, EventExpansionCollectsTextsAndParses) {
  FakeGrammar grammar;
  annot_set_grammar(&grammar);
  ASSERT_EQ(Add("gram", VocabFile("02 GB   ", kV2Texts)), 0);
  // The fake parser was set beforehand, so it is the one that opens this image and owns the
  // handle.
  ASSERT_EQ(Add("g", std::string("LBG1 image"), kVocabFileMapped), 0);
  const _TQ_EVENT_WORD words[] = {{1, 0, 0, 0, 1, "gram", "twelve", 1, ""},
                                  {2, 0, 0, 1, 2, "gram", "ab", 6, ""},
                                  {3, 0, 0, 2, 3, "gram", "none", 13, ""},
                                  {4, 0, 0, 3, 4, "g", "open", 0, ""},
                                  {5, 0, 0, 4, 5, "g", "door", 0, ""}};
  // Phrase k covers the words from index_list[k] up to but not including index_list[k + 1]: words
  // 0 to 2, then 3 and 4.
  const int32_t scores[] = {0, 0}, index_list[] = {0, 3, 5};
  const char* const vocabs[] = {"gram", "g"};
  ASSERT_EQ(spch_recognized_event(sender_.index(), 0, 2, 5, scores, vocabs, index_list, words,
                                  nullptr, nullptr),
            0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  EventAnnotations out;
  ASSERT_EQ(TqExpandAnnotations(msg.get(), &out), 0);
  // The first phrase joins the texts of its words with blanks and skips the word without one. The
  // second has a grammar table, so its text is the parse result.
  EXPECT_EQ(out.phrase_texts, (std::vector<std::string>{"12 ab", "parsed open door"}));
  ASSERT_EQ(out.word_texts.size(), 5u);
  EXPECT_EQ(Str(out.word_texts[0]), "12");
  EXPECT_EQ(Str(out.word_texts[1]), "ab");
  EXPECT_EQ(out.word_texts[2], nullptr);
  // Words of a grammar vocabulary have no text of their own.
  EXPECT_EQ(out.word_texts[3], nullptr);

  SpchMsgPtr other = readertest::Composer(TQ_RECOGNIZED_PHRASE, 0).Take();
  EXPECT_EQ(TqExpandAnnotations(other.get(), &out), TQ_RC_TQ_EINVAL_MSG_TYPE);
  EXPECT_EQ(TqExpandAnnotations(nullptr, &out), TQ_RC_REPLY_NULL);
  spch_annot_chain_clear(client_.index());  // while the fake parser lives
}

TEST_F(AnnotatedResults, EventPhraseOfAGrammarImageIsItsParseText) {
  lbg::LbgBuilder b;
  // The grammar takes "open" followed by "door" or "window", and only "door" carries a tag. No
  // parser is set here, so the image goes to the built-in one.
  b.Rule("cmd", {{lbg::W("open"), lbg::Ref("thing")}})
      .Rule("thing", {{lbg::W("door"), lbg::Tag("$ = 'D'")}, {lbg::W("window")}});
  ASSERT_EQ(Add("g", b.Image(), kVocabFileMapped), 0);
  ASSERT_NE(chain()->get(), nullptr);
  EXPECT_NE((*chain())->grammar, nullptr);
  const _TQ_EVENT_WORD words[] = {{1, 0, 0, 0, 1, "g", "open", 0, ""},
                                  {2, 0, 0, 1, 2, "g", "door", 0, ""},
                                  {3, 0, 0, 2, 3, "g", "open", 0, ""},
                                  {4, 0, 0, 3, 4, "g", "sesame", 0, ""}};
  const int32_t scores[] = {0, 0}, index_list[] = {0, 2, 4};
  const char* const vocabs[] = {"g", "g"};
  ASSERT_EQ(spch_recognized_event(sender_.index(), 0, 2, 4, scores, vocabs, index_list, words,
                                  nullptr, nullptr),
            0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  EventAnnotations out;
  ASSERT_EQ(TqExpandAnnotations(msg.get(), &out), 0);
  // "open door" parses, with the tag written after the word it belongs to. "open sesame" does not
  // fit the rules and gives an empty text, while the call as a whole still returns 0.
  EXPECT_EQ(out.phrase_texts,
            (std::vector<std::string>{" semantics/1.0(cmd\"open\"(thing\"door\"{!{$ = 'D'}}!}))", ""}));
}

}  // namespace

/*
 * Sends recognition results through the spch_ builders on a test connection, takes each sent
 * message back, and checks it either byte for byte against a hand-built image or through the TqGet
 * readers. Settings on entry(), such as codepage and application_id, are made before the send
 * because they shape the message while it is being built. Take() hands messages back in the order
 * they were sent. The last tests install reply hooks that keep phrase results, then resend a kept
 * one.
 */
#include "protocol/result_msgs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/reply_frame.h"
#include "protocol/return_codes.h"
#include "protocol/wire.h"
#include "readers_test_util.h"

namespace {

using readertest::Str;
using readertest::Strs;

// Adds nothing to SentTest, which supplies index(), entry(), Take() and Quiet() to the tests
// below.
class ResultMsgs : public readertest::SentTest {};

// Bytes that are not stored here stay zero, so a full comparison also fails when a builder writes
// something into a field the test did not fill. The last store ends at byte 34, so length must be
// at least that.
std::vector<uint8_t> Header(uint32_t length, uint32_t type, uint32_t appid, int16_t rc) {
  std::vector<uint8_t> v(length, 0);
  v[0] = 'Y', v[1] = 'Q', v[2] = '8', v[3] = '0';
  wire::StoreU32(&v[4], length);
  wire::StoreU32(&v[8], type);
  wire::StoreU32(&v[20], appid);
  wire::StoreI16(&v[32], rc);
  return v;
}

// The copied size includes the terminator, so the vector must already have strlen(text) + 1 bytes
// from at onwards; it is not grown.
void PutText(std::vector<uint8_t>* v, uint32_t at, const char* text) {
  std::memcpy(v->data() + at, text, std::strlen(text) + 1);
}

TEST_F(ResultMsgs, RecognizedWordWithoutWordIsZeroRecordAndThreeEmptyTexts) {
  entry()->application_id = 9;
  // With a null word the pronunciation argument is dropped too: "ignored" would have made the
  // message longer than the 121 bytes expected below.
  ASSERT_EQ(spch_recognized_word(index(), 0, nullptr, 0, nullptr, 800, 300, "ignored"), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  // Data: "", "" (the record's texts), the empty alternates array at 120,
  // the pronunciation "" at 120.
  std::vector<uint8_t> expected = Header(121, TQ_RECOGNIZED_WORD, 9, 0);
  // The two empty texts take bytes 116 and 117, and padding brings the array to 120. An array
  // without records takes no room, so the pronunciation starts at 120 as well, and its terminator
  // makes the length 121.
  wire::StoreU32(&expected[68], 120);
  // The end time comes before the begin time, both in the call and in the message.
  wire::StoreU32(&expected[72], 800);
  wire::StoreU32(&expected[76], 300);
  wire::StoreU32(&expected[80], 120);
  EXPECT_EQ(readertest::Bytes(*msg), expected);

  int n = 0;
  const _TQ_WORD* word = nullptr;
  ASSERT_EQ(TqGetFirmWords(msg.get(), &n, &word), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(word->tag, 0u);
  // The record's text offsets are zero even though two empty texts were written, so the spelling
  // reads back as null and not as "".
  EXPECT_EQ(word->spelling, nullptr);
  const char* const* prons = nullptr;
  ASSERT_EQ(TqGetPronunciations(msg.get(), &n, &prons), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(Str(prons[0]), "");
  const uint32_t *begins = nullptr, *ends = nullptr;
  ASSERT_EQ(TqGetWordTimes(msg.get(), &n, &begins, &ends), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(begins[0], 300u);
  EXPECT_EQ(ends[0], 800u);
}

TEST_F(ResultMsgs, RecognizedWordConvertsEveryTextFor850) {
  entry()->codepage = 850;
  // The spelling is split into two literals because a hex escape takes in each hex digit that
  // follows; "\x81a" would be one escape and not two characters.
  const _TQ_WORD word{0x00020001,
                      2,
                      -3,
                      99,
                      "\x81"
                      "a",
                      77,
                      0,
                      "v\x82"};
  const _TQ_WORD alternate{0x00020001, 0, -9, 0, "\x83", 0, 0, "v"};
  ASSERT_EQ(spch_recognized_word(index(), 0, &word, 1, &alternate, 20, 10, "\x84"), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  int n = 0;
  const _TQ_WORD* w = nullptr;
  ASSERT_EQ(TqGetFirmWords(msg.get(), &n, &w), 0);
  // Byte 0x81 in code page 850 is u-umlaut, which is 0xFC in 1252. The vocabulary, the alternate
  // and the pronunciation go through the same conversion: 0x82 to 0xE9, 0x83 to 0xE2 and 0x84 to
  // 0xE4.
  EXPECT_EQ(Str(w->spelling),
            "\xFC"
            "a");
  EXPECT_EQ(Str(w->vocab), "v\xE9");
  EXPECT_EQ(w->spelling_len, 99);  // the in-place record keeps the caller's lengths
  EXPECT_EQ(w->vocab_len, 77);
  EXPECT_EQ(w->score, -3);
  ASSERT_EQ(TqGetAlternates(msg.get(), &n, &w), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(Str(w->spelling), "\xE2");
  // One character and its terminator make 2, although the caller passed 0.
  EXPECT_EQ(w->spelling_len, 2);  // array records carry their text sizes
  const char* const* prons = nullptr;
  ASSERT_EQ(TqGetPronunciations(msg.get(), &n, &prons), 0);
  EXPECT_EQ(Str(prons[0]), "\xE4");
}

TEST_F(ResultMsgs, RecognizedTextReadsBack) {
  const _TQ_WORD firm[] = {{0x00010001, 1, 5, 0, "one", 0, 0, "dict"},
                           {0x00010002, 0, 6, 0, "two", 0, 0, "dict"}};
  // The builder takes ends before begins, while TqGetWordTimes returns begins first. Different
  // values in the two arrays make a swap show up.
  const uint32_t ends[] = {100, 200}, begins[] = {50, 150};
  // A null entry is allowed and reads back as an empty text, so the list keeps one pronunciation
  // for each word.
  const char* const prons[] = {"W AH N", nullptr};
  ASSERT_EQ(spch_recognized_text(index(), 0, 2, firm, 0, nullptr, 0x44, ends, begins, prons), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  int n = 0;
  const _TQ_WORD* words = nullptr;
  ASSERT_EQ(TqGetFirmWords(msg.get(), &n, &words), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(Str(words[1].spelling), "two");
  ASSERT_EQ(TqGetInfirmWords(msg.get(), &n, &words), 0);
  EXPECT_EQ(n, 0);
  const uint32_t *b = nullptr, *e = nullptr, *times = nullptr;
  ASSERT_EQ(TqGetWordTimes(msg.get(), &n, &b, &e), 0);
  EXPECT_EQ(b[1], 150u);
  EXPECT_EQ(e[1], 200u);
  ASSERT_EQ(TqGetTimes(msg.get(), &n, &times), 0);
  // Compares pointers, not values: for this message type both readers must give the same end time
  // array.
  EXPECT_EQ(times, e);
  const char* const* p = nullptr;
  ASSERT_EQ(TqGetPronunciations(msg.get(), &n, &p), 0);
  EXPECT_EQ(Strs(n, p), (std::vector<std::string>{"W AH N", ""}));
  uint32_t flags = 0;
  EXPECT_EQ(TqGetFlags(msg.get(), &flags), 0);
  EXPECT_EQ(flags, 0x44u);
}

TEST_F(ResultMsgs, PhraseWithoutAlternativesBytesAreExact) {
  entry()->application_id = 1;
  const _TQ_WORD word{0x00050001, 8, -2, 0, "w", 0, 0, "v"};
  const uint32_t end = 20, begin = 10;
  const char* const pron[] = {"p"};
  const int32_t annotation = 3;
  ASSERT_EQ(
      spch_recognized_phrase(index(), 0, 1, &word, -40, 0x100, "V", &end, &begin, pron, &annotation,
                             0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  // The data area starts at 116 with a 24-byte word record, followed by its texts at 140 and 142
  // and the vocabulary at 144, which ends at 146. Padding then puts the end time at 148 and the
  // begin time at 152. The pronunciation's offset is at 156 and its text at 160; padding from 162
  // to 164 leaves eight bytes for the annotation, which gives 172.
  std::vector<uint8_t> x = Header(172, TQ_RECOGNIZED_PHRASE, 1, 0);
  wire::StoreI16(&x[40], 1);
  wire::StoreI16(&x[42], -40);
  wire::StoreU32(&x[44], 116);
  wire::StoreU32(&x[48], 0x100);
  wire::StoreU32(&x[52], 144);
  wire::StoreU32(&x[56], 148);
  wire::StoreU32(&x[60], 152);
  wire::StoreU32(&x[64], 156);
  wire::StoreU32(&x[68], 164);
  // The seven array fields for alternatives hold 172, the end of the message, and not zero: an
  // empty array still gets an offset.
  for (uint32_t at = 84; at <= 108; at += 4) wire::StoreU32(&x[at], 172);
  // The word record and its texts.
  wire::StoreU32(&x[116], 0x00050001);
  wire::StoreU32(&x[120], 8);
  wire::StoreI16(&x[124], -2);
  // Text sizes count the terminator, so "w" gives 2 although the caller passed 0. The vocabulary
  // size at 132 follows the same rule.
  wire::StoreI16(&x[126], 2);
  wire::StoreU32(&x[128], 140);
  wire::StoreI16(&x[132], 2);
  wire::StoreU32(&x[136], 142);
  PutText(&x, 140, "w");
  PutText(&x, 142, "v");
  PutText(&x, 144, "V");
  wire::StoreU32(&x[148], 20);
  wire::StoreU32(&x[152], 10);
  // The pronunciations are an array of offsets, so 156 holds 160, the place of the text itself.
  wire::StoreU32(&x[156], 160);
  PutText(&x, 160, "p");
  wire::StoreI32(&x[164], 2);
  // The caller's annotation 3 lands in the second half of the eight-byte record.
  wire::StoreI32(&x[168], 3);
  EXPECT_EQ(readertest::Bytes(*msg), x);

  const char* vocab = nullptr;
  // Starting count at 9 shows that the reader itself stores the zero when there is no alternative.
  int score = 0, count = 9, uttno = 0;
  const _TQ_WORD* words = nullptr;
  const uint32_t *b = nullptr, *e = nullptr;
  const _TQ_ANNOTATION* notes = nullptr;
  EXPECT_EQ(TqGetNextPhraseAlt(msg.get(), &vocab, &score, &count, &words, &b, &e, &notes), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(vocab, nullptr);
  EXPECT_EQ(words, nullptr);
  EXPECT_EQ(TqGetUtteranceNumber(msg.get(), &uttno), 0);
  // The number comes from the upper 16 bits of the first word's tag: 0x00050001 gives 5.
  EXPECT_EQ(uttno, 5);
  EXPECT_EQ(TqGetPhraseScore(msg.get(), &score), 0);
  EXPECT_EQ(score, -40);
  // The audio level reader returns the phrase score for this message type, hence -40 again.
  EXPECT_EQ(TqGetAudioLevel(msg.get(), &score), 0);
  EXPECT_EQ(score, -40);
  EXPECT_EQ(TqGetVocabName(msg.get(), &vocab), 0);
  EXPECT_EQ(Str(vocab), "V");
}

TEST_F(ResultMsgs, PhraseAlternativesAreReturnedOnceEach) {
  const _TQ_WORD word{0x00010001, 0, 0, 0, "best", 0, 0, "cmd"};
  const _TQ_WORD alts[] = {{0x00010001, 0, 1, 0, "a", 0, 0, "cmd"},
                           {0x00010001, 0, 2, 0, "b", 0, 0, "cmd"},
                           {0x00010002, 0, 3, 0, "c", 0, 0, "cmd"}};
  // Holds one entry more than there are alternatives: alternative i owns the words from
  // index_list[i] up to but not including index_list[i + 1]. Here the first has word 0 and the
  // second has words 1 and 2.
  const int32_t index_list[] = {0, 1, 3};
  const char* const alt_vocabs[] = {"first", "second"};
  // The arrays for alternatives go in as begins and then ends, the reverse of the best phrase's
  // own time arguments.
  const uint32_t alt_begins[] = {1, 2, 3}, alt_ends[] = {11, 12, 13};
  const int32_t alt_notes[] = {0, 0, 0};
  const int16_t alt_scores[] = {-5, -9};
  ASSERT_EQ(spch_recognized_phrase(index(), 0, 1, &word, 0, 0, "cmd", nullptr, nullptr, nullptr,
                                   nullptr, 2, index_list, 3, alts, alt_vocabs, alt_begins,
                                   alt_ends, alt_notes, alt_scores),
            0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->I32(tq_recognized_phrase_msg::kAltWordCount), 3);
  EXPECT_EQ(msg->I32(tq_recognized_phrase_msg::kAlternatives), 2);
  EXPECT_EQ(msg->I32(tq_recognized_phrase_msg::kCursor), 0);

  struct Seen {
    std::string vocab;
    int score, count;
    std::string first;
    uint32_t begin, end;
  };
  std::vector<Seen> seen;
  // Two calls use up the alternatives; the other two show that the end is reported again on each
  // further call, with return code 0, a zero count and null pointers.
  for (int call = 0; call < 4; ++call) {
    const char* vocab = nullptr;
    int score = 0, count = 0;
    const _TQ_WORD* words = nullptr;
    const uint32_t *b = nullptr, *e = nullptr;
    const _TQ_ANNOTATION* notes = nullptr;
    ASSERT_EQ(TqGetNextPhraseAlt(msg.get(), &vocab, &score, &count, &words, &b, &e, &notes), 0);
    if (count == 0) {
      EXPECT_EQ(vocab, nullptr);
      EXPECT_EQ(words, nullptr);
      EXPECT_EQ(b, nullptr);
      EXPECT_EQ(notes, nullptr);
      continue;
    }
    seen.push_back({Str(vocab), score, count, Str(words[0].spelling), b[0], e[count - 1]});
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].vocab, "first");
  EXPECT_EQ(seen[0].score, -5);
  EXPECT_EQ(seen[0].count, 1);
  EXPECT_EQ(seen[0].first, "a");
  EXPECT_EQ(seen[1].vocab, "second");
  EXPECT_EQ(seen[1].score, -9);
  EXPECT_EQ(seen[1].count, 2);
  EXPECT_EQ(seen[1].first, "b");
  // The time pointers start at the alternative's own first word, so the second one begins at
  // alt_begins[1] = 2 and its last word ends at alt_ends[2] = 13.
  EXPECT_EQ(seen[1].begin, 2u);
  EXPECT_EQ(seen[1].end, 13u);
  // The wire bytes never change: the position lives beside them.
  EXPECT_EQ(msg->I32(tq_recognized_phrase_msg::kCursor), 0);
}

TEST_F(ResultMsgs, EventWithoutTextsCarriesZeroFields) {
  _TQ_EVENT_WORD words[] = {{0x00010001, 0x800000, -70000, 10, 20, "v", "uh", 7, ""},
                            {0x00010002, 0, 4, 20, 30, "v", "go", 12, "G OW"},
                            {0x00010003, 0, 5, 30, 40, "w", "stop", 0, ""}};
  const int32_t scores[] = {-100, -200};
  const char* const vocabs[] = {"v", "w"};
  // Phrase 0 covers words 0 and 1, phrase 1 covers word 2, and the closing 3 is the total number
  // of words.
  const int32_t index_list[] = {0, 2, 3};
  ASSERT_EQ(spch_recognized_event(index(), 0x9, 2, 3, scores, vocabs, index_list, words, nullptr,
                                  nullptr),
            0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  namespace m = tq_recognized_event_msg;
  EXPECT_EQ(msg->U32(m::kPhraseTexts), 0u);
  EXPECT_EQ(msg->U32(m::kParseTexts), 0u);
  EXPECT_EQ(msg->rc(), 0);

  int n = 0;
  const _TQ_EVENT_WORD* ew = nullptr;
  ASSERT_EQ(TqGetEventWords(msg.get(), &n, &ew), 0);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(ew[0].annotation, 7u);
  EXPECT_EQ(ew[1].annotation, 12u);
  EXPECT_EQ(ew[0].score, -70000);  // 32 bits, not a 16-bit score and its sign half
  EXPECT_EQ(Str(ew[1].pronunciation), "G OW");
  const int32_t* indices = nullptr;
  ASSERT_EQ(TqGetPhraseIndices(msg.get(), &indices), 0);
  EXPECT_EQ(indices[2], 3);
  const char* vocab = nullptr;
  // An event has a vocabulary for each phrase; the single-name reader gives the first one.
  EXPECT_EQ(TqGetVocabName(msg.get(), &vocab), 0);
  EXPECT_EQ(Str(vocab), "v");
  const char* const* list = nullptr;
  ASSERT_EQ(TqGetVocabList(msg.get(), &n, &list), 0);
  EXPECT_EQ(Strs(n, list), (std::vector<std::string>{"v", "w"}));

  std::vector<std::string> order;
  // The third call runs past the two phrases and must still return 0; its zero count keeps it out
  // of the list.
  for (int call = 0; call < 3; ++call) {
    int score = 0, count = 0;
    const char *v = nullptr, *phrase = nullptr, *parse = nullptr;
    ASSERT_EQ(TqGetNextEventPhrase(msg.get(), &score, &v, &phrase, &parse, &count, &ew), 0);
    EXPECT_EQ(phrase, nullptr);
    EXPECT_EQ(parse, nullptr);
    if (count > 0)
      order.push_back(Str(v) + ":" + std::to_string(score) + ":" + Str(ew[0].spelling));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"v:-100:uh", "w:-200:stop"}));
}

TEST_F(ResultMsgs, EventTextsReadBackPerPhrase) {
  const _TQ_EVENT_WORD word{0x00010001, 0, 0, 0, 5, "g", "yes", 0, ""};
  const int32_t score = -1, index_list[] = {0, 1};
  const char* const vocabs[] = {"g"};
  const char* const parse[] = {"<answer yes>"};
  const char* const phrase[] = {"yes"};
  // The builder takes the parse texts before the phrase texts, while the reader returns the phrase
  // text first.
  ASSERT_EQ(
      spch_recognized_event(index(), 0, 1, 1, &score, vocabs, index_list, &word, parse, phrase), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  int s = 0, count = 0;
  const char *v = nullptr, *p = nullptr, *q = nullptr;
  const _TQ_EVENT_WORD* ew = nullptr;
  ASSERT_EQ(TqGetNextEventPhrase(msg.get(), &s, &v, &p, &q, &count, &ew), 0);
  EXPECT_EQ(Str(p), "yes");
  EXPECT_EQ(Str(q), "<answer yes>");
  EXPECT_EQ(count, 1);
}

TEST_F(ResultMsgs, UtteranceCompletedBytesAreExact) {
  ASSERT_EQ(spch_utterance_completed(index(), 0, 0x12), 0);
  SpchMsgPtr msg = Take();
  ASSERT_TRUE(msg);
  std::vector<uint8_t> expected = Header(116, TQ_UTTERANCE_COMPLETED, 0, 0);
  // The number fits in one byte, so the bytes after it stay zero.
  expected[40] = 0x12;
  EXPECT_EQ(readertest::Bytes(*msg), expected);
  int uttno = 0;
  EXPECT_EQ(TqGetUtteranceNumber(msg.get(), &uttno), 0);
  EXPECT_EQ(uttno, 0x12);
}

TEST_F(ResultMsgs, CommandWordWithAndWithoutWord) {
  entry()->codepage = 850;
  const _TQ_WORD word{0, 0, 0, 4, "op\x81n", 3, 0, "cmd"};
  ASSERT_EQ(spch_notify_command_word(index(), 0, &word,
                                     "\x82"
                                     "ditor",
                                     100, 400),
            0);
  ASSERT_EQ(spch_notify_command_word(index(), 0, nullptr, "app", 0, 0), 0);
  // Each declarator is finished before the next one starts, so with gets the message that was sent
  // first.
  SpchMsgPtr with = Take(), without = Take();
  ASSERT_TRUE(with && without);

  int n = 0;
  const _TQ_WORD* w = nullptr;
  ASSERT_EQ(TqGetFirmWords(with.get(), &n, &w), 0);
  EXPECT_EQ(Str(w->spelling), "op\xFCn");
  // The length 4 is the caller's own, unchanged by the conversion and without the terminator.
  EXPECT_EQ(w->spelling_len, 4);
  const char* app = nullptr;
  EXPECT_EQ(TqGetApplication(with.get(), &app), 0);
  EXPECT_EQ(Str(app),
            "\xE9"
            "ditor");
  const uint32_t *b = nullptr, *e = nullptr;
  ASSERT_EQ(TqGetWordTimes(with.get(), &n, &b, &e), 0);
  // Here the begin time is passed before the end time, unlike in spch_recognized_word.
  EXPECT_EQ(b[0], 100u);
  EXPECT_EQ(e[0], 400u);

  // Without a word the record and both times are zero. Two empty texts still take bytes 116 and
  // 117, so the application name starts at 118 and its four bytes close the message.
  for (uint32_t at = 40; at < 64; ++at) EXPECT_EQ(without->U8(at), 0) << at;
  EXPECT_EQ(without->length(), 116u + 2 + 4);
  EXPECT_EQ(without->U32(tq_command_word_msg::kApplication), 118u);
  EXPECT_EQ(without->U8(116), 0);
  EXPECT_EQ(without->U8(117), 0);
}

// Stands in for a server that collects phrase results. Each message handed over is moved into
// kept, in order of arrival, and on switches the recording without removing the hooks.
class KeepResultPhrases : public ReplyServerHooks {
 public:
  bool RecordsPhraseResults() const override { return on; }
  void RecordPhraseResult(SpchMsgPtr msg) override { kept.push_back(std::move(msg)); }
  bool on = true;
  std::vector<SpchMsgPtr> kept;
};

// Ties the installed hooks to a scope, so a failed ASSERT, which returns early, also removes them.
// Declare it after the hooks object: it is then destroyed first, and no pointer to a dead object
// stays installed. It resets to null and not to the hooks set before, so these scopes do not nest.
class HooksInstalled {
 public:
  explicit HooksInstalled(ReplyServerHooks* hooks) { spch_set_reply_hooks(hooks); }
  ~HooksInstalled() { spch_set_reply_hooks(nullptr); }
  HooksInstalled(const HooksInstalled&) = delete;
  HooksInstalled& operator=(const HooksInstalled&) = delete;
};

// Sends a phrase without words, times or alternatives, so that the score is what tells one message
// from another.
int SendPhrase(int connection, int16_t score) {
  return spch_recognized_phrase(connection, 0, 0, nullptr, score, 0, "v", nullptr, nullptr, nullptr,
                                nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr);
}

TEST_F(ResultMsgs, DummyDataKeepsEveryPhraseInOrder) {
  KeepResultPhrases hooks;
  HooksInstalled installed(&hooks);
  ASSERT_EQ(SendPhrase(index(), 1), 0);
  // This message goes between the two phrases to show that only phrase results reach the hook:
  // kept holds two entries after three sends.
  ASSERT_EQ(spch_utterance_completed(index(), 0, 1), 0);
  ASSERT_EQ(SendPhrase(index(), 2), 0);
  ASSERT_EQ(hooks.kept.size(), 2u);
  EXPECT_EQ(hooks.kept[0]->I16(tq_recognized_phrase_msg::kScore), 1);
  EXPECT_EQ(hooks.kept[1]->I16(tq_recognized_phrase_msg::kScore), 2);
  // They were sent as well.
  EXPECT_TRUE(Take() && Take() && Take());

  // Recording is asked about on each send, so turning it off takes effect at once, while the
  // phrase is still sent.
  hooks.on = false;
  ASSERT_EQ(SendPhrase(index(), 3), 0);
  EXPECT_EQ(hooks.kept.size(), 2u);
  EXPECT_TRUE(Take());
}

TEST_F(ResultMsgs, DummyResendCopiesAndNeverKeeps) {
  KeepResultPhrases hooks;
  HooksInstalled installed(&hooks);
  ASSERT_EQ(SendPhrase(index(), 5), 0);
  ASSERT_EQ(hooks.kept.size(), 1u);
  SpchMsgPtr original = Take();
  ASSERT_TRUE(original);

  // Changes the id after the phrase was kept, so the copy shows whether the resend takes the
  // connection's present id or the stored one.
  entry()->application_id = 0x66;
  ASSERT_EQ(spch_recognized_dummy(index(), hooks.kept[0].get()), 0);
  // A resend does not go back to the hook; otherwise replaying the kept results would make the
  // list grow.
  EXPECT_EQ(hooks.kept.size(), 1u);
  SpchMsgPtr copy = Take();
  ASSERT_TRUE(copy);
  // The copy must match the original except for the application id at offset 20.
  std::vector<uint8_t> expected = readertest::Bytes(*original);
  wire::StoreU32(&expected[20], 0x66);
  EXPECT_EQ(readertest::Bytes(*copy), expected);

  EXPECT_EQ(spch_recognized_dummy(index(), nullptr), TQ_RC_EINVAL);
  SpchMsgPtr bogus = make_spch_msg_with_data_area(0);
  // The header length is compared with the real size of the block before copying, which would
  // otherwise read past its end.
  bogus->SetU32(msg_hdr::kLength, 4096);  // longer than its block
  EXPECT_EQ(spch_recognized_dummy(index(), bogus.get()), TQ_RC_EINVAL);
  EXPECT_EQ(spch_recognized_dummy(kSpchMaxConnections, original.get()), TQ_RC_EBADHANDLES);
  // None of the three rejected calls may have sent a message.
  EXPECT_TRUE(Quiet());
}

}  // namespace

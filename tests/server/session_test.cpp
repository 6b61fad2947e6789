/*
 * Drives Session through two routes: static calls that act on whichever session is current, with
 * process-wide values as the fallback, and member calls on a session object. CurrentSession guards
 * make a session, or none, current for a scope, so a test leaves the earlier state behind it.
 * Session texts live in a string pool that Define_Session rewinds, which is why many checks
 * compare pointers and block counts as well as contents. The rest covers the utterance list, the
 * decoder hooks and what sessionState() yields between requests.
 */
#include "server/session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_subsystems.h"
#include "protocol/return_codes.h"
#include "server_test_util.h"

namespace {

using server_test::CurrentSession;
using server_test::Text;

// The double-byte limits expected while no session is current. They are compared as raw memory, so
// all four ints must match, not just the first.
const int kCLimits[4] = {256, 0, 0, 0};

TEST(SessionFallbacks, WithoutASessionTheProcessValuesAnswer) {
  // A null guard makes no session current, so each static getter below has to answer from the
  // process values instead of dereferencing a session.
  CurrentSession none(nullptr);
  EXPECT_EQ(sessionState(), nullptr);
  EXPECT_EQ(Session::getGlobalSession(), nullptr);
  EXPECT_STREQ(Session::getLogId(), "");
  EXPECT_EQ(Session::get_codepage(), 1252u);
  EXPECT_EQ(std::memcmp(Session::getDBCS_Limits(), kCLimits, sizeof kCLimits), 0);
  EXPECT_EQ(Session::getzv_tolower_(), Session::getzv_tolower_C());
  EXPECT_EQ(Session::getSessionId(), -1);
}

// With no session current the static setters write process-wide state, which outlives the test.
// The last lines therefore put the lower-case table and the log id back, since other tests expect
// the defaults.
TEST(SessionFallbacks, SettersWithoutASessionChangeTheProcessValues) {
  CurrentSession none(nullptr);
  Session::setLogId("[sid=%s]", "x");
  EXPECT_STREQ(session_globals::globalLogId(), "[sid=x]");
  // The setter hands back the table it replaced. That pointer is both checked and kept for the
  // restore below.
  const unsigned char* prev = Session::setzv_tolower_(Session::getzv_tolower_850());
  EXPECT_EQ(prev, Session::getzv_tolower_C());
  EXPECT_EQ(session_globals::global_zv_tolower_(), Session::getzv_tolower_850());
  Session::setzv_tolower_(prev);
  Session::setLogId("%s", "");
  EXPECT_STREQ(Session::getLogId(), "");
}

// SessionContext can be current without being a Session. sessionState() must then answer null
// rather than treat the plain context as a Session.
TEST(SessionFallbacks, OnlyASessionCountsAsCurrentSession) {
  SessionContext plain;
  SessionContext* prev = SessionContext::SetCurrent(&plain);
  EXPECT_EQ(sessionState(), nullptr);
  // The plain context is a local, so the earlier pointer must go back before the scope ends, or
  // the current pointer would dangle.
  SessionContext::SetCurrent(prev);
}

TEST(Session, StartsWithTheDocumentedValues) {
  Session s;
  EXPECT_EQ(s.isEnrollment(), 0);
  EXPECT_EQ(s.getSessionDir(), -1);
  // A text that was never set is a null pointer, not an empty string, so callers must test for
  // null before reading it.
  for (const char* t :
       {s.getUserId(), s.getEnrollId(), s.getTaskId(), s.getTopics(), s.getScriptId(),
        s.getLanguage(), s.getClientLanguage(), s.getAlphabet(), s.getUserPath(), s.getTaskPath(),
        s.getSessionPath(), s.getBsfDirectory(), s.getCepDirectory(), s.getTagDirectory(),
        s.getSessionPrefix(), s.getAudioSource(), s.getLangAlpha(), s.getAcousticId()})
    EXPECT_EQ(t, nullptr);
  EXPECT_EQ(s.getsilvoc(), -1);
  EXPECT_EQ(s.getattn_vocab(), -1);
  EXPECT_EQ(s.getattn_optional(), 1);
  EXPECT_EQ(s.getfail_grammar_if_missing_baseforms(), -1);
  EXPECT_EQ(s.getsave_audio(), 0);
  EXPECT_EQ(s.getinit_dec(), 1);
  EXPECT_EQ(s.getinit_pap(), 1);
  EXPECT_EQ(s.getmsecs_per_frame(), 0.0);
  EXPECT_EQ(s.getNewCall(), 1);
  EXPECT_EQ(s.getSamplingRate(), 0);
  EXPECT_EQ(s.getScriptLength(), 0);
  EXPECT_EQ(s.getProtData().ProtUsers, 0);
  EXPECT_EQ(s.getProtId(), nullptr);
  EXPECT_EQ(s.getzv_v_tolower_C(), Session::getzv_tolower_C());
  EXPECT_EQ(s.getzv_v_tolower_850(), Session::getzv_tolower_850());
  EXPECT_EQ(s.getzv_v_tolower_1252(), Session::getzv_tolower_1252());
  EXPECT_EQ(s.utterances().size(), 0);
  // The list owns no storage until the first Define_Utterance, whereas the string pool below
  // already has one block at construction.
  EXPECT_EQ(s.utterances().capacity(), 0);
  EXPECT_EQ(s.stringPool().BlockCount(), 1);
}

TEST(Session, CurrentSessionKeepsItsOwnLogIdAndCodePage) {
  Session s;
  {
    // The inner scope ends the guard while the session lives on, so the checks after it can tell
    // the session's values from the process values.
    CurrentSession cur(&s);
    EXPECT_EQ(sessionState(), &s);
    EXPECT_EQ(Session::getGlobalSession(), &s);
    // The log id is built printf-style: 0x1f printed with %x gives 1f, and the text passed for the
    // second %s is copied in unchanged, tildes included.
    Session::setLogId("[sid=%s]%s[turn=%d][pid=0x%x]", "C", "3~ff~7", 4, 0x1f);
    Session::set_codepage(850);
    const int limits[4] = {0x81, 0x9f, 0xe0, 0xfc};
    Session::setDBCS_Limits(limits);
    EXPECT_STREQ(Session::getLogId(), "[sid=C]3~ff~7[turn=4][pid=0x1f]");
    EXPECT_EQ(Session::get_codepage(), 850u);
    EXPECT_EQ(Session::getDBCS_Limits()[1], 0x9f);
  }
  // The setters above reached just the session: the process values still hold their defaults,
  // while the session keeps code page 850 although it is no longer current.
  EXPECT_STREQ(Session::getLogId(), "");
  EXPECT_EQ(Session::get_codepage(), 1252u);
  EXPECT_EQ(std::memcmp(Session::getDBCS_Limits(), kCLimits, sizeof kCLimits), 0);
  EXPECT_EQ(s.codepage(), 850u);
}

TEST(Session, DestroyingTheCurrentSessionLeavesNoneCurrent) {
  // The guard is here for its restore at the end of the test. The session below is made current by
  // a bare setSessionState, which nothing else would undo.
  CurrentSession guard(nullptr);
  auto* s = new Session();
  setSessionState(s);
  // Deleting the current session must also clear the current pointer, otherwise later static calls
  // would read freed memory.
  delete s;
  EXPECT_EQ(sessionState(), nullptr);
}

TEST(SessionDefine, StoresEveryTextAndJoinsLanguageAndAlphabet) {
  Session s;
  s.Define_Session(1, "en_US", "ann", "ann01", "dict", "med", "ph", "/u/ann", "/t", "./ann/3",
                   "pcm;audlinux.so");
  EXPECT_EQ(s.isEnrollment(), 1);
  EXPECT_STREQ(s.getLanguage(), "en_US");
  EXPECT_STREQ(s.getUserId(), "ann");
  EXPECT_STREQ(s.getEnrollId(), "ann01");
  // Comparing const char* with EXPECT_EQ compares addresses: the session prefix is the same stored
  // text as the enrollment id, not a second copy.
  EXPECT_EQ(s.getSessionPrefix(), s.getEnrollId());
  EXPECT_STREQ(s.getTaskId(), "dict");
  EXPECT_STREQ(s.getTopics(), "med");
  EXPECT_STREQ(s.getAlphabet(), "ph");
  // Language and alphabet are joined without a separator, so "en_US" and "ph" give "en_USph".
  EXPECT_STREQ(s.getLangAlpha(), "en_USph");
  EXPECT_STREQ(s.getUserPath(), "/u/ann");
  EXPECT_STREQ(s.getTaskPath(), "/t");
  EXPECT_STREQ(s.getSessionPath(), "./ann/3");
  EXPECT_STREQ(s.getAudioSource(), "pcm;audlinux.so");
  // These four texts are not parameters of Define_Session. They stay null until their own setters
  // run.
  EXPECT_EQ(s.getScriptId(), nullptr);
  EXPECT_EQ(s.getClientLanguage(), nullptr);
  EXPECT_EQ(s.getCepDirectory(), nullptr);
  EXPECT_EQ(s.getAcousticId(), nullptr);
}

// A missing alphabet makes the joined text null too, instead of leaving it as the language alone.
// A null enrollment id likewise gives a null prefix.
TEST(SessionDefine, WithoutAlphabetLeavesAlphabetAndLangAlphaNull) {
  Session s;
  s.Define_Session(0, "en_US", "ann", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr);
  EXPECT_EQ(s.getAlphabet(), nullptr);
  EXPECT_EQ(s.getLangAlpha(), nullptr);
  EXPECT_EQ(s.getEnrollId(), nullptr);
  EXPECT_EQ(s.getSessionPrefix(), nullptr);
}

TEST(SessionDefine, ClearsSetterTextsAndKeepsEverythingElse) {
  Session s;
  server_test::FakeKnob knob(true, 3);
  s.Define_Session(0, "en_US", "ann", "e1", "dict", nullptr, "ph", nullptr, nullptr, nullptr,
                   nullptr);
  // The four texts set here are expected to vanish at the next definition, because it rewinds the
  // pool they are stored in. The values after them are not pool texts and must survive.
  s.setScriptId("S");
  s.setClientLanguage("de_DE");
  s.setCepDirectory("/trn/cep");
  s.setAcousticId("aid");
  s.setSessionDir(7);
  s.setsave_audio(10);
  s.setKnob(&knob);
  s.Define_Utterance(4);
  // Kept to show where the next definition puts its text. A pointer from a getter is good just
  // until the next Define_Session.
  const char* old_language = s.getLanguage();

  s.Define_Session(0, "fr_FR", "bob", "e2", "dict", nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr);
  EXPECT_EQ(s.getScriptId(), nullptr);
  EXPECT_EQ(s.getClientLanguage(), nullptr);
  EXPECT_EQ(s.getCepDirectory(), nullptr);
  EXPECT_EQ(s.getAcousticId(), nullptr);
  EXPECT_EQ(s.getSessionDir(), 7);
  EXPECT_EQ(s.getsave_audio(), 10);
  EXPECT_EQ(s.getKnob(), &knob);
  EXPECT_EQ(s.utterances().size(), 1);
  // The pool was rewound: the old text's storage now holds the new one.
  EXPECT_EQ(s.getLanguage(), old_language);
  // Both definitions pass texts of equal length up to this point, so "fr_FR" lands on the very
  // bytes that held "en_US", and the old pointer now reads the new language.
  EXPECT_STREQ(old_language, "fr_FR");
}

TEST(SessionDefine, AcceptsTextsOfItsOwnPreviousDefinition) {
  Session s;
  s.Define_Session(0, "en_US", "a-rather-long-user-name", "enrollment-01", "dictation", "topics",
                   "ph", "/users/a-rather-long-user-name", "/ro/langs/en_US/tasks", "./u/1", "pcm");
  // The arguments point into the pool that this call rewinds. The texts must be copied out before
  // anything is written, or storing one could overwrite another that is still to be read.
  s.Define_Session(1, s.getLanguage(), s.getUserId(), s.getEnrollId(), s.getTaskId(), s.getTopics(),
                   s.getAlphabet(), s.getUserPath(), s.getTaskPath(), s.getSessionPath(),
                   s.getAudioSource());
  EXPECT_STREQ(s.getLanguage(), "en_US");
  EXPECT_STREQ(s.getUserId(), "a-rather-long-user-name");
  EXPECT_STREQ(s.getEnrollId(), "enrollment-01");
  EXPECT_STREQ(s.getTaskId(), "dictation");
  EXPECT_STREQ(s.getTopics(), "topics");
  EXPECT_STREQ(s.getLangAlpha(), "en_USph");
  EXPECT_STREQ(s.getUserPath(), "/users/a-rather-long-user-name");
  EXPECT_STREQ(s.getTaskPath(), "/ro/langs/en_US/tasks");
  EXPECT_STREQ(s.getSessionPath(), "./u/1");
  EXPECT_STREQ(s.getAudioSource(), "pcm");
}

TEST(SessionDefine, The256thDefinitionTrimsThePool) {
  Session s;
  // At 1500 characters the path cannot fit the pool's first block of 1000 bytes, so the first
  // definition forces a second block.
  const std::string long_path(1500, 'p');
  s.Define_Session(0, "en_US", "ann", nullptr, nullptr, nullptr, nullptr, long_path.c_str(),
                   nullptr, nullptr, nullptr);
  ASSERT_EQ(s.stringPool().BlockCount(), 2);
  // The definition above counts as the first, so i is the number of the definition being made. Up
  // to 255 the second block is kept, though the short texts no longer need it.
  for (int i = 2; i <= 255; ++i) {
    s.Define_Session(0, "en_US", "ann", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr);
    ASSERT_EQ(s.stringPool().BlockCount(), 2) << "definition " << i;
  }
  // Each definition rewinds the pool once, and the 256th rewind frees the extra blocks. The new
  // texts are stored after that, so the user id is still readable.
  s.Define_Session(0, "en_US", "ann", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr);
  EXPECT_EQ(s.stringPool().BlockCount(), 1);
  EXPECT_STREQ(s.getUserId(), "ann");
}

TEST(SessionSetters, StoreCopiesAndIgnoreNull) {
  Session s;
  std::string text = "S1";
  s.setScriptId(text.c_str());
  // Changing the caller's buffer after the call shows that the session holds its own copy of the
  // text.
  text[0] = 'X';
  EXPECT_STREQ(s.getScriptId(), "S1");
  // Null means no change, so a setter cannot be used to clear a text.
  s.setScriptId(nullptr);
  EXPECT_STREQ(s.getScriptId(), "S1");
  s.setTagDirectory("/t");
  s.setTagDirectory(nullptr);
  EXPECT_STREQ(s.getTagDirectory(), "/t");
  // A text already in the pool is accepted as the source for another field.
  s.setUserId(s.getScriptId());
  EXPECT_STREQ(s.getUserId(), "S1");
}

TEST(SessionSetters, TextLongerThanThePoolHoldsIsRefusedAndTheFieldKept) {
  Session s;
  // One character beyond what a pool entry can hold, the shortest text that must be refused.
  const std::string too_long(SessionStringPool::kMaxText + 1, 't');
  using Setter = int (Session::*)(const char*);
  using Getter = const char* (Session::*)() const;
  // Pairs each setter with its getter as member pointers, so one loop puts every listed field
  // through the same checks. The name goes into the trace to tell which field failed.
  struct Case {
    const char* name;
    Setter set;
    Getter get;
  };
  const Case cases[] = {
      {"user", &Session::setUserId, &Session::getUserId},
      {"enrollment", &Session::setEnrollId, &Session::getEnrollId},
      {"task", &Session::setTaskId, &Session::getTaskId},
      {"topics", &Session::setTopics, &Session::getTopics},
      {"script", &Session::setScriptId, &Session::getScriptId},
      {"client language", &Session::setClientLanguage, &Session::getClientLanguage},
      {"session path", &Session::setSessionPath, &Session::getSessionPath},
      {"bsf directory", &Session::setBsfDirectory, &Session::getBsfDirectory},
      {"cep directory", &Session::setCepDirectory, &Session::getCepDirectory},
      {"tag directory", &Session::setTagDirectory, &Session::getTagDirectory},
      {"acoustic id", &Session::setAcousticId, &Session::getAcousticId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ((s.*c.set)("kept"), 0);
    EXPECT_EQ((s.*c.set)(too_long.c_str()), TQ_RC_BAD_VALUE);
    EXPECT_STREQ((s.*c.get)(), "kept");
  }
  // The eleven "kept" texts take 8 bytes each, 88 in total, so they fit the first block. A second
  // block would mean that a refused text had still claimed memory.
  EXPECT_EQ(s.stringPool().BlockCount(), 1);
}

TEST(SessionDefine, TextLongerThanThePoolHoldsRefusesTheWholeDefinition) {
  Session s;
  ASSERT_EQ(s.Define_Session(0, "en_US", "ann", "e1", "dict", "med", "ph", nullptr, nullptr,
                             nullptr, nullptr),
            0);
  const std::string too_long(SessionStringPool::kMaxText + 1, 't');
  // The oversized topics come with a new enrollment flag, user and id that would be valid alone.
  // None of them may be applied, since a definition is taken whole or not at all.
  EXPECT_EQ(s.Define_Session(1, "en_US", "bob", "e2", "dict", too_long.c_str(), nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            TQ_RC_BAD_VALUE);
  // Each part fits, the language and alphabet together do not.
  const std::string half(SessionStringPool::kMaxText / 2 + 1, 'h');
  EXPECT_EQ(s.Define_Session(1, half.c_str(), "bob", "e2", "dict", nullptr, half.c_str(), nullptr,
                             nullptr, nullptr, nullptr),
            TQ_RC_BAD_VALUE);
  // The first definition's texts still read correctly, so the lengths must be checked before the
  // pool is rewound. A refusal after the rewind would leave the getters on overwritten text.
  EXPECT_EQ(s.isEnrollment(), 0);
  EXPECT_STREQ(s.getUserId(), "ann");
  EXPECT_STREQ(s.getTopics(), "med");
  EXPECT_STREQ(s.getLangAlpha(), "en_USph");
  EXPECT_EQ(s.stringPool().BlockCount(), 1);
}

TEST(SessionSetters, ObjectAndSettingSettersReturnThePreviousValue) {
  Session s;
  server_test::FakeLabelSource a, b;
  // These setters return the value they replace, which lets a caller swap something in and put the
  // old one back later.
  EXPECT_EQ(s.setLabel_Source(&a), nullptr);
  EXPECT_EQ(s.setLabel_Source(&b), &a);
  EXPECT_EQ(s.getLabel_Source(), &b);
  EXPECT_EQ(s.setsilvoc(3), -1);
  EXPECT_EQ(s.setsilvoc(4), 3);
  EXPECT_EQ(s.setmsecs_per_frame(10.0), 0.0);
  EXPECT_EQ(s.getmsecs_per_frame(), 10.0);
  EXPECT_EQ(s.setinit_pap(0), 1);
  server_test::FakeRecoParms parms;
  // getRecoParms reads the pointer held in the ProtData structure, so writing it through
  // getProtData is enough to change what it returns.
  s.getProtData().RecoParms = &parms;
  EXPECT_EQ(s.getRecoParms(), &parms);
}

// Installing a buffer also writes the session's address into the buffer. Null is accepted and
// detaches the current one, so there is no buffer to write to in that case.
TEST(SessionSetters, LabelBufferRecordsItsOwningSession) {
  Session s;
  server_test::FakeLabelBuffer first, second;
  EXPECT_EQ(s.setlabelBuf(&first), nullptr);
  EXPECT_EQ(first.session, &s);
  EXPECT_EQ(s.setlabelBuf(&second), &first);
  EXPECT_EQ(second.session, &s);
  EXPECT_EQ(s.setlabelBuf(nullptr), &second);
  EXPECT_EQ(s.getlabelBuf(), nullptr);
}

// The reply language is the client language if that is set and not empty, otherwise the session
// language. An empty client text therefore falls back just as a null one does.
TEST(SessionReplyLanguage, ClientLanguageWinsWhenNotEmpty) {
  Session s;
  s.Define_Session(0, "en_US", "ann", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr);
  EXPECT_STREQ(s.replyLanguage(), "en_US");
  s.setClientLanguage("");
  EXPECT_STREQ(s.replyLanguage(), "en_US");
  s.setClientLanguage("de_DE");
  EXPECT_STREQ(s.replyLanguage(), "de_DE");
  CurrentSession cur(&s);
  // The static call knows just the base SessionContext, yet must reach the current session's own
  // choice.
  EXPECT_STREQ(SessionContext::CurrentReplyLanguage(), "de_DE");
}

TEST(SessionUtterances, DefineSkipsNumbersAlreadyListed) {
  Session s;
  s.Define_Utterance(5);
  // The first definition reserves room for 50 numbers at once.
  EXPECT_EQ(s.utterances().capacity(), 50);
  s.Define_Utterance(6);
  s.Define_Utterance(5);
  ASSERT_EQ(s.utterances().size(), 2);
  EXPECT_EQ(s.utterances()[0], 5);
  EXPECT_EQ(s.utterances()[1], 6);
}

TEST(SessionUtterances, WalkSkipsDiscardedEntries) {
  Session s;
  for (int n : {10, 11, 12, 13}) s.Define_Utterance(n);
  // The two discards differ in their argument: this one takes an utterance number, the next a
  // position. Here 11 goes by number and 13 by its position 3, leaving 10 and 12.
  s.DiscardThisUtterance(11);
  s.DiscardUtterance(3);
  // Number 99 is not listed, and positions 4 and -1 lie outside the four entries. Such discards
  // are ignored.
  s.DiscardThisUtterance(99);
  s.DiscardUtterance(4);
  s.DiscardUtterance(-1);
  // Discarding marks an entry but leaves it in its slot, so the size stays at 4 and later
  // positions do not shift.
  EXPECT_EQ(s.utterances().size(), 4);

  std::vector<int> live;
  // The walk advances the index before it looks, so it must start at -1 to see position 0. The
  // result -1 marks the end, at which point the index equals the list size.
  int index = -1;
  for (int n = s.Find_NextUtterance(index); n != -1; n = s.Find_NextUtterance(index))
    live.push_back(n);
  EXPECT_EQ(live, (std::vector<int>{10, 12}));
  EXPECT_EQ(index, 4);

  // A discarded number is free to be defined again.
  s.Define_Utterance(11);
  // The duplicate check passes over the discarded 11, so a fresh entry is appended and the size
  // goes from 4 to 5.
  EXPECT_EQ(s.utterances().size(), 5);
}

TEST(SessionUtterances, EmptyListWalkEndsAtOnce) {
  Session s;
  int index = -1;
  EXPECT_EQ(s.Find_NextUtterance(index), -1);
  EXPECT_EQ(index, 0);
}

TEST(SessionUtterances, GrowsBy100PlusAnEighthAndResetKeepsStorage) {
  Session s;
  for (int n = 0; n < 50; ++n) s.Define_Utterance(n);
  EXPECT_EQ(s.utterances().capacity(), 50);
  // All 50 slots hold live numbers, so the list has to grow: 51 + 51 / 8 + 100 is 51 + 6 + 100 =
  // 157.
  s.Define_Utterance(50);
  EXPECT_EQ(s.utterances().capacity(), 51 + 51 / 8 + 100);
  // A reset empties the list but keeps its 157 slots for reuse.
  s.ResetUtterances();
  EXPECT_EQ(s.utterances().size(), 0);
  EXPECT_EQ(s.utterances().capacity(), 157);
}

TEST(SessionUtterances, ALongSessionThatDiscardsKeepsItsListAsLongAsWhatItHolds) {
  Session s;
  // Each number is discarded once its successor is defined, as a client
  // that plays back and then discards would.
  for (int n = 1; n <= 20000; ++n) {
    s.Define_Utterance(n);
    s.DiscardThisUtterance(n - 1);
  }
  // At most two numbers are live at a time, so a full list can make room by dropping its discarded
  // entries. It therefore never has to grow past the first 50 slots.
  EXPECT_EQ(s.utterances().capacity(), 50);
  std::vector<int> live;
  int index = -1;
  for (int n = s.Find_NextUtterance(index); n != -1; n = s.Find_NextUtterance(index))
    live.push_back(n);
  EXPECT_EQ(live, (std::vector<int>{20000}));

  // The kept ones keep their order through the drop.
  Session k;
  // Fills the list exactly, then discards 45 of the 50, so that the next definition finds no free
  // slot but plenty of discarded ones.
  for (int n = 1; n <= 50; ++n) k.Define_Utterance(n);
  for (int n = 1; n <= 50; ++n)
    if (n % 10 != 0) k.DiscardThisUtterance(n);
  // This definition drops the discarded entries, the old 7 among them, and appends the new 7
  // behind the five kept numbers, giving six entries in their original order.
  k.Define_Utterance(7);
  std::vector<int> kept;
  index = -1;
  for (int n = k.Find_NextUtterance(index); n != -1; n = k.Find_NextUtterance(index))
    kept.push_back(n);
  EXPECT_EQ(kept, (std::vector<int>{10, 20, 30, 40, 50, 7}));
  EXPECT_EQ(k.utterances().size(), 6);
}

TEST(SessionSetters, ATextSetAgainAsItIsTakesNoRoom) {
  Session s;
  s.Define_Session(1, "en_US", "ann", "e1", "dict", nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr);
  const std::string dir(200, 'd');
  // Every start of a session already defined sets these again.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(s.setScriptId("demo"), 0);
    ASSERT_EQ(s.setCepDirectory(dir.c_str()), 0);
    ASSERT_EQ(s.setClientLanguage("en_US"), 0);
  }
  EXPECT_EQ(s.stringPool().BlockCount(), 1);
  EXPECT_STREQ(s.getScriptId(), "demo");
  // A different text is still stored.
  ASSERT_EQ(s.setScriptId("other"), 0);
  EXPECT_STREQ(s.getScriptId(), "other");
  EXPECT_STREQ(s.getCepDirectory(), dir.c_str());
}

// With no decoder installed, loading reports -3, and unloading does nothing rather than fail. The
// user count stays at 0 through both.
TEST(SessionAcoustics, AbsentDecoderLoadsNothing) {
  Session s;
  EXPECT_EQ(s.loadProtData(0, "/x"), -3);
  s.unloadProtData(0);
  EXPECT_EQ(s.getProtData().ProtUsers, 0);
}

TEST(SessionAcoustics, InstalledDecoderDoesTheLoading) {
  server_test::FakeDecoder decoder;
  // Installs the fake for this scope. The session passes load and unload on to it, and the fake
  // logs them in order with their arguments.
  server_test::InstalledDecoder installed(&decoder);
  Session s;
  EXPECT_EQ(s.loadProtData(1, "/models"), 0);
  EXPECT_EQ(s.getProtData().ProtUsers, 1);
  s.unloadProtData(1);
  EXPECT_EQ(decoder.calls, (std::vector<std::string>{"load 1 /models", "unload 1"}));
  // The speaker count is a plain tally: two initializations less one close leaves 1.
  s.countSpeakerInitialize();
  s.countSpeakerInitialize();
  s.countSpeakerClose();
  EXPECT_EQ(s.getSpeakerCount(), 1);
}

// A turn of the loop is outside every request: a reader there finds no
// session (and stops a poisoning build) instead of the client served last.
TEST(CurrentOutsideRequests, ARequestOrAWorkScopeNamesTheSessionAndTheTurnHasNone) {
  // Two sessions are needed to tell them apart: one stays current underneath while the loop's turn
  // hides it, the other is named by the scopes inside the turn.
  Session last_served;
  Session own;
  ::CurrentSession served(&last_served);
  {
    const OutsideRequests turn;
    {
      const RequestScope request(&own);
      EXPECT_EQ(sessionState(), &own);
      {
        // A database client's request has no session; reading that is fine.
        const RequestScope none(nullptr);
        const uint64_t before = Outside_Request_Reads();
        // A null session inside a request is a valid answer, so the counter of outside reads must
        // not move.
        EXPECT_EQ(sessionState(), nullptr);
        EXPECT_EQ(Outside_Request_Reads(), before);
      }
      EXPECT_EQ(sessionState(), &own);
    }
    {
      // Work outside a request names its own session.
      const ::CurrentSession work(&own);
      EXPECT_EQ(sessionState(), &own);
    }
    if (Outside_Reads_Abort()) {
      // In a build that aborts, the read would end the test program. EXPECT_DEATH runs it in a
      // child process and matches the message there.
      EXPECT_DEATH(sessionState(), "outside a request");
    } else {
      const uint64_t before = Outside_Request_Reads();
      // In a counting build the same read yields null and raises the counter by exactly one.
      EXPECT_EQ(sessionState(), nullptr);
      EXPECT_EQ(Outside_Request_Reads(), before + 1);
    }
  }
  // Once the turn ends, the session hidden by it is current again.
  EXPECT_EQ(sessionState(), &last_served);
}

}  // namespace

/*
 * Runs the vocabulary handlers against a service that records its calls, so a test sees both what
 * the client is told and what the service was asked. A test attaches a client to a RecoWorld in
 * some state, makes it the sender, presets the service's results, calls the handler and reads the
 * single reply. The recorded calls are plain strings that start with the operation, such as
 * "enable 97 cmds", and are compared literally. Tables of cases build a new world for each row,
 * while tests on the Vocabularies fixture send several requests through one client, so their
 * recorded calls add up. Many cases end by checking that the shared scratch buffer is no longer in
 * use.
 */
#include "handlers/wsc_voc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/held_lock.h"
#include "protocol/conn_table.h"
#include "protocol/field_readers.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"
#include "protocol/tq_scratch.h"
#include "protocol/vocab_msgs.h"
#include "protocol/word_msgs.h"
#include "reco_test_util.h"
#include "server/clients.h"
#include "server/server_records.h"
#include "userdata/locks.h"

// The vocabulary handlers over a recording vocabulary service.
namespace wsc_voc_test {

using handler_test::Request;
using handler_test::Strs;
using reco_test::RecoWorld;

// The expected call strings contain this value in decimal, so a change here means changing those
// literals too.
constexpr int kApp = 0x61;
constexpr int16_t kVocSynch = 21;
// Options of a command vocabulary.
constexpr uint32_t kCommandVocabulary = 0x800000u;

// A trace line as the handlers format it, without its newline.
std::string Line(const char* format, const char* a, const char* b, const char* c) {
  char text[256];
  // The arguments are strings throughout, three at most, so a number is passed as text, such as
  // "3". A line longer than the buffer would be cut, not overrun.
  std::snprintf(text, sizeof text, format, a, b, c);
  std::string line = text;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// The markers keep a reader's refusal and a null name apart from a real name, and make a failed
// comparison readable.
std::string NameOf(const _SPCH_MSG* m) {
  const char* name = nullptr;
  if (TqGetVocabName(m, &name) != 0) return "<refused>";
  return name ? name : "<null>";
}

// A refused read yields one marker entry rather than an empty list, so "no words" and "no word
// field" cannot be confused.
std::vector<std::string> VocWordsOf(const _SPCH_MSG* m) {
  int n = 0;
  const _TQ_VOCWORD* words = nullptr;
  std::vector<std::string> out;
  if (TqGetVocWords(m, &n, &words) != 0) return {"<refused>"};
  for (int i = 0; i < n; ++i) out.emplace_back(words[i].spelling ? words[i].spelling : "<null>");
  return out;
}

// As with VocWordsOf, an empty result means the reader accepted the reply and found no names.
std::vector<std::string> NamesOf(const _SPCH_MSG* m) {
  int n = 0;
  const char* const* names = nullptr;
  if (TqGetVocabList(m, &n, &names) != 0) return {"<refused>"};
  return Strs(n, names);
}

// Numbers the words from 1 and counts the terminating zero in the length: {"bad", "zz"} becomes
// {1, 4, "bad"} and {2, 3, "zz"}. The spellings are borrowed, not copied, so they have to outlive
// the returned words.
std::vector<_TQ_VOCWORD> VocWords(const std::vector<const char*>& spellings) {
  std::vector<_TQ_VOCWORD> words;
  for (const char* s : spellings)
    words.push_back({static_cast<uint32_t>(words.size() + 1),
                     static_cast<int16_t>(std::string(s).size() + 1), s});
  return words;
}

Request NameRequest(int32_t type, const char* name) {
  Request q(type, kApp, kVocSynch);
  q.Text(tq_vocab_name_msg::kVocab, name);
  return q;
}

// Defining a word list, adding words and removing words share this layout; only the type differs.
Request WordsRequest(int32_t type, const char* name, const std::vector<const char*>& spellings) {
  Request q(type, kApp, kVocSynch);
  q.Text(tq_vocab_words_msg::kVocab, name)
      .VocWords(tq_vocab_words_msg::kWords, tq_vocab_words_msg::kCount, VocWords(spellings));
  return q;
}

Request GrammarRequest(const char* name, const char* path, uint32_t options) {
  namespace g = tq_define_grammar_msg;
  Request q(TQ_DEFINE_GRAMMAR, kApp, kVocSynch);
  q.Text(g::kVocab, name).Text(g::kGrammar, path).U32(g::kOptions, options);
  return q;
}

// Adds kDataIsFile to the caller's options, because the data is a file name here. An options value
// of 0x800000 therefore reaches the service as 0x80800000.
Request VocabularyRequest(const char* name, uint32_t options) {
  namespace d = tq_define_vocabulary_msg;
  Request q(TQ_DEFINE_VOCABULARY, kApp, kVocSynch);
  q.Text(d::kVocab, name)
      .Text(d::kData, "cmds.fsg")
      .I32(d::kCount, 9)
      .U32(d::kOptions, options | d::kDataIsFile)
      .Text(d::kAcousticId, "vec39")
      .Text(d::kPool, "toy");
  return q;
}

// A recognition client (or one in another state) of the reco world; its
// replies are read from its peer.
class Vocabularies : public ::testing::Test {
 protected:
  // Has to run before Serve, which reads from client_. It is not part of a SetUp, as the state
  // differs between tests.
  int Attach(int32_t state = kStateRecognition) {
    client_ = world_.w.Attach(kApp, state);
    world_.w.Send(client_);
    return client_;
  }
  // The request is taken by reference and stays with the caller, so the same message can be served
  // twice.
  SpchMsgPtr Serve(int (*handler)(_SPCH_MSG*), Request& q) {
    handler(q.get());
    return world_.w.OneReply(client_);
  }

  RecoWorld world_;
  int client_ = -1;
};

// The refusal has to come before any work: the service must see no call, and nothing of its preset
// results may reach the reply. Replies that have a field for the vocabulary name still carry it,
// so the client can tell which request failed.
TEST(VocabularyRefusals, ClientsOfOtherStatesGetOneWithTheRequestsNameAndNothingElse) {
  struct Case {
    const char* handler_name;
    int (*handler)(_SPCH_MSG*);
    int32_t reply_type;
    // A factory rather than a message, since each row is run once per state and each run gets a
    // request of its own.
    std::function<Request()> request;
    bool names_vocab;  // the reply carries the vocabulary name
  };
  // Set_Vocab_Params is not in the table because it makes no client check, and Query_Spelling has
  // its refusal tested together with its normal answer.
  const Case cases[] = {
      {"Define_Vocabulary", Define_Vocabulary, TQ_DEFINE_VOCABULARY_REPLY,
       [] { return VocabularyRequest("cmds", kCommandVocabulary); }, true},
      {"Define_Vocab", Define_Vocab, TQ_DEFINE_VOCAB_REPLY,
       [] { return WordsRequest(TQ_DEFINE_VOCAB, "cmds", {"bad"}); }, true},
      {"Define_Grammar", Define_Grammar, TQ_DEFINE_GRAMMAR_REPLY,
       [] { return GrammarRequest("cmds", "cmds.fsg", 0); }, true},
      {"Add_To_Vocab", Add_To_Vocab, TQ_ADD_TO_VOCAB_REPLY,
       [] { return WordsRequest(TQ_ADD_TO_VOCAB, "cmds", {"bad"}); }, true},
      {"Remove_From_Vocab", Remove_From_Vocab, TQ_REMOVE_FROM_VOCAB_REPLY,
       [] { return WordsRequest(TQ_REMOVE_FROM_VOCAB, "cmds", {"bad"}); }, true},
      {"Enable_Vocab", Enable_Vocab, TQ_ENABLE_VOCAB_REPLY,
       [] { return NameRequest(TQ_ENABLE_VOCAB, "cmds"); }, true},
      {"Disable_Vocab", Disable_Vocab, TQ_DISABLE_VOCAB_REPLY,
       [] { return NameRequest(TQ_DISABLE_VOCAB, "cmds"); }, true},
      {"Undefine_Vocab", Undefine_Vocab, TQ_UNDEFINE_VOCAB_REPLY,
       [] { return NameRequest(TQ_UNDEFINE_VOCAB, "cmds"); }, true},
      {"Set_Vocabs", Set_Vocabs, TQ_SET_VOCABS_REPLY,
       [] {
         Request q(TQ_SET_VOCABS, kApp, kVocSynch);
         q.Texts(tq_vocab_list_msg::kNames, tq_vocab_list_msg::kCount, {"cmds"})
             .Shorts(tq_vocab_list_msg::kPercentages, {100});
         return q;
       },
       false},
      {"Bind_Vocab", Bind_Vocab, TQ_BIND_VOCAB_REPLY,
       [] {
         Request q(TQ_BIND_VOCAB, kApp, kVocSynch);
         q.Text(tq_bind_vocab_msg::kVocab, "cmds");
         return q;
       },
       true},
      {"Query_Word", Query_Word, TQ_QUERY_WORD_REPLY,
       [] {
         Request q(TQ_QUERY_WORD, kApp, kVocSynch);
         _TQ_WORD w{};
         w.spelling = "bad";
         q.Words(tq_query_word_msg::kWords, tq_query_word_msg::kCount, {w});
         return q;
       },
       false},
      {"Query_Added_Words", Query_Added_Words, TQ_QUERY_ADDED_WORDS_REPLY,
       [] {
         Request q(TQ_QUERY_ADDED_WORDS, kApp, kVocSynch);
         q.Text(tq_query_added_words_msg::kVocab, "cmds");
         return q;
       },
       false},
      {"Query_Vocabs", Query_Vocabs, TQ_QUERY_VOCABS_REPLY,
       [] { return Request(TQ_QUERY_VOCABS, kApp, kVocSynch); }, false},
      {"Query_Enabled_Vocabs", Query_Enabled_Vocabs, TQ_QUERY_ENABLED_VOCABS_REPLY,
       [] { return Request(TQ_QUERY_ENABLED_VOCABS, kApp, kVocSynch); }, false},
      {"Query_Vocab_Words", Query_Vocab_Words, TQ_QUERY_VOCAB_WORDS_REPLY,
       [] { return Request(TQ_QUERY_VOCAB_WORDS, kApp, kVocSynch); }, false},
  };
  for (const Case& c : cases) {
    // The values are spelled out as int32_t because a braced list in a range-for needs a single
    // element type.
    for (int32_t state : {int32_t{kStateAttached}, int32_t{kStateTrainingStarted}, int32_t{-1}}) {
      SCOPED_TRACE(std::string(c.handler_name) + " from state " + std::to_string(state));
      RecoWorld world;
      // Results the service would give if asked. With them preset, a handler that went past the
      // check would answer with something other than an empty reply.
      world.vocab.listed = {"text"};
      world.vocab.failed = {"zz"};
      // -1: a client that is not attached asks.
      const int n = world.w.Attach(state == -1 ? kApp + 1 : kApp, state == -1 ? 1 : state);
      // In the -1 case the attached client is kApp + 1 while the request still names kApp. The
      // connection is the sender in each case, so the refusal is read from the same place.
      world.w.Send(n);
      Request q = c.request();
      c.handler(q.get());
      SpchMsgPtr reply = world.w.OneReply(n);
      // Stops the whole test, remaining rows included, because the checks below dereference the
      // reply.
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(reply->type(), static_cast<uint32_t>(c.reply_type));
      EXPECT_EQ(reply->rc(), TQ_RC_NOT_VALID_REQUEST);
      EXPECT_EQ(reply->synch(), kVocSynch);
      if (c.names_vocab) {
        EXPECT_EQ(NameOf(reply.get()), "cmds");
      }
      int count = -1;
      const _TQ_VOCWORD* words = nullptr;
      // Only some reply types have a word list. Where the reader accepts one, it has to be empty.
      if (TqGetVocWords(reply.get(), &count, &words) == 0) {
        EXPECT_EQ(count, 0);
      }
      EXPECT_TRUE(world.vocab.calls.empty());
      EXPECT_EQ(tq_scratch_in_use(), 0u);
    }
  }
}

// A definition can leave something behind in the service although it failed. The handler has to
// remove that, and still reply the words left out and the service's own return code.
TEST(VocabularyDefinitions, WordsLeftOutAreRepliedAndHalfMadeDefinitionsGoAgain) {
  struct Case {
    const char* what;
    int32_t type;
    int rc;
    std::vector<std::string> after;  // calls after the definition's own
  };
  // Cleanup depends on code and kind. Missing pronunciations or externals leave a half-made
  // definition: a grammar is discarded by client and name, a vocabulary dropped by its number. A
  // refused definition made nothing, a return code of 0 keeps the grammar, and a word list gets no
  // cleanup call.
  const Case cases[] = {
      {"grammar, words without pronunciation",
       TQ_DEFINE_GRAMMAR,
       TQ_RC_NOT_INVOCAB,
       {"discard 97 cmds"}},
      {"grammar, externals missing", TQ_DEFINE_GRAMMAR, TQ_RC_MISSING_EXTERN, {"discard 97 cmds"}},
      {"grammar, defined with words left out", TQ_DEFINE_GRAMMAR, 0, {}},
      {"grammar, refused", TQ_DEFINE_GRAMMAR, TQ_RC_BAD_VOCAB, {}},
      {"vocabulary, words without pronunciation",
       TQ_DEFINE_VOCABULARY,
       TQ_RC_NOT_INVOCAB,
       {"drop 7"}},
      {"vocabulary, externals missing", TQ_DEFINE_VOCABULARY, TQ_RC_MISSING_EXTERN, {"drop 7"}},
      {"vocabulary, refused", TQ_DEFINE_VOCABULARY, TQ_RC_BAD_VOCAB, {}},
      {"word list, words without pronunciation", TQ_DEFINE_VOCAB, TQ_RC_NOT_INVOCAB, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecoWorld world;
    const int n = world.w.Attach(kApp, kStateRecognition);
    world.w.Send(n);
    world.vocab.rc = c.rc;
    world.vocab.failed = {"zz", "yy"};
    // The number the service gives the new vocabulary; it comes back as the 7 in "drop 7".
    world.vocab.vocab_number = 7;
    world.vocab.grammar_kind = 2;
    world.vocab.path = "/grammars/cmds.fsg";
    if (c.type == TQ_DEFINE_GRAMMAR) {
      Request q = GrammarRequest("cmds", "cmds.fsg", 0x10);
      Define_Grammar(q.get());
    } else if (c.type == TQ_DEFINE_VOCABULARY) {
      Request q = VocabularyRequest("cmds", kCommandVocabulary);
      Define_Vocabulary(q.get());
    } else {
      Request q = WordsRequest(TQ_DEFINE_VOCAB, "cmds", {"bad", "zz", "yy"});
      Define_Vocab(q.get());
    }
    SpchMsgPtr reply = world.w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), c.rc);
    EXPECT_EQ(NameOf(reply.get()), "cmds");
    // Checked in each row, since words can be left out even when the definition succeeds with 0.
    // Their order is the service's.
    EXPECT_EQ(VocWordsOf(reply.get()), (std::vector<std::string>{"zz", "yy"}));
    if (c.type != TQ_DEFINE_VOCAB) {
      const char* path = nullptr;
      EXPECT_EQ(TqGetGrammarPath(reply.get(), &path), 0);
      EXPECT_STREQ(path, "/grammars/cmds.fsg");
      int kind = 0;
      // The grammar's kind travels in the field that TqGetMapState reads.
      EXPECT_EQ(TqGetMapState(reply.get(), &kind), 0);
      EXPECT_EQ(kind, 2);
    }
    // Needed before the next line: begin() + 1 on an empty vector would be undefined.
    ASSERT_GE(world.vocab.calls.size(), 1u);
    const std::vector<std::string> after(world.vocab.calls.begin() + 1, world.vocab.calls.end());
    // The client's handle in the calls: 97 is 0x61.
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(tq_scratch_in_use(), 0u) << "the words went back to the shared buffer";
  }
}

TEST_F(Vocabularies, DefinitionsPassTheirFieldsToTheService) {
  Attach();
  Request vocabulary = VocabularyRequest("cmds", kCommandVocabulary);
  // The reply is not looked at, but Serve still has to read it, or it would be waiting when the
  // next request's reply is read.
  Serve(Define_Vocabulary, vocabulary);
  Request grammar = GrammarRequest("order", "order.fsg", 0x40);
  Serve(Define_Grammar, grammar);
  Request words = WordsRequest(TQ_DEFINE_VOCAB, "toy", {"bad", "cab", "dab"});
  Serve(Define_Vocab, words);
  // The options are recorded as a signed int, hence the cast: 0x80800000 prints as -2139095040. In
  // the grammar call the 64 is 0x40.
  EXPECT_EQ(world_.vocab.calls,
            (std::vector<std::string>{
                "define vocabulary 97 cmds 9 " + std::to_string(static_cast<int>(0x80800000u)) +
                    " vec39 toy",
                "define grammar 97 order order.fsg 64", "define vocab 97 toy bad cab dab"}));
}

TEST_F(Vocabularies, TheDummyServiceRemembersGrammarAndVocabularyNames) {
  Attach();
  // Or-ed in, so that the other services in the mask stay as they were.
  wsi_parms.services_mask |= kServiceDummy;
  Request grammar = GrammarRequest("order", "order.fsg", 0);
  Serve(Define_Grammar, grammar);
  EXPECT_EQ(wsi_current.dummy_vocab_name, "order");
  Request vocabulary = VocabularyRequest("cmds", kCommandVocabulary);
  Serve(Define_Vocabulary, vocabulary);
  EXPECT_EQ(wsi_current.dummy_vocab_name, "cmds");
  Request words = WordsRequest(TQ_DEFINE_VOCAB, "toy", {"bad"});
  Serve(Define_Vocab, words);
  // Defining a plain word list does not touch the remembered name, so "cmds" stays and "toy" is
  // not taken.
  EXPECT_EQ(wsi_current.dummy_vocab_name, "cmds");
}

// A recognition client may change a permanent vocabulary only while the handler holds the user's
// session lock. It gets that lock only if the client has the user lock and nobody else holds the
// session lock; otherwise the request ends with a busy code, one warning naming the user, and no
// change.
TEST(VocabularyWordChanges, PermanentVocabulariesOfRecognitionClientsChangeUnderTheSessionLock) {
  struct Case {
    const char* what;
    int32_t state;
    int permanent;
    // Copied into the client's record; 1 makes the handler treat the client as one without the
    // user lock.
    int no_user_lock;
    bool session_lock_elsewhere;
    // The reply's return code. The 97 in the rows is such a code and has nothing to do with the 97
    // in the call strings, which is the application id.
    int expected;
    // Whether the service was asked if the vocabulary is permanent, which is done for recognition
    // clients and not for the enrollment client.
    bool asked_permanent;
    bool changed;
    // Whether the session lock file existed at the moment the service made the change.
    bool locked_during;
  };
  // Rows four and five set no_user_lock and still expect 0, because the lock matters only for a
  // permanent vocabulary of a recognition client. No session lock is taken for them either.
  const Case cases[] = {
      {"permanent, user lock held", kStateRecognition, 1, 0, false, 0, true, true, true},
      {"permanent, no user lock", kStateRecognition, 1, 1, false, 97, true, false, false},
      {"permanent, session lock held elsewhere", kStateRecognition, 1, 0, true, 97, true, false,
       false},
      {"not permanent", kStateRecognition, 0, 1, false, 0, true, true, false},
      {"an enrollment client's", kStateEnrollment, 1, 1, false, 0, false, true, false},
  };
  for (int32_t type : {TQ_ADD_TO_VOCAB, TQ_REMOVE_FROM_VOCAB}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (type == TQ_ADD_TO_VOCAB ? " (add)" : " (remove)"));
      RecoWorld world;
      const std::string user_dir = world.w.tree.user_dir("alice");
      LockTime lock_time;
      // The user lock is really taken in each row, also in those that play a client without it;
      // there the flag in the record alone makes the difference.
      ASSERT_EQ(LockUserid(user_dir.c_str(), &lock_time, 0), 0);
      // Filled only in the row where someone else has the session lock. It lives to the end of the
      // loop body, so that file is still there for the last check.
      std::optional<fixtures::HeldLockFile> elsewhere;
      if (c.session_lock_elsewhere) {
        elsewhere.emplace(user_dir + "/locksess");
        ASSERT_TRUE(elsewhere->held());
      }
      // The warning checked below quotes the user's name, which comes from the session.
      world.w.clients.session.setUserId("alice");
      const int n = world.w.Attach(kApp, c.state);
      ASSERT_TRUE(Keep_Client_Lock(&world.w.Record(n), user_dir.c_str(), lock_time));
      world.w.Record(n).no_user_lock = c.no_user_lock;
      world.w.Send(n);
      world.vocab.permanent = c.permanent;
      world.vocab.failed = {"zz"};
      bool locked_during = false;
      // Called by the service in the middle of the change, the one moment at which the session
      // lock can be seen. It captures this pass's locals by reference, so it must not be used
      // beyond the pass.
      world.vocab.during_change = [&] {
        locked_during = RecoWorld::Exists(user_dir + "/locksess");
      };
      // Drops what the setup logged, so the counts below belong to this request alone.
      world.w.log.clear();
      Request q = WordsRequest(type, "personal", {"abc", "zz"});
      if (type == TQ_ADD_TO_VOCAB)
        Add_To_Vocab(q.get());
      else
        Remove_From_Vocab(q.get());
      SpchMsgPtr reply = world.w.OneReply(n);
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(reply->rc(), c.expected);
      EXPECT_EQ(NameOf(reply.get()), "personal");
      EXPECT_EQ(world.vocab.Called("permanent? 97 personal"), c.asked_permanent);
      const std::string change = (type == TQ_ADD_TO_VOCAB ? "add" : "remove");
      EXPECT_EQ(world.vocab.Called(change + " 97 personal abc zz"), c.changed);
      EXPECT_EQ(locked_during, c.locked_during);
      // The handler takes away the lock file it made itself and leaves the one held elsewhere.
      EXPECT_EQ(RecoWorld::Exists(user_dir + "/locksess"), c.session_lock_elsewhere)
          << "the session lock goes after the reply";
      EXPECT_EQ(fixtures::Count(world.w.log, KDZAE0279W), c.expected == 97 ? 1 : 0);
      if (c.expected == 97) {
        EXPECT_EQ(fixtures::Messages(world.w.log, KDZAE0279W).front().find("'alice'") !=
                      std::string::npos,
                  true);
      }
      // The failed words are checked for additions only; for a removal the test does not look at
      // them.
      if (type == TQ_ADD_TO_VOCAB && c.changed) {
        EXPECT_EQ(VocWordsOf(reply.get()), (std::vector<std::string>{"zz"}));
      }
      EXPECT_EQ(tq_scratch_in_use(), 0u);
      UnlockUserid(user_dir.c_str(), lock_time);
    }
  }
}

TEST(VocabularyState, EnableDisableAndUndefineReplyTheServicesResult) {
  struct Case {
    int (*handler)(_SPCH_MSG*);
    int32_t type;
    int32_t reply_type;
    int rc;
    const char* call;
    const char* label;  // of the trace line on success
  };
  // A success of enable or disable leaves a trace line; a failure such as 83 does not, and
  // undefine never does. The service's code goes into the reply unchanged either way. Undefine
  // reaches the service as "discard".
  const Case cases[] = {
      {Enable_Vocab, TQ_ENABLE_VOCAB, TQ_ENABLE_VOCAB_REPLY, 0, "enable 97 cmds",
       "Enable_Vocab: Info!"},
      {Enable_Vocab, TQ_ENABLE_VOCAB, TQ_ENABLE_VOCAB_REPLY, 83, "enable 97 cmds", nullptr},
      {Disable_Vocab, TQ_DISABLE_VOCAB, TQ_DISABLE_VOCAB_REPLY, 0, "disable 97 cmds",
       "Disable_Vocab: Info!"},
      {Undefine_Vocab, TQ_UNDEFINE_VOCAB, TQ_UNDEFINE_VOCAB_REPLY, 0, "discard 97 cmds", nullptr},
      {Undefine_Vocab, TQ_UNDEFINE_VOCAB, TQ_UNDEFINE_VOCAB_REPLY, 83, "discard 97 cmds", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " rc " + std::to_string(c.rc));
    RecoWorld world;
    // Enrollment clients are served here just like recognition clients.
    const int n = world.w.Attach(kApp, kStateEnrollment);
    world.w.Send(n);
    world.vocab.rc = c.rc;
    world.w.log.clear();
    Request q = NameRequest(c.type, "cmds");
    c.handler(q.get());
    SpchMsgPtr reply = world.w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type(), static_cast<uint32_t>(c.reply_type));
    EXPECT_EQ(reply->rc(), c.rc);
    EXPECT_EQ(NameOf(reply.get()), "cmds");
    EXPECT_EQ(world.vocab.calls, (std::vector<std::string>{c.call}));
    // Compared in both directions: a row without a label also fails if a trace line does appear.
    EXPECT_EQ(fixtures::Traced(world.w.log, "vocab 'cmds'"), c.label != nullptr);
    if (c.label) {
      // Two verbs are enough because only enable and disable rows have a label.
      const char* verb = c.type == TQ_ENABLE_VOCAB ? "Enabled vocab" : "Disabled vocab";
      // The label is padded to 24 characters: "Enable_Vocab: Info!" has 19, so five spaces follow
      // it before the separating one.
      EXPECT_TRUE(fixtures::Traced(world.w.log, Line("    %-24s %s '%s'\n", c.label, verb, "cmds")))
          << fixtures::Dump(world.w.log);
    }
  }
}

TEST_F(Vocabularies, SetVocabsRepliesTheFailedNamesFirstAndTheSessionsCodePage) {
  Attach();
  // Gives the session a language; the code page 1252 expected below is that of this session.
  ASSERT_EQ(world_.w.clients.session.Define_Session(0, "en_US", "alice", "ea", "dict", nullptr,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  world_.vocab.refused_names = {"c"};
  Request q(TQ_SET_VOCABS, kApp, kVocSynch);
  // Names and percentages are matched by position, so b is enabled at 0 and c at 50.
  q.Texts(tq_vocab_list_msg::kNames, tq_vocab_list_msg::kCount, {"a", "b", "c"})
      .Shorts(tq_vocab_list_msg::kPercentages, {100, 0, 50});
  SpchMsgPtr reply = Serve(Set_Vocabs, q);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), 0);
  // The request as a whole succeeds with 0 although c was refused; the client learns of it only
  // from this list.
  EXPECT_EQ(NamesOf(reply.get()), (std::vector<std::string>{"c"}));
  EXPECT_EQ(reply->U32(tq_vocab_list_msg::kCodepage), 1252u);
  // The code page is also stored in the connection's own entry, not just sent in the reply.
  EXPECT_EQ(get_tconn_ptr(world_.w.Record(client_).handle)->codepage, 1252);
  EXPECT_EQ(world_.vocab.calls, (std::vector<std::string>{"set vocabs 97 a=100 b=0 c=50"}));
  EXPECT_TRUE(fixtures::Traced(
      world_.w.log, Line("    %-24s %s %s vocab(s).\n", "Set_Vocabs: Info!", "Enabling", "3")));
  // The name is followed by its percentage, here 0. The middle argument is empty because Line
  // takes three strings.
  EXPECT_TRUE(fixtures::Traced(world_.w.log, Line("      %-24s %s%s\n", "b", "", "0")));
  EXPECT_TRUE(fixtures::Traced(
      world_.w.log,
      Line("    %-24s %s %s vocab(s).\n", "Set_Vocabs: Info!", "Failed or unchanged", "1")));
  // Names in the failed list are traced without a percentage.
  EXPECT_TRUE(fixtures::Traced(world_.w.log, Line("      %-24s%s%s\n", "c", "", "")));
}

TEST_F(Vocabularies, BindVocabWarnsOfReservedFlagsAndEchoesTheRequest) {
  Attach();
  namespace b = tq_bind_vocab_msg;
  Request q(TQ_BIND_VOCAB, kApp, kVocSynch);
  // The flag value 4 is reserved, which costs one warning; the request is still carried out, with
  // the value passed on to the service and echoed.
  q.U32(b::kFlags, 4).Text(b::kVocab, "names").Text(b::kEntity, "<person>").Text(b::kSlm, "dict");
  SpchMsgPtr reply = Serve(Bind_Vocab, q);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), 0);
  EXPECT_EQ(fixtures::Count(world_.w.log, KDZAE0274W), 1);
  EXPECT_EQ(world_.vocab.calls, (std::vector<std::string>{"bind 97 4 names <person> dict"}));
  uint32_t flags = 0;
  EXPECT_EQ(TqGetFlags(reply.get(), &flags), 0);
  EXPECT_EQ(flags, 4u);
  EXPECT_EQ(NameOf(reply.get()), "names");
  const char* entity = nullptr;
  const char* lm = nullptr;
  EXPECT_EQ(TqGetNamedEntity(reply.get(), &entity), 0);
  EXPECT_EQ(TqGetSLM(reply.get(), &lm), 0);
  EXPECT_STREQ(entity, "<person>");
  EXPECT_STREQ(lm, "dict");
}

TEST(VocabularyParameters, ContextParametersSetTheLeftContextAndOthersAreIgnored) {
  struct Case {
    const char* params;
    const char* call;  // null: no context change
    const char* trace;
  };
  // "Parm=context+" is followed by the left context words, separated by "+". At most two are used,
  // so w3 is dropped, and what follows a comma is left out, as with xyz. The number after the name
  // is the count of words used. The match is case-sensitive: "parm=" is an unknown parameter.
  const Case cases[] = {
      {"Parm=context+w1+w2,xyz", "context 97 cmds 2 0 0 w1 w2",
       "SetVocabParam: setting context for vocab cmds to 2: 'w1' 'w2'"},
      {"Parm=context+w1", "context 97 cmds 1 0 0 w1",
       "SetVocabParam: setting context for vocab cmds to 1: 'w1' '(null)'"},
      {"Parm=context+w1+w2+w3", "context 97 cmds 2 0 0 w1 w2", "to 2: 'w1' 'w2'"},
      {"Parm=context+", "context 97 cmds 0 0 0", "to 0: '(null)' '(null)'"},
      {"Volume=3", nullptr, "SetVocabParam: unknown parameter ignored 'Volume=3'"},
      {"parm=context+w1", nullptr, "unknown parameter ignored 'parm=context+w1'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    RecoWorld world;
    // No client check: a client that is only attached is served.
    const int n = world.w.Attach(kApp, kStateAttached);
    world.w.Send(n);
    namespace p = tq_vocab_params_msg;
    Request q(TQ_SET_VOCAB_PARAMS, kApp, kVocSynch);
    q.U32(p::kFlags, 0).Text(p::kVocab, "cmds").Text(p::kParams, c.params);
    world.w.log.clear();
    Set_Vocab_Params(q.get());
    SpchMsgPtr reply = world.w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    // An unknown parameter is no error for the client; it gets 0 and its string back, and only the
    // trace tells.
    EXPECT_EQ(reply->rc(), 0);
    EXPECT_EQ(NameOf(reply.get()), "cmds");
    const char* params = nullptr;
    EXPECT_EQ(TqGetParamString(reply.get(), &params), 0);
    EXPECT_STREQ(params, c.params);
    if (c.call) {
      // Context changes are recorded by world.back, not by the vocabulary service.
      EXPECT_EQ(world.back.calls, (std::vector<std::string>{c.call}));
    } else {
      EXPECT_TRUE(world.back.calls.empty());
    }
    // Some rows give only the end of the line, so this looks for the text anywhere within a trace
    // line.
    EXPECT_TRUE(fixtures::Traced(world.w.log, c.trace)) << fixtures::Dump(world.w.log);
  }
}

// Offsets of TQ_QUERY_WORD_REPLY, read from the wire.
std::vector<int32_t> OffsetsOf(const _SPCH_MSG& m, int words) {
  // The field holds the position in the message at which the array of 32-bit offsets starts.
  const uint32_t at = m.U32(tq_query_word_reply_msg::kIndices);
  std::vector<int32_t> out;
  // One entry more than there are words: the names of word i run from entry i up to, but not
  // including, entry i + 1, and the last entry is the total.
  for (int i = 0; i <= words; ++i) out.push_back(m.I32(at + 4 * static_cast<uint32_t>(i)));
  return out;
}

TEST(VocabularyQueries, QueryWordRepliesTheVocabulariesOfEachWord) {
  struct Case {
    const char* what;
    // Pairs of a word and a vocabulary that holds it; a word in two vocabularies has two pairs.
    std::vector<std::pair<std::string, std::string>> held;
    int rc;
    std::vector<int32_t> offsets;
    std::vector<std::vector<std::string>> names;
  };
  // In the first row "bad" has no names, "cab" has names 0 and 1, and "xyz" has none, which gives
  // the offsets 0, 0, 2, 2. TQ_RC_NOT_INVOCAB is returned when none of the words is found; one hit
  // among them is enough for 0.
  const Case cases[] = {
      {"the second in two vocabularies",
       {{"cab", "cmds"}, {"cab", "text"}},
       0,
       {0, 0, 2, 2},
       {{}, {"cmds", "text"}, {}}},
      {"each in one",
       {{"bad", "cmds"}, {"cab", "text"}, {"xyz", "x"}},
       0,
       {0, 1, 2, 3},
       {{"cmds"}, {"text"}, {"x"}}},
      {"none found", {}, TQ_RC_NOT_INVOCAB, {0, 0, 0, 0}, {{}, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecoWorld world;
    const int n = world.w.Attach(kApp, kStateRecognition);
    world.w.Send(n);
    world.vocab.word_vocabs = c.held;
    std::vector<_TQ_WORD> words(3);
    const char* spellings[] = {"bad", "cab", "xyz"};
    for (int i = 0; i < 3; ++i) words[i].spelling = spellings[i];
    Request q(TQ_QUERY_WORD, kApp, kVocSynch);
    q.Words(tq_query_word_msg::kWords, tq_query_word_msg::kCount, words);
    Query_Word(q.get());
    SpchMsgPtr reply = world.w.OneReply(n);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->rc(), c.rc);
    EXPECT_EQ(reply->I16(tq_query_word_reply_msg::kCount), 3);
    EXPECT_EQ(OffsetsOf(*reply, 3), c.offsets);
    // The number of names has to agree with the last offset, or a client walking the offsets would
    // run past the list.
    EXPECT_EQ(reply->I32(tq_query_word_reply_msg::kNameCount), c.offsets.back());
    int count = 0;
    const _TQ_WORD* replied = nullptr;
    ASSERT_EQ(TqGetWords(reply.get(), &count, &replied), 0);
    ASSERT_EQ(count, 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_STREQ(replied[i].spelling, spellings[i]);
      int k = 0;
      const char* const* names = nullptr;
      // The reader takes no word index and moves on with each call, so it has to be called once
      // per word in order, also for words without vocabularies.
      ASSERT_EQ(TqGetNextVocabList(reply.get(), &k, &names), 0);
      EXPECT_EQ(Strs(k, names), c.names[i]) << "word " << i;
    }
  }
}

TEST_F(Vocabularies, QueryAddedWordsNeedsANameAndGivesAtMost500) {
  Attach();
  namespace a = tq_query_added_words_msg;
  Request unnamed(TQ_QUERY_ADDED_WORDS, kApp, kVocSynch);
  // Sets a reserved flag as well as leaving out the name, so both warnings are expected from the
  // one request.
  unnamed.U32(a::kFlags, 1).U32(a::kStart, 0).Text(a::kVocab, "");
  SpchMsgPtr reply = Serve(Query_Added_Words, unnamed);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), TQ_RC_BAD_VOCAB);
  EXPECT_EQ(fixtures::Count(world_.w.log, KDZAE0311W), 1);
  EXPECT_EQ(fixtures::Count(world_.w.log, KDZAE0274W), 1);
  EXPECT_TRUE(world_.vocab.calls.empty());

  // More than fit in one reply, so the limit has to show.
  world_.vocab.added_words = 600;
  Request named(TQ_QUERY_ADDED_WORDS, kApp, kVocSynch);
  named.U32(a::kFlags, 0).U32(a::kStart, 7).Text(a::kVocab, "cmds");
  reply = Serve(Query_Added_Words, named);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), 0);
  // The start position 7 is passed through, and the 500 at the end is the handler's limit: the
  // service is asked for no more than that.
  EXPECT_EQ(world_.vocab.calls, (std::vector<std::string>{"added words 97 cmds 7 500"}));
  int count = 0;
  const _TQ_WORD* words = nullptr;
  ASSERT_EQ(TqGetWords(reply.get(), &count, &words), 0);
  EXPECT_EQ(count, 500);
  // Index 499 is the last of the 500, so the list is filled to its end.
  EXPECT_STREQ(words[499].spelling, "w");
  EXPECT_EQ(tq_scratch_in_use(), 0u);
}

TEST_F(Vocabularies, QueryVocabsAndEnabledVocabsReplyTheServicesNames) {
  Attach();
  world_.vocab.listed = {"text", "cmds"};
  Request all(TQ_QUERY_VOCABS, kApp, kVocSynch);
  SpchMsgPtr reply = Serve(Query_Vocabs, all);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), 0);
  EXPECT_EQ(NamesOf(reply.get()), (std::vector<std::string>{"text", "cmds"}));
  // With nothing enabled the reply still carries a list, an empty one; a missing list would show
  // up as "<refused>".
  world_.vocab.listed = {};
  Request enabled(TQ_QUERY_ENABLED_VOCABS, kApp, kVocSynch);
  reply = Serve(Query_Enabled_Vocabs, enabled);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->type(), static_cast<uint32_t>(TQ_QUERY_ENABLED_VOCABS_REPLY));
  EXPECT_TRUE(NamesOf(reply.get()).empty());
  // Both requests are in this one list, as the world and its service are shared for the whole
  // test.
  EXPECT_EQ(world_.vocab.calls, (std::vector<std::string>{"query vocabs 97", "query enabled 97"}));
}

TEST_F(Vocabularies, VocabWordsAndSpellingQueriesAreNotProvided) {
  // An enrollment client passes the client check, so the answer TQ_RC_NOT_YET comes from the
  // request itself.
  Attach(kStateEnrollment);
  Request words(TQ_QUERY_VOCAB_WORDS, kApp, kVocSynch);
  SpchMsgPtr reply = Serve(Query_Vocab_Words, words);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), TQ_RC_NOT_YET);
  Request spelling(TQ_QUERY_SPELLING, kApp, kVocSynch);
  spelling.Text(tq_query_spelling_msg::kSpelling, "cab");
  reply = Serve(Query_Spelling, spelling);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), TQ_RC_NOT_YET);
  const char* echoed = nullptr;
  EXPECT_EQ(TqGetSpelling(reply.get(), &echoed), 0);
  EXPECT_STREQ(echoed, "cab");
  // Changes the state in the record directly, keeping the connection and the message. The same
  // request now fails with another code, which shows that the client check comes before the "not
  // yet" answer.
  world_.w.Record(client_).session_kind = kStateAttached;
  reply = Serve(Query_Spelling, spelling);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->rc(), TQ_RC_NOT_VALID_REQUEST);
}

}  // namespace wsc_voc_test

/*
 * Lets handler tests run without a real decoder, audio driver or vocabulary service. The fakes
 * write each call down as one line of text and answer from public fields that a test sets
 * beforehand. Small scope objects install a fake and put the previous one back when they go.
 * RecoWorld joins these to a user tree and a session pool, and the order of its members decides
 * what is still in place during teardown. StateRecorder works the same way for engine states and
 * is created separately by tests that need it.
 */
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/scoped_env.h"
#include "fixtures/session_fixtures.h"
#include "foundation/sysvars.h"
#include "handler_test_util.h"
#include "handlers/reco_back_end.h"
#include "handlers/session_objects.h"
#include "handlers/vocab_service.h"
#include "protocol/tq_scratch.h"
#include "server/notify_side.h"
#include "server/session.h"
#include "server/session_pool.h"
#include "userdata/enrollid_hooks.h"

// Helpers of the recognizer and vocabulary handler tests: recording fakes
// of the decoder control, the audio driver and the vocabulary service, and
// a world with a user tree the recognizer can open sessions in.
namespace reco_test {

// Null turns into an empty text, unlike handler_test::Str, which gives "<null>". In the noted
// calls a null argument and an empty one therefore look the same.
inline std::string Str(const char* s) { return s ? s : ""; }

// The decoder control and the audio driver as the handlers see them: every
// call noted as a text, results set by the test.
class FakeBackEnd final : public RecoBackEnd {
 public:
  // A share of 0 answers with open_rc, any other value with join_rc. The hook runs before the
  // result is read, so it can still change what this very call returns.
  int Decoder_Initialize(const char* id, int share, int flags) override {
    Note("decoder init " + Str(id) + " " + std::to_string(share) + " " + std::to_string(flags));
    if (on_decoder_init) on_decoder_init();
    return share == 0 ? open_rc : join_rc;
  }
  void Decoder_Close_Session() override { Note("decoder close"); }
  void Decoder_End_Session() override { Note("decoder end session"); }
  void Stop_Decoding(const char* id) override { Note("decoder stop " + Str(id)); }
  // The three groups of words lie one after another in a single array. With left 2, exclude 1 and
  // right 1, words[0] to words[3] are read and end the text in that order.
  int Change_Context(int appid, const char* vocab, int left, int exclude, int right,
                     const char* const* words) override {
    std::string call = "context " + std::to_string(appid) + " " + Str(vocab) + " " +
                       std::to_string(left) + " " + std::to_string(exclude) + " " +
                       std::to_string(right);
    for (int i = 0; i < left + exclude + right; ++i) call += " " + Str(words[i]);
    Note(call);
    return 0;
  }
  // The frame length is handed out even when audio_rc reports a failure.
  int Audio_Open_Session(const char* id, double* ms_per_frame) override {
    Note("audio open " + Str(id));
    *ms_per_frame = ms;
    return audio_rc;
  }
  void Audio_Close_Session() override { Note("audio close"); }
  int Audio_Stop_Processing() override {
    Note("audio stop");
    return audio_stop_rc;
  }

  // Compares the whole text, so a test must spell out every argument with single spaces, as in
  // "decoder init ea 0 0".
  bool Called(const std::string& call) const {
    for (const std::string& c : calls)
      if (c == call) return true;
    return false;
  }
  void Note(std::string call) { calls.push_back(std::move(call)); }

  int open_rc = 0;
  int join_rc = 0;
  int audio_rc = 0;
  int audio_stop_rc = 0;
  double ms = 10.0;
  std::function<void()> on_decoder_init;
  std::vector<std::string> calls;
};

// Installs a back end for the length of a scope. It does not own either pointer, so the fake must
// outlive it, and nested scopes must end in reverse order for the right one to come back. Copying
// is barred because a copy would restore a second time.
class InstalledBackEnd {
 public:
  explicit InstalledBackEnd(RecoBackEnd* b) : previous_(InstallRecoBackEnd(b)) {}
  ~InstalledBackEnd() { InstallRecoBackEnd(previous_); }
  InstalledBackEnd(const InstalledBackEnd&) = delete;
  InstalledBackEnd& operator=(const InstalledBackEnd&) = delete;

 private:
  RecoBackEnd* previous_;
};

// The vocabulary service as the handlers see it: calls noted, results and
// lists set by the test. Words that failed are lent from the shared word
// buffer, as the service does.
class FakeVocabService final : public VocabService {
 public:
  // All outputs are filled whatever rc says. The file name points into path, so path must stay
  // unchanged while the caller uses it.
  int Define_Vocabulary(int client, const char* name, const void*, int n, int options,
                        const char* acoustics, const char* pools, const char** file, int* number,
                        int* count, _TQ_VOCWORD** records, short* kind) override {
    Note("define vocabulary " + std::to_string(client) + " " + Str(name) + " " + std::to_string(n) +
         " " + std::to_string(options) + " " + Str(acoustics) + " " + Str(pools));
    *file = path.empty() ? nullptr : path.c_str();
    *number = vocab_number;
    *kind = grammar_kind;
    Lend(count, records);
    return rc;
  }
  // No space is written before the spellings because Spellings puts one in front of each: client
  // 51, name "names" and words "a", "b" give "define vocab 51 names a b".
  int Define_Vocab(int client, const char* name, int n, _TQ_VOCWORD* words, int* count,
                   _TQ_VOCWORD** records) override {
    Note("define vocab " + std::to_string(client) + " " + Str(name) + Spellings(n, words));
    Lend(count, records);
    return rc;
  }
  int Define_Grammar(int client, const char* name, const char* grammar, int options,
                     const char** file, int* count, _TQ_VOCWORD** records, short* kind) override {
    Note("define grammar " + std::to_string(client) + " " + Str(name) + " " + Str(grammar) + " " +
         std::to_string(options));
    *file = path.empty() ? nullptr : path.c_str();
    *kind = grammar_kind;
    Lend(count, records);
    return rc;
  }
  // The hook runs after the call is noted but before failed and rc are read, so a test can look at
  // the state in the middle of a change or alter its outcome.
  int Add_To_Vocab(int client, const char* name, int n, _TQ_VOCWORD* words, int* count,
                   _TQ_VOCWORD** records) override {
    Note("add " + std::to_string(client) + " " + Str(name) + Spellings(n, words));
    if (during_change) during_change();
    Lend(count, records);
    return rc;
  }
  int Remove_From_Vocab(int client, const char* name, int n, _TQ_VOCWORD* words) override {
    Note("remove " + std::to_string(client) + " " + Str(name) + Spellings(n, words));
    if (during_change) during_change();
    return rc;
  }
  // The call is noted before the names are moved, so the text shows them in the order the handler
  // passed them.
  int Set_Vocabs(int client, int n, const char** names, short* states, Connection*) override {
    std::string call = "set vocabs " + std::to_string(client);
    for (int i = 0; i < n; ++i) call += " " + Str(names[i]) + "=" + std::to_string(states[i]);
    Note(call);
    // The refused names go to the front, as the service moves them.
    std::vector<const char*> front, back;
    // Names are sorted into two lists first because the caller's array is overwritten in place.
    // Each group keeps its own order: a, b, c with b refused becomes b, a, c, and the result is 1.
    for (int i = 0; i < n; ++i) {
      bool refused = false;
      for (const std::string& r : refused_names) refused = refused || r == Str(names[i]);
      (refused ? front : back).push_back(names[i]);
    }
    int k = 0;
    for (const char* name : front) names[k++] = name;
    for (const char* name : back) names[k++] = name;
    return static_cast<int>(front.size());
  }
  int Bind_Vocab(int client, int flags, const char* name, const char* entity,
                 const char* lm) override {
    Note("bind " + std::to_string(client) + " " + std::to_string(flags) + " " + Str(name) + " " +
         Str(entity) + " " + Str(lm));
    return rc;
  }
  int Discard_Vocab(int client, const char* name) override {
    Note("discard " + std::to_string(client) + " " + Str(name));
    return rc;
  }
  // Succeeds whatever rc is set to, so a test that makes another call fail does not make the drop
  // fail too.
  int Drop_Vocab(int number) override {
    Note("drop " + std::to_string(number));
    return 0;
  }
  int Vocab_Is_Permanent(int client, const char* name) override {
    Note("permanent? " + std::to_string(client) + " " + Str(name));
    return permanent;
  }
  int Enable_Vocab(int client, const char* name) override {
    Note("enable " + std::to_string(client) + " " + Str(name));
    return rc;
  }
  int Disable_Vocab(int client, const char* name) override {
    Note("disable " + std::to_string(client) + " " + Str(name));
    return rc;
  }
  // The names of word_vocabs whose key is the word's spelling.
  int Query_Word(int client, _TQ_WORD* word, int* count, const char*** names) override {
    Note("query word " + std::to_string(client) + " " + Str(word->spelling));
    // The array handed out belongs to this object and lasts only until the next Query_Word. The
    // names themselves point into word_vocabs.
    held_.clear();
    for (const auto& [spelling, vocab] : word_vocabs)
      if (spelling == Str(word->spelling)) held_.push_back(vocab.c_str());
    *count = static_cast<int>(held_.size());
    *names = held_.data();
    return 0;
  }
  int Query_Vocabs(int client, int* count, const char*** names) override {
    Note("query vocabs " + std::to_string(client));
    return List(count, names);
  }
  int Query_Enabled_Vocabs(int client, int* count, const char*** names) override {
    Note("query enabled " + std::to_string(client));
    return List(count, names);
  }
  int Query_Added_Words(int client, const char* name, int* count, _TQ_WORD* words, int skip,
                        int max) override {
    Note("added words " + std::to_string(client) + " " + Str(name) + " " + std::to_string(skip) +
         " " + std::to_string(max));
    // Claims as many as the test says, filling at most max records.
    for (int i = 0; i < added_words && i < max; ++i) {
      // The record is emptied first so that nothing the caller left in it can pass for a result.
      // With added_words 5 and max 3, three records are filled and the count still says 5. The
      // skip value is only noted.
      words[i] = _TQ_WORD{};
      words[i].spelling = "w";
    }
    *count = added_words;
    return rc;
  }

  bool Called(const std::string& call) const {
    for (const std::string& c : calls)
      if (c == call) return true;
    return false;
  }
  void Note(std::string call) { calls.push_back(std::move(call)); }

  // Shared by the define, add, remove, bind, discard, enable and disable calls and by
  // Query_Added_Words. The other queries, Set_Vocabs and Drop_Vocab do not look at it.
  int rc = 0;
  int permanent = 0;
  int vocab_number = -1;
  short grammar_kind = 0;
  std::string path;
  std::vector<std::string> failed;         // spellings of the words that failed
  std::vector<std::string> refused_names;  // Set_Vocabs' failed or unchanged names
  std::vector<std::pair<std::string, std::string>> word_vocabs;  // spelling, vocabulary
  std::vector<std::string> listed;                               // Query_Vocabs' names
  int added_words = 0;
  // Run by Add_To_Vocab and Remove_From_Vocab only; left empty, it is skipped.
  std::function<void()> during_change;
  std::vector<std::string> calls;

 private:
  static std::string Spellings(int n, const _TQ_VOCWORD* words) {
    std::string s;
    for (int i = 0; i < n; ++i) s += " " + Str(words[i].spelling);
    return s;
  }
  // Builds one record per failed word, numbered from 1, with a length that counts the closing
  // null: "abc" as the first word gives 1, 4, "abc". The spellings point into failed, so it must
  // not change while they are in use. With no failed words the count is 0, the records are null
  // and the shared buffer is left alone.
  void Lend(int* count, _TQ_VOCWORD** records) {
    *count = static_cast<int>(failed.size());
    *records = nullptr;
    if (failed.empty()) return;
    *records = tq_new<_TQ_VOCWORD>(*count);
    for (int i = 0; i < *count; ++i)
      (*records)[i] = {static_cast<uint32_t>(i + 1), static_cast<int16_t>(failed[i].size() + 1),
                       failed[i].c_str()};
  }
  // Allocates a new array on each call and never frees it here, unlike the one Query_Word lends.
  // The names point into listed, and the one extra slot is neither filled nor counted.
  int List(int* count, const char*** names) {
    *count = static_cast<int>(listed.size());
    *names = new const char*[listed.size() + 1];
    for (std::size_t i = 0; i < listed.size(); ++i) (*names)[i] = listed[i].c_str();
    return 0;
  }
  std::vector<const char*> held_;
};

// Does for the vocabulary service what InstalledBackEnd does for the back end, under the same
// rules of lifetime and nesting.
class InstalledVocabService {
 public:
  explicit InstalledVocabService(VocabService* s) : previous_(InstallVocabService(s)) {}
  ~InstalledVocabService() { InstallVocabService(previous_); }
  InstalledVocabService(const InstalledVocabService&) = delete;
  InstalledVocabService& operator=(const InstalledVocabService&) = delete;

 private:
  VocabService* previous_;
};

using PoolScope = handler_test::PoolScope;

// A world for the recognizer: the handler world's tree with language en_US
// (code page 1252), tasks "dict" (continuous) and "default_task", user
// "alice" (defaults: enrollment "ea", task "dict", topics "legal") with
// enrollment "ea", user "bob" with enrollment "eb" and no defaults; the run
// directory is the working directory; every back end is a fake.
class RecoWorld {
 public:
  // The tree in w must exist before cwd can enter its run directory, which holds because w is
  // declared first.
  RecoWorld() : cwd(w.tree.run_dir()) {
    env.Set("SPCH_BIN", w.tree.base() + "/bin");
    sysvend();
    w.tree.AddLanguage("en_US", "English", "1252");
    w.tree.AddTask("en_US", "dict",
                   {{"Info", "Language", "en_US"},
                    {"Info", "Alphabet", "ph"},
                    {"Attributes", "Continuous", "yes"}});
    // Leaves out the Continuous attribute that "dict" has, which gives tests a task of each sort.
    w.tree.AddTask("en_US", "default_task", {{"Info", "Language", "en_US"}});
    w.tree.AddUser("alice", "Alice", "",
                   {{"Defaults", "Default_Enrollid", "ea"},
                    {"Defaults", "Default_Taskid", "dict"},
                    {"Defaults", "Default_Topics", "legal"}});
    fixtures::AddEnrollment(w.tree, "alice", "ea", {{"", "Language", "en_US"}});
    w.tree.AddUser("bob", "Bob", "");
    fixtures::AddEnrollment(w.tree, "bob", "eb", {{"", "Language", "en_US"}});
  }
  // This body runs before any member is destroyed, so the fakes and the tree are still in place
  // here.
  ~RecoWorld() {
    userdata::SetRetryPause(saved_pause);
    sysvend();
  }
  RecoWorld(const RecoWorld&) = delete;
  RecoWorld& operator=(const RecoWorld&) = delete;

  std::string LockFile(const std::string& user) const {
    return w.tree.user_dir(user) + "/lockuser";
  }
  // True for directories as well as files; a stat that fails for whatever reason counts as absent.
  static bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }

  // Members are destroyed from the last to the first, so their order matters. The pool goes first
  // and destroys its sessions while the fakes are still installed; each installer goes before its
  // fake; and the working directory is left before the tree is removed. The pool inside w goes too
  // late for this, which is why there is a second one below.
  handler_test::World w;
  fixtures::ScopedEnv env;
  fixtures::ScopedCwd cwd;
  FakeBackEnd back;
  InstalledBackEnd installed_back{&back};
  FakeVocabService vocab;
  InstalledVocabService installed_vocab{&vocab};
  // Opens of a missing enrollment file are retried; the tests do not wait.
  userdata::RetryPauseFn saved_pause = userdata::SetRetryPause([](unsigned) {});
  PoolScope pool;
};

// Engine states sent, in order.
class StateRecorder final : public NotifySide {
 public:
  // Installs itself while previous_ is being set up. The states list is declared before previous_,
  // so it already exists by the time a notification can arrive.
  StateRecorder() : previous_(InstallNotifySide(this)) {}
  ~StateRecorder() override { InstallNotifySide(previous_); }
  StateRecorder(const StateRecorder&) = delete;
  StateRecorder& operator=(const StateRecorder&) = delete;
  // Only the state is kept; the other two arguments are dropped, so a test cannot tell from the
  // list whom a state was meant for. Repeated states are all recorded.
  void Notify_Engine_State(int, uint32_t state, uint32_t) override { states.push_back(state); }
  void Notify_Mic_State(int, int) override {}
  void Remove_Client_From_Notify(int) override {}
  std::vector<uint32_t> states;

 private:
  NotifySide* previous_;
};

}  // namespace reco_test

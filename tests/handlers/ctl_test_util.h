/*
 * Handlers under test reach their back end through one installed pointer, and this code swaps in a
 * fake that logs each call as a line of text and answers from fields the test fills beforehand.
 * CtlWorld ties the pieces together: it takes the user lock, installs the fake, resets the
 * decoding flags and undoes this when it is destroyed. A test typically builds the world, sets the
 * fake's answers, calls Attach, runs a handler, then compares the log and the record state.
 * Because the back end and the decoding flags are process-wide, scopes that replace them must
 * nest.
 */
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "foundation/str_list.h"
#include "handlers/wsc_ctl.h"
#include "handlers/wsc_ctl_back_end.h"
#include "protocol/word_records.h"
#include "reco_test_util.h"
#include "server/notify_side.h"
#include "server/clients.h"
#include "server/server_records.h"
#include "server/wsi_direct.h"
#include "userdata/locks.h"

// Helpers of the recognition-control and correction handler tests: a
// recording fake of the decoder, pronunciation, cache and spelling sides,
// a recorder of engine states, and a recognizer world whose user lock is
// held.
namespace ctl_test {

// Building a std::string from a null pointer is undefined, so null gets a visible marker that log
// lines can show.
inline std::string S(const char* s) { return s ? s : "<null>"; }

class FakeCtl final : public CtlBackEnd, public handler_test::CallLog {
 public:
  void Recognize_Word(const char* id) override { Note("next " + S(id)); }
  // Application ids are logged in decimal, so kApp (0x71) appears as "halt 113". The call is noted
  // before the hook runs, which keeps it ahead of anything the hook itself logs.
  void Halt_Recognizer(int appid) override {
    Note("halt " + std::to_string(appid));
    if (during_halt) during_halt();
  }
  void Event_Notify(const char* id, int event_id, int utterance, int frame,
                    uint32_t flags) override {
    // The longest text is "0x" plus eight digits and the NUL, 11 bytes, so a 32-bit value cannot
    // be cut off.
    char f[16];
    std::snprintf(f, sizeof f, "0x%x", flags);
    Note("event " + S(id) + " " + std::to_string(event_id) + " " + std::to_string(utterance) + " " +
         std::to_string(frame) + " " + f);
  }
  // The index list has one entry more than there are phrases: {0, 2, 5} reports two phrases. An
  // empty list reports none and a null pointer.
  int Query_Alternates(int ntags, const int32_t* tags, int* nphrases, const int32_t** indices,
                       int* count, const _TQ_WORD** words) override {
    std::string call = "alternates";
    for (int i = 0; i < ntags; ++i) call += " " + std::to_string(tags[i]);
    Note(call);
    *nphrases = static_cast<int>(alt_indices.empty() ? 0 : alt_indices.size() - 1);
    *indices = alt_indices.empty() ? nullptr : alt_indices.data();
    Words(alt_words, count, words);
    return alt_rc;
  }
  // The frame and annotation arrays carry no length of their own here, so a test fills them to
  // match phrase_words; an empty one is passed as null.
  int Query_Phrase_Alternatives(int* count, const _TQ_WORD** words, uint32_t* flags,
                                const char** vocab, const uint32_t** end_frames,
                                const uint32_t** begin_frames, const int32_t** annotations,
                                int16_t* score) override {
    Note("phrase alternatives");
    Words(phrase_words, count, words);
    *flags = phrase_flags;
    *vocab = phrase_vocab.c_str();
    *end_frames = ends.empty() ? nullptr : ends.data();
    *begin_frames = begins.empty() ? nullptr : begins.data();
    *annotations = notes.empty() ? nullptr : notes.data();
    *score = phrase_score;
    return phrase_rc;
  }
  int Spelling_Known(const char* spelling, int appid) override {
    Note("known? " + S(spelling) + " " + std::to_string(appid));
    return known ? 0 : 81;
  }
  // A call for application 0x71 with tags 4 and 5, mode 1, must_be_known 0 and one word without a
  // pronunciation logs "correct 113 tags 4 5 mode 1 known 0 [cab|<null>]".
  int Correct_Word(int appid, int ntags, const int32_t* tags, int mode, int must_be_known, int n,
                   const char* const* spellings, const char* const* prons,
                   int* cache_updated) override {
    std::string call = "correct " + std::to_string(appid) + " tags";
    for (int i = 0; i < ntags; ++i) call += " " + std::to_string(tags[i]);
    call += " mode " + std::to_string(mode) + " known " + std::to_string(must_be_known);
    for (int i = 0; i < n; ++i) call += " [" + S(spellings[i]) + "|" + S(prons[i]) + "]";
    Note(call);
    // The hook runs before the results are read, so it can still change cache and correct_rc for
    // this same call.
    if (during_change) during_change();
    *cache_updated = cache;
    return correct_rc;
  }
  int Update_Cache(int appid, uint32_t flags, int document, int count,
                   const _TQ_WORD* words) override {
    std::string call = "cache " + std::to_string(appid) + " " + std::to_string(flags) + " " +
                       std::to_string(document);
    for (int i = 0; i < count; ++i) call += " " + S(words[i].spelling);
    Note(call);
    if (during_change) during_change();
    return cache_rc;
  }
  bool Text_Word(const char* spelling) override {
    Note("text word? " + S(spelling));
    for (const std::string& w : text_words)
      if (w == S(spelling)) return true;
    return false;
  }
  // The pointers added to out belong to text_words and last only while that vector is unchanged.
  // An empty prefix matches every word.
  void Text_Completions(const char* prefix, std::vector<const char*>* out) override {
    Note("text completions " + S(prefix));
    for (const std::string& w : text_words)
      if (w.rfind(S(prefix), 0) == 0) out->push_back(w.c_str());
  }
  bool Tree_Match(const char* spelling) override {
    Note("tree match? " + S(spelling));
    for (const std::string& w : tree_words)
      if (w == S(spelling)) return true;
    return false;
  }
  // Adds the tree's words with the prefix that are not known, in its
  // order, the first always and the rest while below limit.
  void Tree_Complete(const char* prefix, int limit, const std::vector<const char*>& known,
                     StrLst* out) override {
    std::string call = "tree complete " + S(prefix) + " " + std::to_string(limit);
    for (const char* k : known) call += " " + S(k);
    Note(call);
    // The count starts with the known words, so they use up the limit. With two known and limit 3,
    // one new word brings it to 3 and the next match stops the loop; with limit 2, one word is
    // still added.
    int count = static_cast<int>(known.size());
    bool first = true;
    for (const std::string& w : tree_words) {
      if (w.rfind(S(prefix), 0) != 0) continue;
      bool listed = false;
      for (const char* k : known) listed = listed || w == S(k);
      if (listed) continue;
      if (!first && count >= limit) break;
      first = false;
      out->Add(w.c_str());
      ++count;
    }
  }

  std::function<void()> during_halt;
  // Shared by Correct_Word and Update_Cache.
  std::function<void()> during_change;
  // Alternates.
  int alt_rc = 0;
  std::vector<std::string> alt_words;
  std::vector<int32_t> alt_indices;
  // Phrase alternatives.
  int phrase_rc = 0;
  uint32_t phrase_flags = 0;
  std::string phrase_vocab = "text";
  std::vector<std::string> phrase_words;
  std::vector<uint32_t> begins;
  std::vector<uint32_t> ends;
  std::vector<int32_t> notes;
  int16_t phrase_score = 0;
  // Corrections.
  bool known = true;
  int correct_rc = 0;
  int cache = 0;
  int cache_rc = 0;
  // Spellings.
  std::vector<std::string> text_words;
  std::vector<std::string> tree_words;

 private:
  // Both queries fill the same records_, so a second query invalidates the words handed out by the
  // first.
  void Words(const std::vector<std::string>& from, int* count, const _TQ_WORD** words) {
    records_.clear();
    // Iterating by reference matters: each record keeps a pointer into the string, which a loop
    // copy would leave dangling.
    for (const std::string& w : from) {
      _TQ_WORD r{};
      r.tag = static_cast<uint32_t>(records_.size() + 1);
      r.spelling = w.c_str();
      // Lengths include the NUL, so "cab" gives 4, just as "text" gives 5 below.
      r.spelling_len = static_cast<int16_t>(w.size() + 1);
      r.vocab = "text";
      r.vocab_len = 5;
      records_.push_back(r);
    }
    *count = static_cast<int>(records_.size());
    *words = records_.empty() ? nullptr : records_.data();
  }
  std::vector<_TQ_WORD> records_;
};

// Puts a back end in place for a scope and restores the previous one, without owning either.
class InstalledCtl {
 public:
  explicit InstalledCtl(CtlBackEnd* b) : previous_(InstallCtlBackEnd(b)) {}
  ~InstalledCtl() { InstallCtlBackEnd(previous_); }
  InstalledCtl(const InstalledCtl&) = delete;
  InstalledCtl& operator=(const InstalledCtl&) = delete;

 private:
  CtlBackEnd* previous_;
};

using reco_test::StateRecorder;

// The decoding flags shared with the result side, restored afterwards.
class SavedDecodeState {
 public:
  // The old flags are copied in the initializer, before the body overwrites them with defaults.
  SavedDecodeState() : saved_(wsi_decode) { wsi_decode = WsiDecodeState{}; }
  ~SavedDecodeState() { wsi_decode = saved_; }
  SavedDecodeState(const SavedDecodeState&) = delete;
  SavedDecodeState& operator=(const SavedDecodeState&) = delete;

 private:
  WsiDecodeState saved_;
};

// A recognizer world (user alice, her user lock held) with the fakes
// installed. Attach makes the client the sender.
struct CtlWorld {
  static constexpr int kApp = 0x71;
  static constexpr int kOther = 0x72;

  CtlWorld() {
    user_dir = world.w.tree.user_dir("alice");
    // When the lock cannot be taken, locked stays false, and both Attach and the destructor then
    // leave the lock alone.
    locked = LockUserid(user_dir.c_str(), &lock_time, 0) == 0;
    world.w.clients.session.setUserId("alice");
  }
  ~CtlWorld() {
    if (locked) UnlockUserid(user_dir.c_str(), lock_time);
  }
  CtlWorld(const CtlWorld&) = delete;
  CtlWorld& operator=(const CtlWorld&) = delete;

  // A client of state; with focus it owns the speech focus. The user lock
  // is the client's own.
  int Attach(int appid, int32_t state, bool focus) {
    const int n = world.w.Attach(appid, state);
    if (locked) Keep_Client_Lock(&world.w.Record(n), user_dir.c_str(), lock_time);
    world.w.Send(n);
    // Without focus the header is left as it was, so a client attached earlier keeps the focus.
    if (focus) {
      wsi_clients.header.focus_owner = appid;
      wsi_clients.header.focus_handle = world.w.Record(n).handle;
    }
    return n;
  }
  bool SessionLocked() const { return reco_test::RecoWorld::Exists(user_dir + "/locksess"); }

  reco_test::RecoWorld world;
  std::string user_dir;
  LockTime lock_time;
  bool locked = false;
  FakeCtl ctl;
  // Must be declared after ctl: members are destroyed in reverse order, so the previous back end
  // returns before the fake goes away.
  InstalledCtl installed{&ctl};
  StateRecorder notify;
  SavedDecodeState decode;
};

}  // namespace ctl_test

#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "server/search_hooks.h"
#include "server/session.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

// Vocabularies with tables set directly, a scripted client table and a
// clean global vocabulary table for each test.
namespace dc_vocab_fixture {

// One lexeme: word, stored baseform id (-1 none), flags.
struct Lex {
  int word;
  int32_t bsf;
  int32_t flags = 0;
};

class TestVocab : public DC_Vocab {
 public:
  // spellings: words 1..n after "???"; each word gets one lexeme with
  // baseform id = its word number.
  TestVocab(const char* name, int type, const std::vector<std::string>& spellings = {"a"})
      : DC_Vocab(name, type) {
    if (spellings_ != nullptr) {
      spellings_->Initialize(static_cast<int>(spellings.size()) + 1, 256, kWlAppendable | kWlSorted);
      Word_ListIterator it;
      spellings_->Add(it, "???");
      for (const std::string& s : spellings) spellings_->Add(it, s.c_str());
    }
    std::vector<Lex> lex;
    for (int w = 1; w <= static_cast<int>(spellings.size()); ++w) lex.push_back({w, w});
    SetLexemes(lex);
  }

  // Lexeme 0 (word 0, no baseform, flags0) followed by lex.
  void SetLexemes(const std::vector<Lex>& lex, int32_t flags0 = 0) {
    own_words_.assign(1, 0);
    own_baseforms_.assign(1, -1);
    own_flags_.assign(1, flags0);
    baseform_count_ = 0;
    int last = 0;
    for (const Lex& l : lex) {
      own_words_.push_back(l.word);
      own_baseforms_.push_back(l.bsf);
      own_flags_.push_back(l.flags);
      if (l.bsf >= 0) ++baseform_count_;
      last = l.word;
    }
    words_ = own_words_.data();
    baseforms_ = own_baseforms_.data();
    flags_ = own_flags_.data();
    lexeme_count_ = lexeme_capacity_ = flag_count_ = static_cast<int32_t>(own_words_.size());
    word_count_ = last + 1;
  }
  void SetFlagCount(int n) { flag_count_ = n; }
  void SetPoolBits(int bits) { pool_bits_ = bits; }
  void SetPoolSet(int set) { pool_set_ = set; }
  void SetEnabled(int state) { enabled_ = state; }
  // External words (their word numbers) with their slots unbound; with
  // defaults, the default slot of each.
  void SetExternals(const std::vector<int>& words, const std::vector<int>& defaults = {}) {
    const int n = static_cast<int>(words.size());
    extern_words_.assign(1, n);
    extern_slots_.assign(1, n);
    for (int w : words) {
      extern_words_.push_back(w);
      extern_slots_.push_back(-1);
    }
    default_slots_.clear();
    if (!defaults.empty()) {
      default_slots_.assign(1, n);
      default_slots_.insert(default_slots_.end(), defaults.begin(), defaults.end());
    }
  }
  void SetWordMap(const std::vector<int32_t>& map) {
    own_word_map_ = map;
    word_map_ = own_word_map_.data();
  }
  void SetPersonalWords(DC_Vocab* v) { personal_words_ = v; }
  void SetTree(FM_Item* tree) { fm_tree_ = tree; }
  void SetStateZeroTree(FM_Item* tree) { state_zero_tree_ = tree; }
  int OwnerClient() const { return owner_; }
};

// A client table: clients in walk order with their focus position and
// activity, and a record of what the table was told.
class FakeDecoder : public SearchDecoder {
 public:
  struct Client {
    int handle;
    int above;   // 1 strictly above the focus level, 0 at it
    int active;  // ClientIsActive's answer
  };

  FakeDecoder() : previous_(InstallSearchDecoder(this)) {}
  ~FakeDecoder() override { InstallSearchDecoder(previous_); }
  FakeDecoder(const FakeDecoder&) = delete;
  FakeDecoder& operator=(const FakeDecoder&) = delete;

  void dc_timechrg(int, int) override {}
  void dc_iter(int vocabulary) override { flushed.push_back(vocabulary); }
  int ClientsIterate() override {
    at_ = 0;
    return static_cast<int>(clients.size());
  }
  int ClientsNext(int* aboveFocus) override {
    if (at_ >= clients.size()) {
      if (aboveFocus) *aboveFocus = 0;
      return 0;
    }
    const Client& c = clients[at_++];
    if (aboveFocus) *aboveFocus = c.above;
    return c.handle;
  }
  int ClientIsActive(int client) override {
    for (const Client& c : clients)
      if (c.handle == client) return c.active;
    return 0;
  }
  void UpdateGlobals(int client, int state) override { globals.emplace_back(client, state); }
  void SetVocState(int vocabulary, int state) override { saved.emplace_back(vocabulary, state); }

  std::vector<Client> clients;
  std::vector<int> flushed;
  std::vector<std::pair<int, int>> globals;
  std::vector<std::pair<int, int>> saved;

 private:
  SearchDecoder* previous_;
  std::size_t at_ = 0;
};

// Empties the global table before and after a test and makes a session
// current meanwhile.
class TableScope {
 public:
  TableScope() : previous_(setSessionState(&session)) { Vocab_List.Cleanup(); }
  ~TableScope() {
    Vocab_List.Cleanup();
    setSessionState(previous_);
  }
  TableScope(const TableScope&) = delete;
  TableScope& operator=(const TableScope&) = delete;

  // Makes and adds a vocabulary; its number.
  TestVocab* Add(const char* name, int type, int owner, const std::vector<std::string>& spellings = {"a"}) {
    auto* v = new TestVocab(name, type, spellings);
    if (Vocab_List.Add(v, owner) < 0) {
      delete v;
      return nullptr;
    }
    return v;
  }

  Session session;

 private:
  Session* previous_;
};

}  // namespace dc_vocab_fixture

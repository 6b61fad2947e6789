#pragma once

#include "foundation/morvind.h"
#include "lm/lm_vocabulary.h"
#include "match/match_vocabularies.h"

class DC_Vocab;

// Every recognition vocabulary of the engine, for all clients and sessions,
// by number (0 .. 499). Owns its vocabularies. A client sees those it owns
// and the permanent ones.
class DC_Vocab_List : public Morvind, public LmVocabularies {
 public:
  static constexpr int kCapacity = 500;
  // Enabled's flag for a grammar without mumble.
  static constexpr int kNoMumble = 0x8000;

  DC_Vocab_List();
  ~DC_Vocab_List() override;
  DC_Vocab_List(const DC_Vocab_List&) = delete;
  DC_Vocab_List& operator=(const DC_Vocab_List&) = delete;

  // The number given, or -1 when every slot is taken (the caller keeps v).
  int Add(DC_Vocab* v, int owner);
  void Drop(int number);
  void Move(int to, int from);
  DC_Vocab* Find(const char* name, int client, int again);
  int FindWord(const char* name, int client, const char* spelling, DC_Vocab*& v);
  int SetState(const char* name, int client, short weight);
  // The vocabularies taking part in the next search, and the flags of
  // their kinds; with count null only the prototype set is chosen.
  int Enabled(int* count, int* numbers);
  DC_Vocab* Get(int number) const;
  int Iterate();
  int Next(int client);
  const char* GetSpelling(int number, int word);
  void Cleanup();

  int Count() const { return count_; }
  int EnableStamp() const { return enable_stamp_; }
  // The prototype set Enabled chose, -1 none.
  int ChosenPrototypes() const { return prototypes_; }

  // LmVocabularies.
  LmVocabulary* ByNumber(int number) override;
  int FindWord(int number, const char* spelling) override;
  int FindNamedWord(const char* name, int client, const char* spelling, int& number) override;
  // The fast match's view of the table.
  MatchVocabularies& MatchView();

 private:
  // Answers the fast match for the table.
  class MatchSide final : public MatchVocabularies {
   public:
    explicit MatchSide(DC_Vocab_List& list) : list_(list) {}
    Entry Get(int vocabulary) const override;
    const char* Spelling(int vocabulary, int word) const override;

   private:
    DC_Vocab_List& list_;
  };

  DC_Vocab* slots_[kCapacity] = {};
  int capacity_ = kCapacity;
  int count_ = 0;
  int cursor_ = -1;
  int enable_stamp_ = 0;
  int prototypes_ = -1;
  MatchSide match_side_{*this};
  // What this table replaced in the language models' and the fast match's
  // seams when it was made.
  LmVocabularies* replaced_lm_ = nullptr;
  MatchVocabularies* replaced_match_ = nullptr;
};

// The engine's one vocabulary table. It installs itself as the language
// models' and the fast match's vocabulary table; it is constructed after
// the language-model front door, so it is destroyed before it.
extern DC_Vocab_List Vocab_List;

/*
 * Keeps the engine's vocabularies in numbered slots and answers lookups by number, name and word
 * for clients, the language models and the fast match. Add takes ownership, and Drop, Cleanup or
 * the destructor deletes. Find and Next share one cursor, so a search by name disturbs a running
 * iteration and the other way round. SetState hands out rising enable stamps, which tell which
 * vocabulary was enabled last.
 */
#include "vocab/dc_vocab_list.h"

#include <cstring>

#include "foundation/log_report.h"
#include "server/search_hooks.h"
#include "server/session.h"
#include "vocab/dc_vocab.h"
#include "vocab/topic_class.h"

// Built after the language-model front door, so destroyed before it: the
// vocabularies drop their mixtures on the way out.
DC_Vocab_List Vocab_List __attribute__((init_priority(1100)));

namespace {

// A client sees the vocabularies its owner family belongs to and the
// permanent ones.
bool Visible(const DC_Vocab& v, int client) {
  return v.Type(DC_Vocab::kPermanent) != 0 || v.Owner() == client;
}

}  // namespace

DC_Vocab_List::DC_Vocab_List()
    : replaced_lm_(InstallLmVocabularies(this)), replaced_match_(InstallMatchVocabularies(&match_side_)) {
  Session::setVocabList(this);
}

DC_Vocab_List::~DC_Vocab_List() {
  // Runs while the table is still installed, so vocabularies being deleted can still reach it.
  Cleanup();
  // The table made before this one (the engine's, under a test's) answers
  // again.
  LmVocabularies* lm = InstallLmVocabularies(replaced_lm_);
  // If another table had been installed since, it is put back, so only this table's own
  // installation is undone.
  if (lm != static_cast<LmVocabularies*>(this)) InstallLmVocabularies(lm);
  MatchVocabularies* match = InstallMatchVocabularies(replaced_match_);
  if (match != &match_side_) InstallMatchVocabularies(match);
  if (Session::getVocabList() == this) Session::setVocabList(nullptr);
}

// Uses the lowest free slot, so numbers of dropped vocabularies are given out again.
int DC_Vocab_List::Add(DC_Vocab* v, int owner) {
  for (int i = 0; i < capacity_; ++i) {
    if (slots_[i] != nullptr) continue;
    slots_[i] = v;
    ++count_;
    v->SetNumber(i);
    v->SetOwnerClient(owner);
    return i;
  }
  LogMessage(KDZAE0185W, "DC_Vocab_List::Add", "More than %d vocabularies defined.", capacity_);
  return -1;
}

void DC_Vocab_List::Drop(int number) {
  DC_Vocab* v = Get(number);
  if (v == nullptr) return;
  SearchDecoder& decoder = ActiveSearchDecoder();
  // The decoder must hear of the change while the vocabulary still exists; its slot is emptied
  // before the delete so that no lookup finds it half destroyed.
  if (v->Type(DC_Vocab::kGlobal) && v->Is_Enabled()) decoder.UpdateGlobals(v->Owner(), 0);
  decoder.dc_iter(number);
  slots_[number] = nullptr;
  --count_;
  delete v;
  if (Session* s = sessionState(); s != nullptr && s->getattn_vocab() == number) s->setattn_vocab(-1);
}

void DC_Vocab_List::Move(int to, int from) {
  if (Get(from) == nullptr) {
    LogMessage(KDZAE0186W, "DC_Vocab_List::Move", "Failed to access vocabulary %d.", from);
    return;
  }
  if (to < 0 || to >= capacity_) {
    LogMessage(KDZAE0187W, "DC_Vocab_List::Move", "Invalid destination vocabulary number %d.", to);
    return;
  }
  // Must precede the occupancy test, because the slot holds this very vocabulary.
  if (to == from) return;
  if (slots_[to] != nullptr) {
    LogMessage(KDZAE0188W, "DC_Vocab_List::Move", "Invalid destination vocabulary %d.", to);
    return;
  }
  slots_[to] = slots_[from];
  slots_[from] = nullptr;
}

// With again set, the search resumes after the last match. Several vocabularies may share a name;
// null or empty names match nothing.
DC_Vocab* DC_Vocab_List::Find(const char* name, int client, int again) {
  if (name == nullptr || *name == '\0') return nullptr;
  for (int i = again ? cursor_ + 1 : 0; i < capacity_; ++i) {
    DC_Vocab* v = slots_[i];
    if (v != nullptr && Visible(*v, client) && std::strcmp(v->Get_Id(), name) == 0) {
      cursor_ = i;
      return v;
    }
  }
  return nullptr;
}

// Returns the word from the first vocabulary of that name that has a baseform for it. Otherwise
// returns 0 with v set to the first of that name, or null if there is none.
int DC_Vocab_List::FindWord(const char* name, int client, const char* spelling, DC_Vocab*& v) {
  DC_Vocab* first = nullptr;
  for (DC_Vocab* c = Find(name, client, 0); c != nullptr; c = Find(name, client, 1)) {
    if (first == nullptr) first = c;
    if (spelling == nullptr || c->Spellings() == nullptr) continue;
    const int word = c->Wordnum(spelling);
    if (word > 0 && c->In_Vocab(word)) {
      v = c;
      return word;
    }
  }
  v = first;
  return 0;
}

int DC_Vocab_List::SetState(const char* name, int client, short weight) {
  DC_Vocab* v = Find(name, client, 0);
  if (v == nullptr) return -1;
  // Enabling A and then B from a fresh table gives stamps 1 and 2. Enabling again also takes a new
  // stamp, which makes that vocabulary the latest.
  const int state = weight == 0 ? 0 : ++enable_stamp_;
  SearchDecoder& decoder = ActiveSearchDecoder();
  // The decoder is told only when a global vocabulary goes on or off, not when its stamp merely
  // changes.
  if (v->Type(DC_Vocab::kGlobal) && (v->Is_Enabled() != 0) != (state != 0))
    decoder.UpdateGlobals(client, state);
  // For a permanent vocabulary the state is kept per client if the client is active, else given to
  // the decoder. A weight of 50 still enables it but returns 1, while 100 returns 0.
  if (v->Type(DC_Vocab::kPermanent)) {
    if (decoder.ClientIsActive(client) > 0)
      v->SetState(state, client, 0);
    else
      decoder.SetVocState(v->Number(), state);
    // A permanent vocabulary takes no weight of its own.
    return weight > 0 && weight != 100 ? 1 : 0;
  }
  v->SetState(state, 0, weight);
  return 0;
}

DC_Vocab* DC_Vocab_List::Get(int number) const {
  return number >= 0 && number < capacity_ ? slots_[number] : nullptr;
}

int DC_Vocab_List::Iterate() {
  cursor_ = -1;
  return count_;
}

// Client 0 sees every vocabulary. The cursor is an index, so dropping the current vocabulary does
// not upset the walk.
int DC_Vocab_List::Next(int client) {
  for (int i = cursor_ + 1; i < capacity_; ++i) {
    const DC_Vocab* v = slots_[i];
    if (v != nullptr && (client == 0 || Visible(*v, client))) {
      cursor_ = i;
      return i;
    }
  }
  // Parks the cursor at the end, so further calls return -1 until Iterate resets it.
  cursor_ = capacity_;
  return -1;
}

const char* DC_Vocab_List::GetSpelling(int number, int word) {
  DC_Vocab* v = Get(number);
  return v != nullptr ? v->Spelling(word) : "<undefined>";
}

void DC_Vocab_List::Cleanup() {
  for (int i = 0; i < capacity_; ++i) {
    DC_Vocab* v = slots_[i];
    // Emptied before the delete, so a lookup made during destruction finds nothing here.
    slots_[i] = nullptr;
    delete v;
  }
  count_ = 0;
  enable_stamp_ = 0;
  // The topic vocabularies are gone: the next topics set-up starts afresh
  // and reads the user's history again.
  if (Session* session = sessionState())
    if (TopicClass* topics = session->getTopicClass()) topics->Clear();
}

LmVocabulary* DC_Vocab_List::ByNumber(int number) {
  DC_Vocab* v = Get(number);
  return v != nullptr ? &v->LmView() : nullptr;
}

// Unlike the search by name, this asks for no baseform, so a word that is merely spelled in the
// vocabulary is found too.
int DC_Vocab_List::FindWord(int number, const char* spelling) {
  DC_Vocab* v = Get(number);
  if (v == nullptr || spelling == nullptr || v->Spellings() == nullptr) return -1;
  const int word = v->Wordnum(spelling);
  return word >= 0 ? word : -1;
}

int DC_Vocab_List::FindNamedWord(const char* name, int client, const char* spelling,
                                 int& number) {
  DC_Vocab* v = nullptr;
  const int word = FindWord(name, client, spelling, v);
  // Tells two failures apart: word 0 with a valid number means the vocabulary lacks the word, and
  // -1 means no vocabulary has that name.
  number = v != nullptr ? v->Number() : -1;
  return word;
}

MatchVocabularies& DC_Vocab_List::MatchView() { return match_side_; }

MatchVocabularies::Entry DC_Vocab_List::MatchSide::Get(int vocabulary) const {
  Entry e;
  const DC_Vocab* v = list_.Get(vocabulary);
  // An unknown number yields the default entry.
  if (v == nullptr) return e;
  e.own = v->Tree();
  if (const DC_Vocab* p = v->PersonalWords(); p != nullptr) e.personal = p->Tree();
  e.state_zero = v->StateZeroTree();
  e.grammar = v->Type(DC_Vocab::kGrammar) != 0;
  return e;
}

const char* DC_Vocab_List::MatchSide::Spelling(int vocabulary, int word) const {
  DC_Vocab* v = list_.Get(vocabulary);
  return v != nullptr ? v->Spelling(word) : nullptr;
}

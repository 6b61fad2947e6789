/*
 * Keeps the process-wide tables and text pool that client messages are built in, supplies trace
 * names, and ranks alternate words. The table sets and the pool are function-local statics, built
 * on first use and shared from then on. BeginMessagePool has to come before a message's PoolText
 * calls, because it rewinds the pool their copies lie in. get_alt_words may run over several
 * stacks in turn, merging into altwds as long as the caller carries n along.
 */
#include "decoder/dc_deliver_tables.h"

#include "decoder/dc_search.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

DeliveryTables::DeliveryTables(bool with_path)
    : sels(0, kStep),
      vocabs(0, kStep),
      scores(0, kStep),
      indices(0, kStep),
      phrase_words(0, kStep),
      parses(0, kStep),
      phrase_spelling(kSpellingStart, kSpellingStart),
      spellings(0, kStep),
      has_path(with_path) {}

void DeliveryTables::Clear() {
  sels.clear();
  vocabs.clear();
  scores.clear();
  indices.clear();
  phrase_words.clear();
  parses.clear();
  phrase_spelling.clear();
  spellings.clear();
}

DeliveryTables& SearchDeliveryTables() {
  static DeliveryTables tables(true);
  return tables;
}

DeliveryTables& GrammarDeliveryTables() {
  static DeliveryTables tables(false);
  return tables;
}

SessionStringPool& MessagePool() {
  static SessionStringPool pool;
  return pool;
}

void BeginMessagePool() { MessagePool().Reset(); }

const char* PoolText(const char* text) {
  if (text == nullptr) return nullptr;
  return MessagePool().Store(text);
}

sel* altwds[kAltWords];

const char* HideModeName(int mode) {
  static const char* const kShow[] = {"always", "sometimes", "never"};
  return mode >= -1 && mode <= 1 ? kShow[mode + 1] : "?";
}

const char* VocTypeName(int type) {
  static const char* const kTypes[] = {"?0?", "Text", "Command", "?3?", "Grammar",
                                       "?5?", "?6?",  "?7?"};
  return type >= 0 && type < 8 ? kTypes[type] : "?";
}

namespace {

bool OutermostIsText(const sel* s) {
  while (s->owner != nullptr) s = s->owner;
  const DC_Vocab* v = Vocab_List.Get(s->voc);
  return v != nullptr && v->Type(DC_Vocab::kDictation) != 0;
}

bool SameWordOfVocab(const sel* a, const sel* b) { return a->word == b->word && a->voc == b->voc; }

}  // namespace

void get_alt_words(stack* from, stack* to, int& n, int textOnly) {
  if (to == nullptr) return;
  for (sel* s = to->sels; s != nullptr; s = s->next) {
    if (s->from == nullptr || s->from->stk != from) continue;
    if (s->word == 0 || (s->flags & kNotSpoken) != 0) continue;
    if (textOnly && !OutermostIsText(s)) continue;
    // Once 16 entries are held, the first candidate that does not beat the last of them ends the
    // scan of the whole stack.
    if (n == kAltWords && s->score <= altwds[kAltWords - 1]->score) break;
    int i = 0;
    bool held = false;
    // Entries scoring at least as high as s stay ahead of it, so a tie keeps the earlier one
    // first.
    for (; i < n && altwds[i]->score >= s->score; ++i) {
      if (SameWordOfVocab(altwds[i], s)) {
        held = true;
        break;
      }
    }
    if (held) continue;
    // Shift down from i; a lower-scored entry of the same word drops out.
    sel* carry = s;
    // With 90, 70 and 50 held and s an 80 for the same word as the 50, i is 1: 80 and 70 take the
    // last two places, the 50 is not carried on and n stays 3.
    for (int k = i; k < n && carry != nullptr; ++k) {
      sel* out = altwds[k];
      altwds[k] = carry;
      carry = SameWordOfVocab(out, s) ? nullptr : out;
    }
    if (carry != nullptr && n < kAltWords) altwds[n++] = carry;
  }
}

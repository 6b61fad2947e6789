/*
 * Flattens the remaining alternatives into the parallel arrays of a message. It pulls them one by
 * one through getAlt, which moves the shared cursor, and appends behind what the arrays already
 * hold, so several calls can fill one message.
 */
#include "decoder/dc_nbest.h"
#include "decoder/dc_nbest_paths.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_settings.h"
#include "protocol/word_records.h"
#include "server/search_records.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

void nbest::GatherAlternatives(int* nphrases, int* nwords, growable_array<const char*>& vocabs,
                               growable_array<int>& scores, growable_array<int>& indices,
                               growable_array<_TQ_EVENT_WORD>& words) {
  const DecoderSettings* d = CurrentDecoderSettings();
  const int rejection_type = d != nullptr ? d->rejection_type : 0;
  const int score_type = d != nullptr ? d->score_type : 0;
  // Mapped scores run from 1 to 99, so taking off 50 centres them around 0 as -49 to 49.
  const int bias = rejection_type == 0 && (score_type == 5 || score_type == 6) ? kBias : 0;

  int k = vocabs.size();
  int w = words.size();
  for (;;) {
    int n = 0;
    short s = 0;
    sel** alt = getAlt(n, s);
    // The threshold is compared with the phrase score before the bias comes off. The list falls in
    // phrase score, so nothing after the first rejected alternative could pass.
    if (alt == nullptr || (rejection_type > 0 && s < deco_parms.rejection_threshold)) {
      cursor = 0;
      break;
    }
    const char* phrase_vocab = "";
    for (int i = 0; i < n; ++i) {
      // The sels come last word first; for n = 3 the reads are alt[2], alt[1], alt[0].
      const sel* x = alt[n - 1 - i];
      // A word whose vocabulary has gone goes out without its texts.
      const DC_Vocab* v = Vocab_List.Get(x->voc);
      _TQ_EVENT_WORD ev{};
      ev.tag = static_cast<uint32_t>(i + 1);
      ev.flags = x->flags & 0xffffffu;
      ev.score = x->score - bias;
      ev.begin_time = x->from != nullptr ? static_cast<uint32_t>(nbest_paths::PredBoundary(x)) : 0;
      ev.end_time = static_cast<uint32_t>(x->time);
      ev.vocab = v != nullptr ? v->Get_Id() : "";
      ev.spelling = v != nullptr ? Vocab_List.GetSpelling(x->voc, x->word) : "";
      ev.annotation = v != nullptr && v->Type(DC_Vocab::kGrammar) != 0 ? static_cast<uint32_t>(x->arcinfo) : 0;
      ev.pronunciation = "";
      words.append(ev);
      if (i == 0) phrase_vocab = ev.vocab;
    }
    vocabs.append(phrase_vocab);
    scores.append(s - bias);
    // The end of this phrase is the start of the next: with 5 words held and 3 added, 8 is
    // appended.
    indices.append(w + n);
    ++k;
    w += n;
  }
  if (nphrases != nullptr) *nphrases = k;
  if (nwords != nullptr) *nwords = w;
}

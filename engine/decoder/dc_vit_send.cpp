/*
 * Turns the grammar decoder's phrases into one reply for the client that owns the vocabulary. The
 * shared delivery tables are emptied, then filled with phrase scores, words, parses and spellings
 * in that order, since parses and spellings are built from the finished word table. After the
 * reply has gone out the parses are freed and the client is stopped, also when there were no
 * phrases.
 */
#include <cmath>
#include <cstdio>

#include "decoder/dc_clients.h"
#include "decoder/dc_deliver_tables.h"
#include "decoder/dc_send.h"
#include "decoder/dc_send_internal.h"
#include "decoder/deco_parms.h"
#include "protocol/word_records.h"
#include "server/wsi_direct.h"
#include "vocab/dc_vocab.h"
#include "vocab/graph_grammars.h"

namespace {

// The grammar decoder's own last client.
int vit_last_client = 0;

// Drops the fraction towards zero: 2.7 becomes 2 and -2.7 becomes -2.
int32_t Truncated(float v) { return static_cast<int32_t>(std::trunc(v)); }

}  // namespace

void send_vit_msg(DC_Vocab* vocabulary, int nphrases, vitCoreResStruct* results, int* indices, float* scores,
                  char** names) {
  if (nphrases < 0) nphrases = 0;
  BeginMessagePool();
  DeliveryTables& t = GrammarDeliveryTables();
  t.vocabs.clear();
  t.scores.clear();
  t.phrase_words.clear();
  dc_send_detail::DeleteParses(t.parses);
  t.phrase_spelling.clear();
  t.spellings.clear();

  vit_last_client = vocabulary != nullptr ? vocabulary->Owner() : 0;
  char request_id[64];
  std::snprintf(request_id, sizeof request_id, "%s", Clients.SessId(vit_last_client));
  const char* vocab_name = vocabulary != nullptr ? vocabulary->Get_Id() : "";

  for (int k = 0; k < nphrases; ++k) {
    t.vocabs.append(names != nullptr && names[k] != nullptr ? names[k] : "");
    t.scores.append(scores != nullptr ? Truncated(scores[k]) : 0);
  }
  // The first phrase alone decides for the whole reply; a score equal to the threshold is
  // accepted, and no phrases counts as rejected.
  const int32_t flags = nphrases > 0 && t.scores[0] >= deco_parms.rejection_threshold
                            ? kPhraseComplete | kPhraseFirst | kPhraseStopsClient | kPhraseAccepted
                            : kPhraseRejectedAndStopped;

  int total = 0;
  // Phrase k owns the words from indices[k] up to but not including indices[k + 1], so indices
  // needs nphrases + 1 entries. They must start at 0, because the words are appended from position
  // 0 and later read back through the same indices.
  for (int k = 0; k < nphrases; ++k) {
    for (int i = indices[k]; i < indices[k + 1]; ++i) {
      const vitCoreResStruct& r = results[i];
      _TQ_EVENT_WORD e{};
      // The utterance sits above the low 16 bits and the running word number in them: utterance 3,
      // word 1 gives 0x00030001.
      e.tag = (static_cast<uint32_t>(deco_parms.utterance) << 16) | static_cast<uint32_t>(++deco_parms.vit_tag);
      e.score = Truncated(r.confidence);
      e.begin_time = static_cast<uint32_t>(r.start);
      e.end_time = static_cast<uint32_t>(r.end);
      e.vocab = vocab_name;
      const char* spelling = PoolText(r.spelling != nullptr ? r.spelling : "");
      e.spelling = spelling != nullptr ? spelling : "";
      e.pronunciation = "";
      t.phrase_words.append(e);
      ++total;
    }
  }

  for (int k = 0; k < nphrases; ++k) {
    char* parse = nullptr;
    // A phrase without words keeps a null parse, so the parse table still has one entry per
    // phrase.
    if (total >= 1 && indices[k] < indices[k + 1]) {
      int at = indices[k];
      parse = parsePhrase(t.phrase_words.data(), at, indices[k + 1], vit_last_client, 0);
    }
    t.parses.append(parse);
  }
  for (int k = 0; k < nphrases; ++k)
    t.spellings.append(
        dc_send_detail::PhraseSpelling(t.phrase_words.data(), indices[k], indices[k + 1], 0, t.phrase_spelling));
  dc_send_detail::TraceMessage(request_id, vocab_name, nphrases, indices, t.phrase_words.data(), t.spellings.data(),
                               t.parses.data());

  deliveryOutlet().Reply(request_id, kVtypeGraphPhrases, nphrases, total, static_cast<uint32_t>(flags),
                         t.vocabs.data(), t.scores.data(), indices, t.phrase_words.data(), t.parses.data(),
                         t.spellings.data());
  dc_send_detail::DeleteParses(t.parses);
  Clients.Stop(Clients.AppId(request_id));
}

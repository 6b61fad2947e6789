/*
 * Runs the grammar decoder's part of the search through the Viterbi host. InitPhase calls VitStart
 * in graph mode; VitPhase then feeds frames, sends phrases or a rejection to the client, informs
 * the trainer and frees used labels. The position is kept in deco_parms.vit_frame between calls.
 */
#include <cstdio>

#include "decoder/dc_clients.h"
#include "decoder/dc_iter.h"
#include "decoder/dc_iter_internal.h"
#include "decoder/dc_search.h"
#include "decoder/dc_send.h"
#include "decoder/dc_send_internal.h"
#include "decoder/deco_parms.h"
#include "decoder/viterbi_host_link.h"
#include "foundation/logfile.h"
#include "frontend/label_buffer.h"
#include "frontend/trainer.h"
#include "server/session.h"
#include "server/wsi_direct.h"
#include "vocab/dc_vocab.h"

namespace dc_iter_detail {

void VitStart() { ActiveViterbiHost()->start_utterance(); }

int VitPhase(pathx* /*px*/) {
  Charge(dct::Viterbi);
  ViterbiHostLink* host = ActiveViterbiHost();
  int next = deco_parms.vit_frame;
  const int r = host->match_frame(deco_parms.vit_frame, &next);
  // Stored before the early return, so that after more labels arrive the next call resumes at the
  // frame the host reached.
  deco_parms.vit_frame = next;
  if (r == GraphGrammars::kNeedLabels) return kIterNeedFes;

  GraphResults results;
  host->get_results(&results);
  // Both counts must be at least one; phrases without words are answered as a rejection.
  const bool phrases = results.nphrases >= 1 && results.nwords >= 1;
  if (phrases) {
    send_vit_msg(results.vocabulary, results.nphrases, results.words, results.bounds, results.scores,
                 results.names);
  } else {
    KEL_TRACE(Logfile::SRCH, kSearchTrace, "dc_send: sending viterbi no-phrases reject msg\n");
    char request_id[64];
    if (results.vocabulary != nullptr)
      std::snprintf(request_id, sizeof request_id, "%s", Clients.SessId(results.vocabulary->Owner()));
    else
      std::snprintf(request_id, sizeof request_id, "%s", deco_parms.request_id);
    // The rejection goes out before the client is stopped.
    dc_send_detail::SendEmptyRejection(request_id, kVtypeGraphPhrases);
    Clients.Stop(Clients.AppId(request_id));
  }

  Session* session = sessionState();
  Trainer* trainer = session != nullptr ? session->getTrainer() : nullptr;
  if (trainer != nullptr && trainer->active != 0) {
    // The rejection is noted before the trainer saves and aligns the result.
    if (!phrases) trainer->reject();
    trainer->save_vit(results.best_core);
    trainer->viterbi();
  }
  // Result frames count from 1.
  LabelBufferHead* head = session != nullptr ? session->getlabelBuf() : nullptr;
  if (results.best_end > 0 && head != nullptr) static_cast<labelBuffer*>(head)->freeLabels(results.best_end - 1);
  // The end of the utterance is reported last, once results are sent and labels freed.
  return r == GraphGrammars::kEndOfUtterance ? kIterEou : kIterOk;
}

}  // namespace dc_iter_detail

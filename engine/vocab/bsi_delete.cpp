#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "server/search_hooks.h"
#include "server/session.h"
#include "vocab/bsf_pool.h"
#include "vocab/bsi_direct.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace {

// TQ_RC_SERVER_FILE_WRITE_ERROR, as an add whose pool file fails answers.
constexpr int kDeletePoolNotWritten = 63;

}  // namespace

// Halted unless a client's recognition runs while an utterance is decoded.
bool BSI_Direct::DecoderRunning() {
  SearchDecoder& decoder = ActiveSearchDecoder();
  if (!decoder.Decoding()) return false;
  const int slots = decoder.ClientsIterate();
  int above = 0;
  // The walk is bounded by the table's size whatever the table answers.
  for (int i = 0; i < slots; ++i) {
    const int client = decoder.ClientsNext(&above);
    if (client == 0) break;
    if (decoder.ClientIsActive(client) > 0) return true;
  }
  return false;
}

int BSI_Direct::Delete_Baseform(const char* spelling, const char* soundsLike, int tempOnly) {
  Morvind::Sequence(Trace, 3, "BSI_Direct Delete_Baseform");
  if (spelling == nullptr) spelling = "";
  if (soundsLike == nullptr) soundsLike = "";
  KEL_TRACE(Logfile::WSI, 1, "!MSG<-WS * delete-pron %s\n", spelling);
  if (LoggerP->Enabled(Logfile::VOC, 1)) LoggerP->Header("Deleting a Pronunciation");

  if (DecoderRunning()) {
    LogMessage(KDZAE0058W, "BSI_Direct::Delete_Baseform", "Engine not halted when processing spelling '%s'.",
               AsText(spelling));
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s '%s'.\n", "BSI_Direct::Delete_Baseform: Error!",
              "Engine not halted when removing spelling", spelling);
    return 1;
  }
  if (build_mode_ == 0 || cloud_ == nullptr) return 0;

  iterator_ = BsfCloudIterator{};
  const int id = cloud_->Find_Baseform(iterator_, spelling, 0, 0, 0, 0);
  if (id < 0) return 0;

  BsfPool* pools[2] = {tempOnly ? nullptr : personal_pool_, cloud_->TempPool()};
  for (BsfPool* pool : pools) {
    if (pool == nullptr) continue;
    const int deleted = pool->Delete(spelling, soundsLike, 1);
    if (deleted < 0) {
      // The pool keeps the word its file still holds (the flush named the
      // file); the answer is that of an add the file did not take.
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s '%s'.\n", "BSI_Direct::Delete_Baseform: Error!",
                "Pool file not rewritten, kept spelling", spelling);
      return kDeletePoolNotWritten;
    }
    if (deleted > 0) return Update_Vocabs(Session::getVocabList(), spelling, id);
  }
  return 0;
}

int BSI_Direct::Update_Vocabs(DC_Vocab_List* list, const char* spelling, int id) {
  if (LoggerP->Enabled(Logfile::VOC, 1)) LoggerP->Header("Updating a word in all dynamic vocabs");
  if (list == nullptr) return 0;
  for (int n = 0; n < DC_Vocab_List::kCapacity; ++n) {
    DC_Vocab* v = list->Get(n);
    if (v != nullptr && v->Type(DC_Vocab::kGrammar | DC_Vocab::kUpdate)) v->Update(spelling, id);
  }
  return 0;
}

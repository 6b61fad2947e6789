/*
 * Handles the requests that define, change, enable, disable, bind and discard vocabularies. A
 * handler reads the fields, checks the client's state, calls the vocabulary service and sends one
 * reply; a nonzero rc from an early step skips the service but not the reply. Words the service
 * reports as failed are lent memory, so they are given back only once the reply has used them.
 * VocabState and WordChange hold the steps that several handlers share.
 */
#include "handlers/wsc_voc.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "foundation/logfile.h"
#include "handlers/handler_frame.h"
#include "handlers/vocab_service.h"
#include "protocol/field_readers.h"
#include "protocol/return_codes.h"
#include "protocol/tq_scratch.h"
#include "protocol/vocab_msgs.h"
#include "server/clients.h"
#include "server/server_records.h"

namespace {

// The states the vocabulary handlers serve.
constexpr std::initializer_list<int32_t> kVocabClients = {kStateRecognition, kStateEnrollment};

// A request's word records, copied: the service may write to the records
// it is given, and the message's view is not the handler's to change.
std::vector<_TQ_VOCWORD> CopyWords(int n, const _TQ_VOCWORD* words) {
  // A negative count or a null array becomes an empty copy, so the callers take the count from the
  // copy and not from the message.
  if (n <= 0 || words == nullptr) return {};
  return std::vector<_TQ_VOCWORD>(words, words + n);
}

// An empty vector's data() may be non-null; the service gets a plain null together with the count
// 0.
_TQ_VOCWORD* DataOf(std::vector<_TQ_VOCWORD>& words) {
  return words.empty() ? nullptr : words.data();
}

// Gives words lent by the service back to the shared word buffer.
void GiveBack(_TQ_VOCWORD* records) {
  if (records != nullptr) tq_delete(records);
}

int16_t Rc(int rc) { return static_cast<int16_t>(rc); }
// The reply's counts are 16 bits wide, and a bare cast could turn a large count negative. 40000 is
// sent as 32767 and -1 as 0.
int16_t Count16(int n) { return static_cast<int16_t>(n < 0 ? 0 : (n > INT16_MAX ? INT16_MAX : n)); }

// Definitions the dummy service makes are remembered by name.
void RememberDummy(const char* name) {
  if (wsi_parms.services_mask & kServiceDummy) wsi_current.dummy_vocab_name = TextOrEmpty(name);
}

// The two results after which a vocabulary exists but lacks pronunciations or externals.
// Define_Vocabulary and Define_Grammar take such a vocabulary away again; Define_Vocab does not
// ask.
bool HalfMade(int rc) { return rc == TQ_RC_NOT_INVOCAB || rc == TQ_RC_MISSING_EXTERN; }

// A word change of a permanent vocabulary needs the session lock; an
// enrollment client's vocabularies count as not permanent.
bool NeedsSessionLock(const WsiClientRecord& client, int appid, const char* name) {
  // The order matters: the service is asked about the vocabulary only for a recognition client, so
  // an enrollment client never needs the lock here.
  return client.session_kind == kStateRecognition &&
         Vocab_Service().Vocab_Is_Permanent(appid, name) != 0;
}

// Enable and disable: the service's result, traced on success.
int VocabState(_SPCH_MSG* msg, const char* routine, const char* done,
               int (VocabService::*change)(int, const char*),
               int (*reply)(int, int16_t, const char*, int16_t)) {
  // The name is echoed in the reply on failure too, and may still be null if it could not be read;
  // the trace therefore goes through TextOrEmpty.
  RequestFrame frame(msg, routine);
  const char* name = nullptr;
  frame.Read(TqGetVocabName(msg, &name));
  int rc = frame.ReadResult();
  if (rc == 0) rc = frame.Client(kVocabClients);
  // Calls through a member pointer, so the handlers below differ only in the service method, the
  // reply function and the trace text.
  if (rc == 0) rc = (Vocab_Service().*change)(frame.appid(), name);
  // Undefine_Vocab passes a null done and so leaves no trace.
  if (rc == 0 && done != nullptr) {
    char label[40];
    std::snprintf(label, sizeof label, "%s: Info!", routine);
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s '%s'\n", label, done, TextOrEmpty(name));
  }
  return reply(wsi_current.reply_handle, Rc(rc), name, frame.synch());
}

}  // namespace

// Replies at two points: early with empty results when reading or the client check fails, else
// after the service ran. Only the second path has words to give back or a vocabulary to drop.
int Define_Vocabulary(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Define_Vocabulary");
  const char* name = nullptr;
  uint32_t options = 0;
  const void* data = nullptr;
  int length = 0;
  const char* acoustics = nullptr;
  const char* pools = nullptr;
  frame.Read(TqGetVocabName(msg, &name));
  frame.Read(TqGetOptions(msg, &options));
  frame.Read(TqGetData(msg, &data));
  frame.Read(TqGetDataLen(msg, &length));
  frame.Read(TqGetAcousticId(msg, &acoustics));
  frame.Read(TqGetPoolName(msg, &pools));
  int rc = frame.ReadResult();
  if (rc == 0) rc = frame.Client(kVocabClients);
  if (rc != 0)
    return spch_define_vocabulary_reply(wsi_current.reply_handle, Rc(rc), name, nullptr, options, 0,
                                        nullptr, 0, frame.synch());

  const char* path = nullptr;
  // Filled in by the service and used below to drop a half-made vocabulary by number, where
  // Define_Grammar discards by name.
  int number = -1;
  int count = 0;
  _TQ_VOCWORD* failed = nullptr;
  short kind = 0;
  rc = Vocab_Service().Define_Vocabulary(frame.appid(), name, data, length,
                                         static_cast<int>(options), acoustics, pools, &path,
                                         &number, &count, &failed, &kind);
  // Must come before GiveBack and Drop_Vocab: path and failed were handed out by the service, and
  // the reply still reads them.
  const int sent =
      spch_define_vocabulary_reply(wsi_current.reply_handle, Rc(rc), name, path, options,
                                   Count16(count), failed, kind, frame.synch());
  GiveBack(failed);
  if (HalfMade(rc)) Vocab_Service().Drop_Vocab(number);
  // Runs whatever rc the service gave, but not after the early return above.
  RememberDummy(name);
  return sent;
}

int Define_Vocab(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Define_Vocab");
  const char* name = nullptr;
  int n = 0;
  const _TQ_VOCWORD* words = nullptr;
  frame.Read(TqGetVocabName(msg, &name));
  frame.Read(TqGetVocWords(msg, &n, &words));
  int rc = frame.ReadResult();
  if (rc == 0) rc = frame.Client(kVocabClients);
  if (rc != 0)
    return spch_define_vocab_reply(wsi_current.reply_handle, Rc(rc), name, 0, nullptr,
                                   frame.synch());

  // The copy has to live until the service returns, since DataOf hands out a pointer into it.
  std::vector<_TQ_VOCWORD> given = CopyWords(n, words);
  int count = 0;
  _TQ_VOCWORD* failed = nullptr;
  rc = Vocab_Service().Define_Vocab(frame.appid(), name, static_cast<int>(given.size()),
                                    DataOf(given), &count, &failed);
  // A half-made command vocabulary stays: the client may add the missing
  // words.
  const int sent = spch_define_vocab_reply(wsi_current.reply_handle, Rc(rc), name, Count16(count),
                                           failed, frame.synch());
  GiveBack(failed);
  return sent;
}

// Takes the path of a grammar where Define_Vocabulary takes the data itself; otherwise the order
// is the same: service, reply, give back, discard.
int Define_Grammar(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Define_Grammar");
  const char* name = nullptr;
  const char* grammar = nullptr;
  uint32_t options = 0;
  frame.Read(TqGetVocabName(msg, &name));
  frame.Read(TqGetGrammarPath(msg, &grammar));
  frame.Read(TqGetOptions(msg, &options));
  int rc = frame.ReadResult();
  if (rc == 0) rc = frame.Client(kVocabClients);
  if (rc != 0)
    return spch_define_grammar_reply(wsi_current.reply_handle, Rc(rc), name, nullptr, 0, nullptr, 0,
                                     frame.synch());

  const char* path = nullptr;
  int count = 0;
  _TQ_VOCWORD* failed = nullptr;
  short kind = 0;
  rc = Vocab_Service().Define_Grammar(frame.appid(), name, grammar, static_cast<int>(options),
                                      &path, &count, &failed, &kind);
  const int sent = spch_define_grammar_reply(wsi_current.reply_handle, Rc(rc), name, path,
                                             Count16(count), failed, kind, frame.synch());
  // The records were lent for the reply; after this line failed must not be read.
  GiveBack(failed);
  // The name points into the request message, so it can still be used after the reply is sent.
  if (HalfMade(rc)) Vocab_Service().Discard_Vocab(frame.appid(), name);
  RememberDummy(name);
  return sent;
}

namespace {

// A request that changes a vocabulary's words: its name and words read,
// the client checked and, for a permanent vocabulary, the session locked
// until the change goes out of scope (after the reply).
struct WordChange {
  // Points into the message, and is set before the checks so that a refusal can echo it.
  const char* name = nullptr;
  std::vector<_TQ_VOCWORD> words;
  int rc = 0;
  // Empty when no lock was needed. The destructor releases a lock that was taken, so the
  // WordChange must stay a local of the handler until the reply is sent.
  std::optional<SessionLockScope> lock;

  WordChange(_SPCH_MSG* msg, const char* routine, RequestFrame& frame) {
    int n = 0;
    const _TQ_VOCWORD* given = nullptr;
    frame.Read(TqGetVocabName(msg, &name));
    frame.Read(TqGetVocWords(msg, &n, &given));
    rc = frame.ReadResult();
    WsiClientRecord* client = nullptr;
    // client is filled in on success only; the test of rc below guards its use.
    if (rc == 0) rc = frame.Client(kVocabClients, &client);
    if (rc == 0 && NeedsSessionLock(*client, frame.appid(), name)) {
      // A refused lock puts its result into rc and words stays empty, so the handler replies the
      // error without calling the service.
      lock.emplace(routine, *client);
      rc = lock->result();
    }
    if (rc == 0) words = CopyWords(n, given);
  }
};

}  // namespace

// Lets WordChange do the reading, checking and locking, then adds the words. Words the service
// could not add go out in the reply with their count.
int Add_To_Vocab(_SPCH_MSG* msg) {
  static constexpr const char* kName = "Add_To_Vocab";
  RequestFrame frame(msg, kName);
  WordChange change(msg, kName, frame);
  if (change.rc != 0)
    return spch_add_to_vocab_reply(wsi_current.reply_handle, Rc(change.rc), change.name, 0, nullptr,
                                   frame.synch());

  int count = 0;
  _TQ_VOCWORD* failed = nullptr;
  // The service works on the copy in change.words, which it may write to.
  const int rc = Vocab_Service().Add_To_Vocab(frame.appid(), change.name,
                                              static_cast<int>(change.words.size()),
                                              DataOf(change.words), &count, &failed);
  const int sent = spch_add_to_vocab_reply(wsi_current.reply_handle, Rc(rc), change.name,
                                           Count16(count), failed, frame.synch());
  GiveBack(failed);
  return sent;  // the session lock goes with the change, after the reply
}

// Unlike Add_To_Vocab this needs no early reply, because the reply has no list of failed words:
// success and failure send the same fields.
int Remove_From_Vocab(_SPCH_MSG* msg) {
  static constexpr const char* kName = "Remove_From_Vocab";
  RequestFrame frame(msg, kName);
  WordChange change(msg, kName, frame);
  int rc = change.rc;
  if (rc == 0)
    rc = Vocab_Service().Remove_From_Vocab(
        frame.appid(), change.name, static_cast<int>(change.words.size()), DataOf(change.words));
  return spch_remove_from_vocab_reply(wsi_current.reply_handle, Rc(rc), change.name, frame.synch());
}

int Enable_Vocab(_SPCH_MSG* msg) {
  return VocabState(msg, "Enable_Vocab", "Enabled vocab", &VocabService::Enable_Vocab,
                    spch_enable_vocab_reply);
}

int Disable_Vocab(_SPCH_MSG* msg) {
  return VocabState(msg, "Disable_Vocab", "Disabled vocab", &VocabService::Disable_Vocab,
                    spch_disable_vocab_reply);
}

// Discard_Vocab is the same service call that Define_Grammar uses for a half-made grammar.
int Undefine_Vocab(_SPCH_MSG* msg) {
  return VocabState(msg, "Undefine_Vocab", nullptr, &VocabService::Discard_Vocab,
                    spch_undefine_vocab_reply);
}

int Bind_Vocab(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Bind_Vocab");
  uint32_t flags = 0;
  const char* name = nullptr;
  const char* entity = nullptr;
  const char* lm = nullptr;
  frame.Read(TqGetFlags(msg, &flags));
  frame.Read(TqGetVocabName(msg, &name));
  frame.Read(TqGetNamedEntity(msg, &entity));
  frame.Read(TqGetSLM(msg, &lm));
  int rc = frame.ReadResult();
  if (rc == 0) {
    // Reached only when all fields were read. Its outcome is not used here, so nonzero flags do
    // not stop the request and go on to the service as they came.
    frame.ReservedFlags(flags);
    rc = frame.Client(kVocabClients);
  }
  if (rc == 0)
    rc = Vocab_Service().Bind_Vocab(frame.appid(), static_cast<int>(flags), name, entity, lm);
  // Echoes the four fields in every case; after a failed read they may still hold their initial 0
  // or null.
  return spch_bind_vocab_reply(wsi_current.reply_handle, Rc(rc), flags, name, entity, lm,
                               frame.synch());
}

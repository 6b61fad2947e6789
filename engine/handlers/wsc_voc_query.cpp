/*
 * Answers the vocabulary queries and the two requests that set states or parameters: Set_Vocabs
 * and Set_Vocab_Params. Results the service returns are clamped to what the reply can hold, and
 * the memory behind them is kept until the reply has been sent. Query_Vocabs and
 * Query_Enabled_Vocabs run through VocabList; two further queries check the client and then answer
 * that they are not provided. Set_Vocabs asks for the codepage only after the service call,
 * because that call can change the session.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/tokenizer.h"
#include "handlers/handler_frame.h"
#include "handlers/reco_back_end.h"
#include "handlers/vocab_service.h"
#include "handlers/wsc_voc.h"
#include "protocol/conn_table.h"
#include "protocol/field_readers.h"
#include "protocol/return_codes.h"
#include "protocol/tq_scratch.h"
#include "protocol/vocab_msgs.h"
#include "protocol/word_msgs.h"
#include "server/clients.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/string_pool.h"
#include "userdata/language.h"

namespace {

constexpr std::initializer_list<int32_t> kVocabQueryClients = {kStateRecognition, kStateEnrollment};
// One Query_Added_Words request returns at most this many words.
constexpr int kMaxAddedWords = 500;
// The prefix ends with the first "+", so what follows it starts with the first context word.
constexpr char kContextParameter[] = "Parm=context+";
constexpr int kMaxContextWords = 2;

int16_t ReplyRc(int rc) { return static_cast<int16_t>(rc); }
// Keeps a count inside the reply's 16 bits: 40000 becomes 32767, and a negative count becomes 0.
int16_t ReplyCount(int n) {
  return static_cast<int16_t>(n < 0 ? 0 : (n > INT16_MAX ? INT16_MAX : n));
}

// Query_Vocabs and Query_Enabled_Vocabs: the service's new[] array of
// names, freed after the reply.
int VocabList(_SPCH_MSG* msg, const char* routine,
              int (VocabService::*list)(int, int*, const char***),
              int (*reply)(int, int16_t, int16_t, const char* const*, int16_t)) {
  RequestFrame frame(msg, routine);
  // These requests have no fields to read beyond what the frame takes itself, so this is the whole
  // read check.
  int rc = frame.ReadResult();
  if (rc == 0) rc = frame.Client(kVocabQueryClients);
  int count = 0;
  const char** names = nullptr;
  if (rc == 0) rc = (Vocab_Service().*list)(frame.appid(), &count, &names);
  // A count without an array is sent as 0, and a count of 0 sends a null list.
  const int n = names != nullptr ? count : 0;
  const int sent = reply(wsi_current.reply_handle, ReplyRc(rc), ReplyCount(n), n ? names : nullptr,
                         frame.synch());
  // Follows the reply, which still reads the names. After a failure names may be null, and
  // delete[] accepts that.
  delete[] names;
  return sent;
}

// The words of "Parm=context+w1+w2,..." into *words: the text up to the
// first "," split at "+", at most two words.
int ContextWords(const char* text, std::string* copy, const char* words[kMaxContextWords]) {
  *copy = text + std::strlen(kContextParameter);
  // The words returned point into *copy, so the caller must keep that string alive and unchanged
  // while it uses them.
  char* cursor = copy->data();
  char* head = stretok(cursor, ",", nullptr);
  int n = 0;
  // For "Parm=context+new+york,x" head is "new+york", and the loop yields "new" and "york" with n
  // = 2. A third word before the comma would be left out by the bound on n.
  char* rest = head;
  while (n < kMaxContextWords && rest != nullptr) {
    const char* word = stretok(rest, "+", nullptr);
    if (word == nullptr) break;
    words[n++] = word;
  }
  return n;
}

}  // namespace

// Sets the states of a list of vocabularies in one call. Past the client check the reply's rc is
// TQ_RC_OK; vocabularies that failed or did not change are shown by name in the list.
int Set_Vocabs(_SPCH_MSG* msg) {
  static constexpr const char* kName = "Set_Vocabs";
  RequestFrame frame(msg, kName);
  int n = 0;
  const char* const* names = nullptr;
  int percent_count = 0;
  const int32_t* percentages = nullptr;
  uint32_t connection_handle = 0;
  frame.Read(TqGetVocabList(msg, &n, &names));
  frame.Read(TqGetPercentages(msg, &percent_count, &percentages));
  frame.Read(TqGetConnectionHandle(msg, &connection_handle));
  int rc = frame.ReadResult();
  WsiClientRecord* client = nullptr;
  if (rc == 0) rc = frame.Client(kVocabQueryClients, &client);
  if (rc != 0)
    return spch_set_vocabs_reply(wsi_current.reply_handle, ReplyRc(rc), 0, nullptr, 0,
                                 frame.synch());

  // The service reorders the names and reads 16-bit states: both copied.
  std::vector<const char*> order(names, names + n);
  // Names without a percentage keep state 0: with 3 names and 2 percentages, states[2] stays 0.
  // Surplus percentages are ignored.
  std::vector<short> states(static_cast<std::size_t>(n), 0);
  for (int i = 0; i < n && i < percent_count; ++i) states[i] = static_cast<short>(percentages[i]);
  // The lock keeps the heading and the lines of the list together in the log; the test first
  // spares the loop when tracing is off.
  if (LoggerP->Enabled(Logfile::ENG, 1)) {
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::ENG);
    LoggerP->Log("    %-24s %s %d %s.\n", "Set_Vocabs: Info!", "Enabling", n, "vocab(s)");
    for (int i = 0; i < n; ++i) LoggerP->Log("      %-24s %d\n", TextOrEmpty(order[i]), states[i]);
    LoggerP->Unlock();
  }
  // Returns how many vocabularies failed or were unchanged and moves their names to the front of
  // order, which is why the trace and the reply below read order from its start.
  const int failed =
      Vocab_Service().Set_Vocabs(frame.appid(), n, order.data(), states.data(), client->connection);
  if (failed > 0 && LoggerP->Enabled(Logfile::ENG, 1)) {
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::ENG);
    LoggerP->Log("    %-24s %s %d %s.\n", "Set_Vocabs: Info!", "Failed or unchanged", failed,
                 "vocab(s)");
    for (int i = 0; i < failed && i < n; ++i) LoggerP->Log("      %-24s\n", TextOrEmpty(order[i]));
    LoggerP->Unlock();
  }
  // The service may have moved the client to another language's session.
  uint32_t codepage = 0;
  {
    // Must follow Set_Vocabs, or the codepage would be that of the session the client has just
    // left. Without a session the language asked for is "".
    const Session* s = sessionState();
    Language languages;
    languages.Query_Codepage(s ? TextOrEmpty(s->getLanguage()) : "", &codepage);
  }
  // The reply handle is given the codepage before the reply itself goes out.
  spch_set_codepage(wsi_current.reply_handle, static_cast<int>(codepage));
  // Bounds the count by the array: with n = 5 a result of 7 is shown as 5, and -2 as 0, which
  // sends no names.
  const int shown = failed < 0 ? 0 : (failed > n ? n : failed);
  return spch_set_vocabs_reply(wsi_current.reply_handle, TQ_RC_OK, ReplyCount(shown),
                               shown ? order.data() : nullptr, codepage, frame.synch());
}

int Set_Vocab_Params(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Set_Vocab_Params");
  uint32_t flags = 0;
  const char* name = nullptr;
  const char* params = nullptr;
  frame.Read(TqGetFlags(msg, &flags));
  frame.Read(TqGetVocabName(msg, &name));
  frame.Read(TqGetParamString(msg, &params));
  const int rc = frame.ReadResult();
  if (rc == 0) {
    frame.ReservedFlags(flags);
    // A null parameter string becomes an empty one here, so it fails the prefix test and is traced
    // as unknown.
    const char* text = TextOrEmpty(params);
    if (std::strncmp(text, kContextParameter, std::strlen(kContextParameter)) == 0) {
      // Owns the text that words points into, so it must stay in scope until Change_Context has
      // returned.
      std::string copy;
      // Words that are not given stay null, both for the trace and for Change_Context, which gets
      // the count n as well.
      const char* words[kMaxContextWords] = {nullptr, nullptr};
      const int n = ContextWords(text, &copy, words);
      KEL_TRACE(Logfile::ENG, 1, "SetVocabParam: setting context for vocab %s to %d: '%s' '%s'\n",
                TextOrEmpty(name), n, words[0] ? words[0] : "(null)",
                words[1] ? words[1] : "(null)");
      // The words become the vocabulary's left context; the answer is not
      // the client's.
      Reco_Back_End().Change_Context(frame.appid(), name, n, 0, 0, words);
    } else {
      KEL_TRACE(Logfile::ENG, 1, "SetVocabParam: unknown parameter ignored '%s'\n", text);
    }
  }
  // Echoes the parameters as received; an unknown parameter gets the same rc as one that was
  // applied.
  return spch_set_vocab_params_reply(wsi_current.reply_handle, ReplyRc(rc), flags, name, params,
                                     frame.synch());
}

// Looks up every word asked for and packs the names found into one flat list with offsets, so a
// single reply can carry a varying number of names for each word.
int Query_Word(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Query_Word");
  int n = 0;
  const _TQ_WORD* words = nullptr;
  frame.Read(TqGetWords(msg, &n, &words));
  int rc = frame.ReadResult();
  if (rc == 0) rc = frame.Client(kVocabQueryClients);
  if (rc != 0)
    return spch_query_words_reply(wsi_current.reply_handle, ReplyRc(rc), 0, nullptr, nullptr, 0,
                                  nullptr, frame.synch());

  // The reply's three containers: offsets (one more than the words), the
  // names and the pool their copies live in.
  std::vector<_TQ_WORD> asked(words, words + n);
  std::vector<int32_t> offsets{0};
  std::vector<const char*> found;
  SessionStringPool pool;
  for (_TQ_WORD& word : asked) {
    int count = 0;
    const char** names = nullptr;
    Vocab_Service().Query_Word(frame.appid(), &word, &count, &names);
    // Makes a failed lookup count as no names, so its word still gets an offset and the others
    // keep their places.
    if (count < 0 || names == nullptr) count = 0;
    for (int i = 0; i < count; ++i) {
      // The copies live in pool, which outlasts the reply, so found does not depend on the
      // service's array.
      const char* copy = pool.Store(TextOrEmpty(names[i]));
      found.push_back(copy ? copy : "");
    }
    // Matches of 2, 0 and 1 names give the offsets 0, 2, 2, 3. The names of word i run from
    // offsets[i] up to, but not including, offsets[i + 1].
    offsets.push_back(offsets.back() + count);
  }
  // One match for any of the words is enough for TQ_RC_OK; a word without names shows by two equal
  // offsets.
  rc = found.empty() ? TQ_RC_NOT_INVOCAB : TQ_RC_OK;
  return spch_query_words_reply(wsi_current.reply_handle, ReplyRc(rc), ReplyCount(n),
                                asked.empty() ? nullptr : asked.data(), offsets.data(),
                                static_cast<int32_t>(found.size()),
                                found.empty() ? nullptr : found.data(), frame.synch());
}

// Returns the added words in portions: the client sends a start offset, and at most kMaxAddedWords
// records come back from there on.
int Query_Added_Words(_SPCH_MSG* msg) {
  static constexpr const char* kName = "Query_Added_Words";
  RequestFrame frame(msg, kName);
  uint32_t flags = 0;
  uint32_t start = 0;
  const char* name = nullptr;
  frame.Read(TqGetFlags(msg, &flags));
  frame.Read(TqGetStartOffset(msg, &start));
  frame.Read(TqGetVocabName(msg, &name));
  int rc = frame.ReadResult();
  if (rc == 0) {
    frame.ReservedFlags(flags);
    rc = frame.Client(kVocabQueryClients);
  }
  // Tested after the client check, so a client in the wrong state gets that error first.
  if (rc == 0 && TextOrEmpty(name)[0] == '\0') {
    LogMessage(KDZAE0311W, kName, "No vocabulary has been specified.");
    rc = TQ_RC_BAD_VOCAB;
  }
  _TQ_WORD* records = nullptr;
  if (rc == 0) {
    // Comes from the shared word buffer's allocator, so it has to go back through tq_delete and
    // not delete[].
    records = tq_new<_TQ_WORD>(kMaxAddedWords);
    if (records == nullptr) rc = TQ_RC_SERVER_MALLOC_ERROR;
  }
  int count = 0;
  if (rc == 0) {
    // An offset beyond any word count asks for nothing.
    const int skip = start > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(start);
    rc = Vocab_Service().Query_Added_Words(frame.appid(), name, &count, records, skip,
                                           kMaxAddedWords);
    if (count < 0) count = 0;
    // The buffer has room for kMaxAddedWords records, so a larger count would make the reply read
    // past its end.
    if (count > kMaxAddedWords) count = kMaxAddedWords;
  }
  const int sent =
      spch_query_added_words_reply(wsi_current.reply_handle, ReplyRc(rc), ReplyCount(count),
                                   count ? records : nullptr, frame.synch());
  // Freed only after the reply, which reads the records directly. The pointer is null if a check
  // failed before the allocation.
  if (records != nullptr) tq_delete(records);
  return sent;
}

int Query_Vocabs(_SPCH_MSG* msg) {
  return VocabList(msg, "Query_Vocabs", &VocabService::Query_Vocabs, spch_query_vocabs_reply);
}

int Query_Enabled_Vocabs(_SPCH_MSG* msg) {
  return VocabList(msg, "Query_Enabled_Vocabs", &VocabService::Query_Enabled_Vocabs,
                   spch_query_enabled_vocabs_reply);
}

int Query_Vocab_Words(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Query_Vocab_Words");
  int rc = frame.ReadResult();
  if (rc == 0) rc = frame.Client(kVocabQueryClients);
  // Set only once the client was accepted, so a client in another state gets its own error and not
  // TQ_RC_NOT_YET.
  if (rc == 0) rc = TQ_RC_NOT_YET;
  return spch_query_vocab_words_reply(wsi_current.reply_handle, ReplyRc(rc), 0, nullptr,
                                      frame.synch());
}

int Query_Spelling(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Query_Spelling");
  const char* spelling = nullptr;
  frame.Read(TqGetSpelling(msg, &spelling));
  int rc = frame.ReadResult();
  if (rc == 0) rc = frame.Client(kVocabQueryClients);
  if (rc == 0) rc = TQ_RC_NOT_YET;
  // Echoes the spelling even on an error, with a count of 0 and no words.
  return spch_query_spelling_reply(wsi_current.reply_handle, ReplyRc(rc), spelling, 0, nullptr,
                                   frame.synch());
}

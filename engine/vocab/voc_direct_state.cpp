/*
 * Carries out a client's requests to change vocabularies: editing their words, switching them on
 * or off, binding one into another and dropping them. Names are resolved through Vocab_List.
 * Before words change or a vocabulary is discarded, the active search decoder is called with its
 * number. Set_Vocabs goes further: it keeps the enabled set on one session and one decoder type,
 * and may switch the session to match.
 */
#include <vector>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "server/connection.h"
#include "server/search_hooks.h"
#include "server/session.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"
#include "vocab/voc_direct.h"

namespace {

// A vocabulary words may be added to or removed from.
DC_Vocab* Editable(const char* name, int client) {
  DC_Vocab* v = name != nullptr ? Vocab_List.Find(name, client, 0) : nullptr;
  if (v == nullptr) return nullptr;
  // Either condition is enough: the vocabulary takes updates itself, or it has a personal word
  // list.
  return v->Type(DC_Vocab::kUpdate) || v->PersonalWords() != nullptr ? v : nullptr;
}

}  // namespace

// Count and records are cleared before the lookup, so a failed lookup leaves them at 0 and null.
// Whatever nonzero code Add returns, the caller sees kBadVocab; the real code goes only to the
// log.
int VOC_Direct::Add_To_Vocab(int client, const char* name, int n, _TQ_VOCWORD* words, int* count,
                             _TQ_VOCWORD** records) {
  Morvind::Sequence(Trace, 3, "VOC_Direct Add_To_Vocab");
  Banner("Adding words to a command or appendix vocabulary");
  KEL_TRACE(Logfile::WSI, 1, "!MSG<-WS 0x%x add-to %s\n", client, name != nullptr ? name : "");
  int local_count = 0;
  if (count == nullptr) count = &local_count;
  *count = 0;
  if (records != nullptr) *records = nullptr;
  DC_Vocab* v = Editable(name, client);
  if (v == nullptr) {
    KEL_TRACE(Logfile::ENG, 1, ">>> Add_To_Vocab: Missing or invalid vocabulary '%s'\n", name != nullptr ? name : "");
    return kBadVocab;
  }
  // Comes before the words change, as in Remove_From_Vocab and Discard_Vocab; keep that order.
  ActiveSearchDecoder().dc_iter(v->Number());
  const int rc = v->Add(n, words, count, records);
  if (rc != 0) {
    LogMessage(KDZAE0080W, "VOC_Direct::Add_To_Vocab", "Failed to add words to vocabulary '%s', return code %d.",
               AsText(name), rc);
    return kBadVocab;
  }
  return 0;
}

int VOC_Direct::Remove_From_Vocab(int client, const char* name, int n, _TQ_VOCWORD* words) {
  Morvind::Sequence(Trace, 3, "VOC_Direct Remove_From_Vocab");
  Banner("Removing words from a command or appendix vocabulary");
  KEL_TRACE(Logfile::WSI, 1, "!MSG<-WS 0x%x remove-from %s\n", client, name != nullptr ? name : "");
  DC_Vocab* v = Editable(name, client);
  if (v == nullptr) {
    KEL_TRACE(Logfile::ENG, 1, ">>> Remove_From_Vocab: Missing or invalid vocabulary '%s'\n",
              name != nullptr ? name : "");
    return kBadVocab;
  }
  ActiveSearchDecoder().dc_iter(v->Number());
  // As with adding, the detailed return code is logged and the caller gets kBadVocab.
  const int rc = v->Remove(n, words);
  if (rc != 0) {
    LogMessage(KDZAE0081W, "VOC_Direct::Remove_From_Vocab",
               "Failed to remove words from vocabulary '%s', return code %d.", AsText(name), rc);
    return kBadVocab;
  }
  return 0;
}

// Returns how many names were refused and reorders names in place, refused ones first, each group
// in its old order. If B is refused among A, B, C, the array becomes B, A, C and the result is 1.
int VOC_Direct::Set_Vocabs(int client, int n, const char** names, short* states, Connection* connection) {
  Morvind::Sequence(Trace, 3, "Voc_Direct Set_Vocabs");
  KEL_TRACE(Logfile::WSI, 1, "!MSG<-WS 0x%x set-vocabs %d\n", client, n);
  // Every vocabulary of the client is reset first, so those not named in the request don't stay on
  // from an earlier call. A request with n of 0 does only this.
  Vocab_List.Iterate();
  for (int number = Vocab_List.Next(client); number >= 0; number = Vocab_List.Next(client))
    Vocab_List.Get(number)->SetState(0, 0, -1);
  if (n <= 0 || names == nullptr || states == nullptr) return 0;

  // The last vocabulary switched on decides the session and the decoder.
  Session* target = nullptr;
  bool graph = false;
  bool chosen = false;
  // This pass switches nothing on. It has to run to the end before the next one, because earlier
  // names are judged against the last usable one.
  for (int i = 0; i < n; ++i) {
    if (states[i] == 0 || names[i] == nullptr) continue;
    DC_Vocab* v = Vocab_List.Find(names[i], client, 0);
    if (v == nullptr) continue;
    target = v->SessionState();
    graph = v->Type(DC_Vocab::kViterbi) != 0;
    chosen = true;
  }

  std::vector<const char*> reported;
  std::vector<const char*> kept;
  for (int i = 0; i < n; ++i) {
    const char* name = names[i];
    // A null name is refused before SetState can see it, and still takes a place among the refused
    // names.
    bool refused = name == nullptr || Vocab_List.SetState(name, client, states[i]) != 0;
    if (!refused && states[i] != 0) {
      DC_Vocab* v = Vocab_List.Find(name, client, 0);
      // A vocabulary that was just switched on is switched off again when its session or its
      // kViterbi type differs from the chosen one. If the last is not kViterbi, a kViterbi one
      // listed before it ends up refused.
      if (v != nullptr && (v->SessionState() != target || (v->Type(DC_Vocab::kViterbi) != 0) != graph)) {
        Vocab_List.SetState(name, client, 0);
        refused = true;
      }
    }
    (refused ? reported : kept).push_back(name);
  }
  // Each name went into exactly one of the two vectors, so together they fill names exactly.
  for (std::size_t i = 0; i < reported.size(); ++i) names[i] = reported[i];
  for (std::size_t i = 0; i < kept.size(); ++i) names[reported.size() + i] = kept[i];

  // No switch happens when nothing was chosen, when the chosen vocabulary has no session, or when
  // its session is already current. With a connection the switch goes through it; otherwise the
  // state is set here.
  if (chosen && target != nullptr && target != sessionState()) {
    KEL_TRACE(Logfile::ENG, 1, "SetVocabs - changing to language %s\n",
              target->getLanguage() != nullptr ? target->getLanguage() : "");
    if (connection != nullptr)
      connection->switchSession(target);
    else
      setSessionState(target);
  }
  return static_cast<int>(reported.size());
}

int VOC_Direct::Bind_Vocab(int client, int /*flags*/, const char* embedded, const char* external,
                           const char* parent) {
  Morvind::Sequence(Trace, 3, "Voc_Direct Bind_Vocab");
  KEL_TRACE(Logfile::WSI, 1, "!MSG<-WS 0x%x bind-vocab %s to %s in %s\n", client, embedded ? embedded : "",
            external ? external : "", parent ? parent : "");
  DC_Vocab* e = embedded != nullptr ? Vocab_List.Find(embedded, client, 0) : nullptr;
  if (e == nullptr) {
    KEL_TRACE(Logfile::ENG, 1, ">>> Failed .. can't find embedded vocabulary '%s'\n", embedded ? embedded : "");
    return kBadVocab;
  }
  // The reset comes before the parent is looked up, so it holds even when the parent turns out to
  // be unknown.
  e->SetState(0, 0, -1);
  DC_Vocab* p = parent != nullptr ? Vocab_List.Find(parent, client, 0) : nullptr;
  if (p == nullptr) {
    KEL_TRACE(Logfile::ENG, 1, ">>> Failed .. can't find parent vocabulary '%s'\n", parent ? parent : "");
    return kBadVocab;
  }
  // The parent is given the embedded vocabulary's number, not its name, and its return code goes
  // back unchanged.
  return p->Bind(e->Number(), external);
}

int VOC_Direct::Discard_Vocab(int client, const char* name) {
  Morvind::Sequence(Trace, 3, "Voc_Direct Discard_Vocab");
  Banner("Dropping a vocabulary");
  KEL_TRACE(Logfile::WSI, 1, "!MSG<-WS 0x%x discard-vocab %s\n", client, name != nullptr ? name : "");
  DC_Vocab* v = name != nullptr ? Vocab_List.Find(name, client, 0) : nullptr;
  if (v == nullptr) {
    KEL_TRACE(Logfile::ENG, 1, ">>> Failed .. can't discard unknown vocabulary '%s'\n", name != nullptr ? name : "");
    return kBadVocab;
  }
  if (v->Type(DC_Vocab::kPermanent)) {
    KEL_TRACE(Logfile::ENG, 1, ">>> Failed .. can't discard permanent vocabulary '%s'\n", name);
    return kBadVocab;
  }
  // The number is read while v is still in the list; after Drop, v is not used again.
  const int number = v->Number();
  ActiveSearchDecoder().dc_iter(number);
  Vocab_List.Drop(number);
  KEL_TRACE(Logfile::VOC, 1, "\t%-24s %d\n\t%-24s %s\n", "Total vocabularies", Vocab_List.Count(),
            "Dropped vocabulary", name);
  return 0;
}

// Looks at the kAppendix type of the personal word list, not at the kPermanent type that
// Discard_Vocab tests. An unknown name, or a vocabulary without such a list, gives 0.
int VOC_Direct::Vocab_Is_Permanent(int client, const char* name) {
  DC_Vocab* v = name != nullptr ? Vocab_List.Find(name, client, 0) : nullptr;
  if (v == nullptr || v->PersonalWords() == nullptr) return 0;
  return v->PersonalWords()->Type(DC_Vocab::kAppendix) ? 1 : 0;
}

int VOC_Direct::Enable_Vocab(int client, const char* name) {
  Morvind::Sequence(Trace, 3, "Voc_Direct Enable_Vocab");
  KEL_TRACE(Logfile::WSI, 1, "!MSG<-WS 0x%x enable-vocab %s\n", client, name != nullptr ? name : "");
  if (name == nullptr) return kBadVocab;
  // Only a negative result is a failure here, so a positive one still counts as enabled.
  // Disable_Vocab is stricter and takes any nonzero result as a failure.
  return Vocab_List.SetState(name, client, -1) < 0 ? kBadVocab : 0;
}

int VOC_Direct::Disable_Vocab(int client, const char* name) {
  Morvind::Sequence(Trace, 3, "Voc_Direct Disable_Vocab");
  KEL_TRACE(Logfile::WSI, 1, "!MSG<-WS 0x%x disable-vocab %s\n", client, name != nullptr ? name : "");
  if (name == nullptr) return kBadVocab;
  return Vocab_List.SetState(name, client, 0) != 0 ? kBadVocab : 0;
}

// Works on a list number, with no name lookup and no test for permanence; Discard_Vocab makes both
// checks.
int VOC_Direct::Drop_Vocab(int number) {
  Morvind::Sequence(Trace, 3, "Voc_Direct Drop_Vocab");
  Vocab_List.Drop(number);
  return 0;
}

/*
 * Picks the vocabularies for the next search in two passes over the decoder's clients. The first
 * finds the prototype set, and the second lists the enabled vocabularies, moves them to that set
 * where allowed and gathers the flags of their kinds. Afterwards the session's optional attention
 * is adjusted, and a mix of Viterbi and other vocabularies is refused. The set must be known
 * before the second pass, since it may rebuild match trees.
 */
#include <cstring>

#include "foundation/log_report.h"
#include "server/search_hooks.h"
#include "server/session.h"
#include "vocab/bsf_trans.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace {

// Trees are rebuilt for a new prototype set only when the phones they hold
// depend on it.
bool HasPhonologyMaps(Session* s) {
  const BsfTrans* trans = s != nullptr ? s->getProtData().ProtBsfTrans : nullptr;
  if (trans == nullptr) return false;
  for (int k = 0; k < 4; ++k)
    if (trans->TPhone(k)) return true;
  return false;
}

}  // namespace

// There is no bounds check on numbers, so it should have room for kCapacity entries. Callers must
// go by the count, since the flags can be nonzero even when nothing is listed.
int DC_Vocab_List::Enabled(int* count, int* numbers) {
  SearchDecoder& decoder = ActiveSearchDecoder();
  int above = 0;

  // The do-care vocabulary enabled last fixes the prototype set.
  const DC_Vocab* chosen = nullptr;
  decoder.ClientsIterate();
  for (int client = decoder.ClientsNext(&above); client != 0; client = decoder.ClientsNext(&above)) {
    if (decoder.ClientIsActive(client) == -1) continue;
    for (const DC_Vocab* v : slots_) {
      if (v == nullptr || v->Owner() != client || !v->Type(DC_Vocab::kFixedProt) || v->Is_Empty())
        continue;
      // The enable state is a rising stamp, so the largest is the latest: of stamps 4 and 9, the
      // vocabulary with 9 decides.
      if (v->Is_Enabled() > 0 && (chosen == nullptr || v->Is_Enabled() > chosen->Is_Enabled())) chosen = v;
    }
  }
  prototypes_ = chosen != nullptr ? chosen->Prototypes() : -1;
  if (count == nullptr) return 0;

  Session* session = sessionState();
  const int attention = session != nullptr ? session->getattn_vocab() : -1;
  int n = 0;
  int flags = 0;
  int viterbi = 0;
  bool text_seen = false;
  bool attention_seen = false;
  decoder.ClientsIterate();
  for (int client = decoder.ClientsNext(&above); client != 0; client = decoder.ClientsNext(&above)) {
    for (DC_Vocab* v : slots_) {
      if (v == nullptr || v->Owner() != client) continue;
      // A vocabulary also takes part when its owner vocabulary is enabled, but a grammar must be
      // enabled itself.
      const bool on =
          v->Is_Enabled() != 0 || (v->OwnerVocab()->Is_Enabled() != 0 && !v->Type(DC_Vocab::kGrammar));
      if (!on || v->Type(DC_Vocab::kSharedList) || v->Is_Suspended() || v->Is_Empty()) continue;
      // When the client walk reports 0 here, only the client's global vocabularies take part.
      if (above == 0 && !v->Type(DC_Vocab::kGlobal)) continue;
      // Vocabularies with a fixed set are left out on a mismatch, and the others are switched.
      // With none chosen the set is -1, and the others are switched to that too.
      if (v->Prototypes() != prototypes_) {
        if (v->Type(DC_Vocab::kFixedProt)) {
          LogMessage(KDZAE0189W, "DC_Vocab_List::Enabled", "Have enabled a different do-care vocabulary V%d",
                     v->Number() + 1);
          continue;
        }
        const int old = v->Prototypes();
        v->SetPrototypes(prototypes_);
        if (HasPhonologyMaps(session)) {
          KEL_TRACE(Logfile::VOC, 1, "Converting vocab V%d from %d %s to %d %s\n", v->Number() + 1, old,
                    "(tphon)", prototypes_, "(tphon)");
          // Passing no package rebuilds the tree from the lexeme rows. The set must be stored
          // first, as above.
          v->DefineFM(nullptr);
        }
      }
      numbers[n++] = v->Number();
      if (v->Type(DC_Vocab::kDictation)) {
        flags |= v->Type(DC_Vocab::kDictation | DC_Vocab::kNoHalt);
        if (std::strcmp(v->Get_Id(), "text") == 0) text_seen = true;
      }
      if (v->Type(DC_Vocab::kCommand)) flags |= DC_Vocab::kCommand;
      if (v->Type(DC_Vocab::kGrammar)) {
        flags |= DC_Vocab::kGrammar;
        if (!(v->Flags(0) & DC_Vocab::kMumbleFlag)) flags |= kNoMumble;
      }
      if (v->Type(DC_Vocab::kViterbi)) ++viterbi;
      if (v->Number() == attention) attention_seen = true;
    }
  }

  if (session != nullptr) {
    const int optional = session->getattn_optional();
    // Toggles only between -1 and 0, depending on whether both the attention vocabulary and "text"
    // are listed. A positive value is left as it is.
    const bool both = attention_seen && text_seen;
    if (!both && optional == 0)
      session->setattn_optional(-1);
    else if (both && optional < 0)
      session->setattn_optional(0);
  }

  if (viterbi > 0) {
    // With 2 Viterbi vocabularies among 3 the count becomes 0, so none is searched; only an
    // all-Viterbi list sets the flag.
    if (viterbi == n) {
      flags |= DC_Vocab::kViterbi;
    } else {
      KEL_TRACE(Logfile::VOC, 1, "ERROR: Cannot enable %d Viterbi and %d Stack grammars together!\n", viterbi,
                n - viterbi);
      n = 0;
    }
  }
  *count = n;
  return flags;
}

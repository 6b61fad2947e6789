/*
 * Connects the control and correction handlers to the engine by forwarding each call to the
 * decoder control, the session's pronunciation service, the language-model cache, the vocabulary
 * table or the session's spelling tree. The session's services are looked up again on every call,
 * so a change of the current session takes effect at the next one, and a missing service gives a
 * refusal, false or no results. Handlers get here through Ctl_Back_End(), which prefers an
 * installed replacement to the one engine object.
 */
#include "handlers/wsc_ctl_back_end.h"

#include <cstring>

#include "decoder/dc_direct.h"
#include "foundation/growable_array.h"
#include "lm/lmc_direct.h"
#include "protocol/return_codes.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"
#include "vocab/bsi_direct.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"
#include "vocab/spell_check.h"

namespace {

constexpr char kCtlTextVocab[] = "text";
// Word numbers one vocabulary's prefix search starts with room for.
constexpr int32_t kCtlWordNumbers = 500;
constexpr int32_t kCtlWordNumbersStep = 512;

// Null without a current session; callers turn that into TQ_RC_NOT_VALID_REQUEST.
BSI_Direct* CtlPronService() {
  Session* s = sessionState();
  return s ? s->getBSI_Dir() : nullptr;
}

// A tree that exists but is not open counts as no tree, so callers have a single null check to
// make.
SpellCheck* CtlSpellingTree() {
  Session* s = sessionState();
  BsfCloud* cloud = s ? s->getBaseformCloud() : nullptr;
  SpellCheck* tree = cloud ? cloud->getSpellCheck() : nullptr;
  return tree && tree->IsOpen() ? tree : nullptr;
}

class EngineCtlBackEnd final : public CtlBackEnd {
 public:
  void Recognize_Word(const char* request_id) override { DC_Dir.Recognize_Word(request_id); }
  void Halt_Recognizer(int appid) override { DC_Dir.Halt_Recognizer(appid); }
  void Event_Notify(const char* request_id, int event_id, int utterance, int frame,
                    uint32_t flags) override {
    DC_Dir.Event_Notify(request_id, event_id, utterance, frame, static_cast<int>(flags));
  }
  int Query_Alternates(int ntags, const int32_t* tags, int* nphrases, const int32_t** indices,
                       int* count, const _TQ_WORD** words) override {
    // The decoder's signature predates const; it reads the tags only.
    tags_.assign(tags, tags + ntags);
    // The decoder fills pointers to non-const data, which cannot be passed as the const out
    // parameters; locals take them and are copied over after the call.
    int* index = nullptr;
    _TQ_WORD* list = nullptr;
    const int rc = DC_Dir.Query_Alternates(ntags, tags_.data(), nphrases, &index, count, &list);
    *indices = index;
    *words = list;
    return rc;
  }
  int Query_Phrase_Alternatives(int* count, const _TQ_WORD** words, uint32_t* flags,
                                const char** vocab, const uint32_t** end_frames,
                                const uint32_t** begin_frames, const int32_t** annotations,
                                int16_t* score) override {
    _TQ_WORD* list = nullptr;
    int found = 0;
    char* name = nullptr;
    unsigned* ends = nullptr;
    unsigned* begins = nullptr;
    int* notes = nullptr;
    short s = 0;
    const int rc =
        DC_Dir.Query_Phrase_Alternatives(count, &list, &found, &name, &ends, &begins, &notes, &s);
    *words = list;
    *flags = static_cast<uint32_t>(found);
    *vocab = name;
    *end_frames = ends;
    *begin_frames = begins;
    *annotations = notes;
    *score = s;
    return rc;
  }

  // The code for a missing service differs from TQ_RC_NOT_INVOCAB, so a caller testing for an
  // unknown word does not mistake "cannot tell" for "unknown".
  int Spelling_Known(const char* spelling, int appid) override {
    BSI_Direct* b = CtlPronService();
    return b ? b->Query_Pronunciation(spelling, 0, nullptr, appid, nullptr, nullptr, nullptr)
             : TQ_RC_NOT_VALID_REQUEST;
  }
  int Correct_Word(int appid, int ntags, const int32_t* tags, int mode, int must_be_known, int n,
                   const char* const* spellings, const char* const* prons,
                   int* cache_updated) override {
    BSI_Direct* b = CtlPronService();
    if (b == nullptr) return TQ_RC_NOT_VALID_REQUEST;
    return b->Correct_Word(appid, ntags, tags, mode, must_be_known, n, spellings, prons,
                           cache_updated);
  }

  int Update_Cache(int appid, uint32_t flags, int document, int count,
                   const _TQ_WORD* words) override {
    return LMC_Dir.Update_Cache(appid, flags, document, count, words);
  }

  bool Text_Word(const char* spelling) override {
    DC_Vocab* v = nullptr;
    return Vocab_List.FindWord(kCtlTextVocab, 0, spelling, v) >= 1;
  }
  // Appends to out without sorting or removing repeats: a word active in two "text" vocabularies
  // appears twice, and Auto_Complete drops the second.
  void Text_Completions(const char* prefix, std::vector<const char*>* out) override {
    for (int slot = DC_Vocab_List::kCapacity - 1; slot >= 0; --slot) {
      DC_Vocab* v = Vocab_List.Get(slot);
      // Empty slots and vocabularies without spellings are passed over before their name is
      // compared.
      if (v == nullptr || v->Spellings() == nullptr || std::strcmp(v->Get_Id(), kCtlTextVocab) != 0)
        continue;
      growable_array<int> words(kCtlWordNumbers, kCtlWordNumbersStep);
      v->FindList(prefix, words);
      // The prefix search can return numbers of words that are not active, so each one is checked
      // before its spelling is handed out.
      for (int32_t i = 0; i < words.size(); ++i)
        if (v->In_Vocab(words[i])) out->push_back(v->Spelling(words[i]));
    }
  }
  bool Tree_Match(const char* spelling) override {
    SpellCheck* tree = CtlSpellingTree();
    return tree && tree->Match(spelling) != nullptr;
  }
  void Tree_Complete(const char* prefix, int limit, const std::vector<const char*>& known,
                     StrLst* out) override {
    SpellCheck* tree = CtlSpellingTree();
    if (tree == nullptr) return;
    // One more than the known count, so that the array has room for at least one entry even when
    // known is empty.
    growable_array<const char*> found(static_cast<int32_t>(known.size()) + 1, 1);
    for (const char* k : known) found.append(k);
    tree->AutoComplete(prefix, limit, found, out);
  }

 private:
  // The last request's tags, held as a member so that the copy outlives the decoder call.
  std::vector<int> tags_;
};

EngineCtlBackEnd g_engine_ctl;
CtlBackEnd* g_ctl = nullptr;

}  // namespace

CtlBackEnd& Ctl_Back_End() { return g_ctl ? *g_ctl : g_engine_ctl; }

// Passing the returned pointer back in later restores the earlier state, null included, so
// installations can be nested.
CtlBackEnd* InstallCtlBackEnd(CtlBackEnd* back_end) {
  CtlBackEnd* previous = g_ctl;
  g_ctl = back_end;
  return previous;
}

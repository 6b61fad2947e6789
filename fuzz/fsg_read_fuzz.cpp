// A grammar vocabulary defined from arbitrary bytes: as a file (plain,
// scrambled, format 2/3, or a package with fsg/vid/fsm/bgf members) or as a
// caller's buffer. Whatever defines must lay out a grammar whose every arc,
// from every state, stays inside its tables and names a word of the list.
// The grammar model made from it then fetches and looks up from every state.
// Input: a mode byte (bit 0: buffer instead of file), then the bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/morvind.h"
#include "lm/lm_caller.h"
#include "lm/lm_fsg.h"
#include "lm/lm_list.h"
#include "protocol/tq_scratch.h"
#include "server/search_records.h"
#include "server/session.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

#include "fuzz_util.h"

namespace {

Morvind g_log_holder;

using fuzz_util::Check;

class FuzzVocab : public DC_Vocab {
 public:
  using DC_Vocab::DC_Vocab;

  // Every state's arcs, walked as the grammar models do.
  void Walk(int kind) {
    if (fsg_data_ == nullptr) return;
    FsgView view;
    if (ParseFSG(kind, view) != kFsgOk) return;
    const FSGram_& g = view.grammar;
    Check(g.states >= 1 && g.arcs >= 0);
    const int words = Spellings()->count();
    const int externals = view.externCount;
    for (int s = 0; s + 1 < g.states; ++s) {
      for (int i = g.firstArc[s]; i < g.firstArc[s + 1]; ++i) {
        int64_t word;
        int64_t next;
        if (g.Extended()) {
          word = static_cast<uint32_t>(g.ArcsX()[i].word);
          next = g.ArcsX()[i].next;
          if (word > 0x7FFFFFFFLL - externals && word <= 0x7FFFFFFF) continue;
        } else {
          word = g.Arcs()[i].word;
          next = g.Arcs()[i].next;
          const int anno = g.Arcs()[i].anno;
          if (anno < g.annotations) (void)g.annotation[anno];
          if (word > 0xFFFF - externals) continue;
        }
        Check(next >= 0 && next < g.states);
        Check(word >= 0 && word < words);
        Check(Spelling(static_cast<int>(word)) != nullptr);
      }
    }
  }
};

// From every state (at most 4096), a lookup of a spread of words, the
// fast-match switching, completion and the state each word leads to.
template <class Model>
void WalkModel(Model& model, int words) {
  const int states = model.Grammar().states;
  std::vector<int> list;
  const int step = words > 32 ? words / 32 : 1;
  for (int w = 0; w < words; w += step) list.push_back(w);
  std::vector<short> scores(list.size());
  for (int s = 0; s < states && s < 4096; ++s) {
    model.Lookup_R(s, static_cast<int>(list.size()), list.data(), 0, scores.data(), 0, 0);
    model.activateFM(s, 0, 0);
    model.deactivateFM(s, 0);
    (void)model.Complete_R(s);
    sel probe{};
    for (int w : list) {
      probe.word = w;
      const int next = model.Get_State_R(s, &probe);
      Check(next >= -1 && next < states);
    }
  }
}

void WalkModels(int vocabulary, int words) {
  LM_List* mixture = LM.Mixture(vocabulary);
  LM_Base* base = mixture != nullptr ? mixture->Model(0) : nullptr;
  if (auto* fsg = dynamic_cast<LM_FSG*>(base)) WalkModel(*fsg, words);
  if (auto* fsh = dynamic_cast<LM_FSH*>(base)) WalkModel(*fsh, words);
}

const std::string& Directory() {
  static const std::string dir = fuzz_util::ScratchDirectory("/tmp/fsg_read_fuzz.XXXXXX");
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty file is retried with pauses: nothing to learn there.
  if (size < 2 || size > (1u << 16)) return 0;
  static Session session;
  static const bool ready = [] {
    setSessionState(&session);
    return true;
  }();
  (void)ready;
  Vocab_List.Cleanup();
  const bool buffer = (data[0] & 1) != 0;
  auto* v = new FuzzVocab("main", 0);
  Check(Vocab_List.Add(v, 1) >= 0);
  int count = 0;
  _TQ_VOCWORD* records = nullptr;
  if (buffer) {
    // Exact size, so that any read past it is caught.
    std::vector<unsigned char> bytes(data + 1, data + size);
    if (v->DefineGramBuff("nested", bytes.data(), static_cast<int>(bytes.size()), 0, &count, &records) == 0) {
      v->Walk(1);
      v->Walk(2);
      WalkModels(v->Number(), v->Spellings()->count());
    }
  } else {
    const std::string path = Directory() + "/main.fsg";
    Check(fuzz_util::WriteAll(path, data + 1, size - 1));
    short kind = -1;
    if (v->DefineGrammar(path.c_str(), static_cast<int>(0x80000000u), &count, &records, &kind) == 0 && kind <= 2 &&
        kind >= 0) {
      v->Walk(kind);
      WalkModels(v->Number(), v->Spellings()->count());
    }
  }
  if (records != nullptr) tq_delete(records);
  Vocab_List.Cleanup();
  return 0;
}

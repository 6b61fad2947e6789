#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "decoder/dc_clients.h"
#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "decoder/decoder_settings.h"
#include "decoder/fake_decoder_env.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"
#include "vocab/dc_vocab_fixture.h"

// Hand-built stacks over toy vocabularies: a current session with decoder
// settings, a clean vocabulary table, client table, decoder state and pool
// for each test, and helpers that make entries the way the search does.
namespace stack_fixture {

// A baseform store that answers phones from a table (id -> phone bytes).
class PhoneCloud : public BsfCloud {
 public:
  PhoneCloud() : BsfCloud(nullptr, nullptr) {}
  void Set(int id, const std::vector<uint8_t>& phones) {
    std::vector<uint8_t>& b = table_[id];
    b.assign(1, static_cast<uint8_t>(phones.size()));
    b.insert(b.end(), phones.begin(), phones.end());
  }
  const uint8_t* PPhones(int id) override {
    auto it = table_.find(id);
    return it != table_.end() ? it->second.data() : nullptr;
  }

 private:
  std::map<int, std::vector<uint8_t>> table_;
};

class StackScope {
 public:
  StackScope() {
    dc_free(nullptr);
    dc_print_forget();
    Clients.Reset();
    settings.current_max_stack_depth = 10;
    settings.continuous_speech = 0;
    settings.fm_weight1 = 64;
    settings.lm_weight1 = 192;
    table.session.getProtData().RecoParms = &settings;
    table.session.setBaseformCloud(&cloud);
  }
  ~StackScope() {
    dc_free(nullptr);
    delete[] px.paths;
    delete[] px.origin;
    table.session.getProtData().RecoParms = nullptr;
    table.session.setBaseformCloud(nullptr);
    Clients.Reset();
  }
  StackScope(const StackScope&) = delete;
  StackScope& operator=(const StackScope&) = delete;

  // The first stack of an utterance at frame t; its context head.
  sel* Start(int32_t t = 0, ctext context = {0, -1, -1, 0, 0, 0, 0}) {
    px.time = t;
    dc_istack(&context, &px);
    return px.paths[0];
  }

  // A fresh entry ending at t after from, as the search fills it before
  // insertion: lik is the path score, cumdm from's cumdm plus dm.
  static sel* Make(sel* from, int voc, int word, int32_t t, int32_t lik, int32_t bsf, int32_t dm = 0,
                   uint32_t flags = 0) {
    sel* s = dc_new(static_cast<sel*>(nullptr));
    s->next = nullptr;
    s->from = from;
    s->stk = nullptr;
    s->time = t;
    s->word = word;
    s->bsf = bsf;
    s->flags = flags;
    s->mark = 0;
    s->iter = 0;
    s->lik = lik;
    s->dm = dm;
    s->cumdm = (from != nullptr ? from->cumdm : 0) + dm;
    s->lm = 0;
    s->fm = 0;
    s->xtns = -1;
    s->nbmark = 0;
    s->start = t;
    s->lmst = from != nullptr ? from->lmst : 0;
    s->score = 99;
    s->voc = static_cast<int16_t>(voc);
    s->silflag = 0;
    s->energy = 0;
    s->frames = 0;
    s->noenergy = 1;
    s->twin = 0;
    return s;
  }

  // Makes and inserts; the entry, or null when refused (then released).
  static sel* Insert(sel* from, int voc, int word, int32_t t, int32_t lik, int32_t bsf, int32_t dm = 0,
                     uint32_t flags = 0) {
    sel* s = Make(from, voc, word, t, lik, bsf, dm, flags);
    if (dc_insel(s, from) == 1) return s;
    dc_delete(s);
    return nullptr;
  }

  // The entries of the stack of frame t, in order.
  static std::vector<sel*> At(int32_t t) {
    std::vector<sel*> out;
    for (stack* k = deco_parms.stack_head; k != nullptr; k = k->next)
      if (k->time == t)
        for (sel* s = k->sels; s != nullptr; s = s->next) out.push_back(s);
    return out;
  }
  // Their liks.
  static std::vector<int32_t> Liks(int32_t t) {
    std::vector<int32_t> out;
    for (sel* s : At(t)) out.push_back(s->lik);
    return out;
  }

  decoder_fakes::FakeDecoderEnv env;
  dc_vocab_fixture::TableScope table;
  DecoderSettings settings;
  PhoneCloud cloud;
  pathx px{};
  fixtures::TraceLevels levels;
};

}  // namespace stack_fixture

#include <climits>
#include <cmath>
#include <string>

#include "foundation/logfile.h"
#include "foundation/resolve.h"
#include "lm/lm_list.h"
#include "lm/lm_tokens.h"
#include "lm/lm_vocabulary.h"
#include "lm/lm_weight.h"

namespace {

constexpr std::size_t kEntryGrowth = 512;

LmVocabulary* TopicOf(const LM_Base* m) {
  if (m == nullptr || m->LmType() != kLmTrigram) return nullptr;
  LmVocabulary* v = ActiveLmVocabularies().ByNumber(m->VocabNumber());
  return v != nullptr && (v->TypeBits() & LmVocabulary::kTopic) != 0 ? v : nullptr;
}

}  // namespace

void LM_List::InitBaseSum() {
  const std::size_t width = static_cast<std::size_t>(n_) + 1;
  if (set_names_.empty()) {
    // Without weight sets the trigram models' own weights are the share
    // topics added later divide.
    trigram_share_ = 0.0f;
    for (int i = 0; i < n_; ++i) {
      if (LmType(i) == kLmTrigram) trigram_share_ += entries_[i].weight;
    }
    return;
  }
  for (int i = 0; i < n_; ++i) {
    if (LmType(i) != kLmTrigram) continue;
    for (std::size_t k = 0; k < set_names_.size(); ++k) {
      lambdas_[k * width] += lambdas_[k * width + 1 + i];
    }
  }
  const std::string first = set_names_[0];
  Set_Lambdas(first.c_str());
  if (set_names_.size() == 1) {
    set_names_.clear();
    lambdas_.clear();
  }
}

int LM_List::Set_Lambdas(const char* name) {
  if (name != nullptr) {
    const std::size_t width = static_cast<std::size_t>(n_) + 1;
    std::size_t k = set_names_.size();
    while (k > 0 && set_names_[k - 1] != name) --k;
    if (k == 0) return 0;
    const float* set = &lambdas_[(k - 1) * width];
    trigram_share_ = set[0];
    for (int i = 0; i < n_; ++i) entries_[i].weight = set[i + 1];
    KEL_TRACE(Logfile::LM, 1, "LM_List::Set_Lambdas - Changed to mixture '%s'\n", name);
  }

  int active = 0;
  for (const Entry& e : entries_) {
    const LmVocabulary* topic = TopicOf(e.model.get());
    if (topic != nullptr && !topic->Suspended()) ++active;
  }
  const double share = trigram_share_;
  double topics_sum = 0.0;
  for (Entry& e : entries_) {
    const LmVocabulary* topic = TopicOf(e.model.get());
    if (topic == nullptr) continue;
    const double a = topic->Suspended() ? 0.0 : share * e.weight / active;
    topics_sum += a;
    e.log_weight = LogWeight(a);
  }
  for (Entry& e : entries_) {
    if (e.model == nullptr) {
      e.log_weight = kNoScore;
    } else if (TopicOf(e.model.get()) != nullptr) {
      continue;
    } else if (e.model->LmType() != kLmTrigram || active == 0) {
      e.log_weight = LogWeight(e.weight);
    } else {
      e.log_weight = share > 0.0 ? LogWeight((share - topics_sum) * e.weight / share) : kNoScore;
    }
  }
  TraceWeights();
  return 1;
}

void LM_List::TraceWeights() const {
  if (!LoggerP->Enabled(Logfile::LM, 1)) return;
  KEL_TRACE(Logfile::LM, 1, "LM_List::Set_Lambdas ------\n");
  for (std::size_t k = 0; k < entries_.size(); ++k) {
    const LM_Base* m = entries_[k].model.get();
    KEL_TRACE(Logfile::LM, 1, "LM[%3d ].lambda = %7.3f\t(V%d)\n", static_cast<int>(k),
              std::pow(10.0, entries_[k].log_weight / 256.0), m != nullptr ? m->VocabNumber() + 1 : 0);
  }
}

int LM_List::Add_Topic(LmVocabulary* topic, int vocabularySize, Resolve* resolve) {
  const std::size_t before = entries_.size();
  const int r = topic != nullptr && resolve != nullptr ? AppendTopicModels(topic, vocabularySize, resolve)
                                                       : -1;
  if (r != 0) entries_.resize(before);
  return r;
}

int LM_List::AppendTopicModels(LmVocabulary* topic, int vocabularySize, Resolve* resolve) {
  int count = 0;
  const char* models_text = nullptr;
  const char* lambdas_text = nullptr;
  if (resolve->Parameter("Number-Language-Models", count, Resolve::kRequiredInt, 0, INT_MAX) != 0 ||
      resolve->Parameter("Language-Models", models_text, nullptr) != 0 || models_text == nullptr ||
      resolve->Parameter("Default-Lambdas", lambdas_text, nullptr) != 0 || lambdas_text == nullptr) {
    return -1;
  }
  const std::vector<std::string> names = SplitTokens(models_text, kListSeparators);
  const std::vector<std::string> weights = SplitTokens(lambdas_text, kListSeparators);
  const std::string stanza = resolve->GetStanza();
  const std::size_t before = entries_.size();
  int result = 0;
  for (int t = 0; t < count && result == 0; ++t) {
    if (entries_.size() == entries_.capacity()) entries_.reserve(entries_.size() + kEntryGrowth);
    entries_.emplace_back();
    if (static_cast<std::size_t>(t) >= names.size()) {
      result = -1;
      break;
    }
    KEL_TRACE(Logfile::ENG, 2, "    %-24s %s\n", "Topic Language Model", names[t].c_str());
    resolve->SetStanza(names[t].c_str());
    const char* type = nullptr;
    const int index = static_cast<int>(entries_.size()) - 1;
    if (resolve->Parameter("Language-Model-Type", type, nullptr) != 0 || type == nullptr ||
        std::string(type) != "Trigram" || Create(index, kLmTrigram, 0) != kCreateOk) {
      result = -1;
      break;
    }
    DefineImplicitLists();
    if (entries_[index].model->Define_Static(this, vocabularySize, resolve, nullptr) != 0) {
      result = -1;
      break;
    }
    entries_[index].model->SetVocabNumber(topic->Number());
  }
  resolve->SetStanza(stanza.c_str());
  if (result != 0) return result;
  const std::size_t added = entries_.size() - before;
  if (weights.size() < added) return -1;
  for (std::size_t j = 0; j < added; ++j) entries_[before + j].weight = TokenNumber(weights[j]);
  return 0;
}

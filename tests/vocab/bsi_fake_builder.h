#pragma once

#include <string>
#include <utility>
#include <vector>

#include "vocab/addword_builder.h"

// A scripted add-word builder: each answer is a field a test sets, and
// what the service hands it is recorded.
namespace bsi_fake_builder {

class FakeBuilder : public AddwordBuilder {
 public:
  // Answers.
  int init_result = 0;
  int check_baseform_result = 0;
  int check_pronunciation_result = 49;
  int do_word_result = 0;
  int lm_only_result = 0;
  int makebdy_result = 0;
  short makebdy_frames[3] = {0, 0, 0};
  int makeword_result = 0;
  std::string makeword_phones;
  int16_t best_score = kEmptyQueue;
  std::vector<std::string> answers;  // best first; also the text-only candidates

  // What the builder was given.
  short initialized_mode = -1;
  std::vector<std::string> texts;
  int boundary_start = -1;
  int boundary_likely = -1;
  std::vector<short> boundary_scores;

  void SetAllow(int allow) { allow_auto_ = allow; }
  void SetTreeCount(int n) { tree_count_ = n; }

  int Check_Baseform(const char* word, int, int, int, BsfCloud*) override {
    texts.emplace_back(word);
    return check_baseform_result;
  }
  int Initialize(Resolve*, BsfTrans*, Session*, short mode) override {
    mode_ = mode;
    initialized_mode = mode;
    return init_result;
  }
  int Check_Pronunciation(const char* spelling, const char*, int, int, BsfCloud*) override {
    texts.emplace_back(spelling);
    return check_pronunciation_result;
  }
  int Do_Word(const char* text, const char*, short, int, short, BsfTrans*) override {
    texts.emplace_back(text);
    return do_word_result;
  }
  int Do_Word_LM_only(const char* text) override {
    texts.emplace_back(text);
    return lm_only_result;
  }
  std::string BestBaseformB(int) override { return answers.empty() ? std::string() : answers.front(); }
  std::string BestTreeBaseformB(const char*, int n, int k) override {
    if (k < 0 || k >= n || k >= static_cast<int>(answers.size())) return std::string();
    return answers[static_cast<std::size_t>(k)];
  }
  int Makebdy(const char*, short& a, short& b, short& c, short) override {
    a = makebdy_frames[0];
    b = makebdy_frames[1];
    c = makebdy_frames[2];
    return makebdy_result;
  }
  int MakeWord(const char*, unsigned char* phones, int& length, unsigned& first, unsigned& second) override {
    length = static_cast<int>(makeword_phones.size());
    for (int i = 0; i < length; ++i) phones[i] = static_cast<unsigned char>(makeword_phones[static_cast<std::size_t>(i)]);
    first = 0;
    second = 0;
    return makeword_result;
  }
  void Set_Boundary(int start, int likely, short count, const short* scores) override {
    boundary_start = start;
    boundary_likely = likely;
    boundary_scores.assign(scores, scores + count);
  }
  int16_t BestScore() const override { return best_score; }
};

// Makes every opening of the service install a FakeBuilder (with the
// initialisation answer and "Allow Auto Addword" set here, or none when
// fail is set); puts the previous factory back when it goes.
class ScopedFakeFactory {
 public:
  ScopedFakeFactory() {
    previous_ = InstallAddwordBuilderFactory([this]() -> std::unique_ptr<AddwordBuilder> {
      if (fail) return nullptr;
      auto b = std::make_unique<FakeBuilder>();
      b->init_result = init_result;
      b->SetAllow(allow);
      last = b.get();
      return b;
    });
  }
  ~ScopedFakeFactory() { InstallAddwordBuilderFactory(std::move(previous_)); }
  ScopedFakeFactory(const ScopedFakeFactory&) = delete;
  ScopedFakeFactory& operator=(const ScopedFakeFactory&) = delete;

  int init_result = 0;
  int allow = 0;
  bool fail = false;
  FakeBuilder* last = nullptr;

 private:
  AddwordBuilderFactory previous_;
};

}  // namespace bsi_fake_builder

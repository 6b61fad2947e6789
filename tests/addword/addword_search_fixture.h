#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "addword/awpclass.h"
#include "addword_acoustic.h"
#include "addword_fixture/addword_set.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "match/fm_class.h"

// The add-word builder over the fixture's letter-to-sound data in the toy
// model's session, with a scripted fast match.
namespace addword_search_fixture {

using addword_fixture::LtsData;

// A fast match that scores each leaf of the subtree it was last given by a
// script over the leaf's phones.
class ScriptedFastMatch : public FM_Class {
 public:
  struct Leaf {
    int16_t score;
    int16_t end;
  };
  ScriptedFastMatch() : FM_Class(nullptr, nullptr) {}
  int Init_Bsfgen(bndy*, int) override {
    ++inits;
    return init_rc;
  }
  int Run_Tree(unsigned short* entries) override {
    ++runs;
    leaves_.clear();
    ends_.clear();
    std::vector<uint8_t> path;
    int leaf = 0;
    for (const unsigned short* w = entries; *w != 0; ++w) {
      const int depth = *w & AWP_Class::kDepthMask;
      path.resize(static_cast<std::size_t>(std::max(depth - 1, 0)));
      path.push_back(static_cast<uint8_t>(*w >> 8));
      if ((*w & AWP_Class::kLeafBit) == 0) continue;
      ++leaf;
      last_paths.push_back(path);
      const Leaf l = script ? script(path) : Leaf{0, 100};
      if (l.score == -32768) continue;
      leaves_.push_back(FM_ScoreStruct{leaf, l.score, 0, 0, 0});
      ends_.push_back(l.end);
    }
    leaves_.push_back(FM_ScoreStruct{});
    ends_.push_back(0);
    return run_rc;
  }
  int Wait_Tree(FM_ScoreStruct** scores, short** ends) override {
    ++waits;
    *scores = leaves_.data();
    *ends = ends_.data();
    return wait_rc;
  }
  int Close_Bsfgen() override {
    ++closes;
    return 0;
  }

  std::function<Leaf(const std::vector<uint8_t>&)> script;
  std::vector<std::vector<uint8_t>> last_paths;
  int init_rc = 0;
  int run_rc = 0;
  int wait_rc = 0;
  int inits = 0, runs = 0, waits = 0, closes = 0;

 private:
  std::vector<FM_ScoreStruct> leaves_;
  std::vector<short> ends_;
};

class Builder : public addword_acoustic::ToyModel {
 protected:
  void SetUp() override {
    ToyModel::SetUp();
    session_.setFM(&fm_);
  }
  void TearDown() override {
    builder_.reset();
    resolver_.reset();
    session_.setFM(nullptr);
    ToyModel::TearDown();
  }
  LtsData Data() const { return addword_fixture::ToyLtsData(options_set_); }
  // Writes data with the options and extra settings and initialises a
  // fresh builder: Initialize's result.
  int Init(const LtsData& data, const std::vector<addword_fixture::StanzaLine>& settings = {}) {
    builder_.reset();
    resolver_.reset();
    options_set_.overrides = settings;
    if (!addword_fixture::WriteAddwordData(dir_.path() + "/addword", data, options_set_, &layout_))
      return -1000;
    resolver_ = std::make_unique<Resolve>("Addword", 10, 12);
    if (resolver_->open(layout_.addword.c_str(), kStanzaReadOnly) != 0) return -1001;
    builder_ = std::make_unique<AWP_Class>();
    return builder_->Initialize(resolver_.get(), &data_.trans(), &session_, AWP_Class::kPhonetic);
  }
  // Phones of a 0-ended or counted string as names.
  std::string Text(const std::string& phones) {
    return Names(reinterpret_cast<const unsigned char*>(phones.data()), static_cast<int>(phones.size()));
  }
  // A recording of the phones between silences, its boundary set: the
  // path of its cepstra.
  std::string Record(const std::string& phones, int lead, int trail) {
    front_.planted = Word(phones, lead, trail);
    const int frames = static_cast<int>(front_.planted.size()) / options_.ranks_per_frame;
    const std::string path = dir_.path() + "/word.cep";
    EXPECT_TRUE(addword_acoustic::WriteCeps(path, frames));
    const short score = 0;
    builder_->Set_Boundary(lead - 1, lead - 1, 1, &score);
    return path;
  }

  addword_fixture::AddwordSetOptions options_set_;
  addword_fixture::AddwordSetLayout layout_;
  ScriptedFastMatch fm_;
  std::unique_ptr<Resolve> resolver_;
  std::unique_ptr<AWP_Class> builder_;
};

}  // namespace addword_search_fixture

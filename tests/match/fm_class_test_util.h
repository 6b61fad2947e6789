#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/file_write.h"
#include "fixtures/temp_dir.h"
#include "fm_test_translator.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "match/fm_class.h"
#include "server/session_hooks.h"

namespace fmtest {

using acoustic_fixture::StanzaLine;

// The base parts alone; the search answers as never prepared.
class BaseFM : public FM_Class {
 public:
  using FM_Class::FM_Class;
  int Run_Tree(unsigned short*) override { return 4; }
  int Wait_Tree(FM_ScoreStruct**, short**) override { return 4; }
  int Close_Bsfgen() override {
    addword_active = 0;
    return 0;
  }
};

// A session setting fixed by the test.
class FakeKnob : public SessionKnob {
 public:
  explicit FakeKnob(int mode) : mode_(mode) {}
  bool IsDynamic() const override { return false; }
  void SetDynamic(bool) override {}
  int Mode() const override { return mode_; }
  void SetMode(int mode) override { mode_ = mode; }

 private:
  int mode_;
};

// An acoustic model description holding lines, and optionally a private
// parameter file that the resolver consults first.
class ModelFiles {
 public:
  std::unique_ptr<Resolve> Open(const std::vector<StanzaLine>& lines,
                                const std::vector<StanzaLine>& personal = {}) {
    const std::string model = dir_.file("model.aid");
    EXPECT_TRUE(acoustic_fixture::WriteFileAtomic(model, acoustic_fixture::StanzaText(lines)));
    auto r = std::make_unique<Resolve>("model", 4, 1);
    EXPECT_EQ(r->open(model.c_str(), kStanzaReadOnly), 0);
    if (!personal.empty()) {
      const std::string own = dir_.file("private.prm");
      EXPECT_TRUE(acoustic_fixture::WriteFileAtomic(own, acoustic_fixture::StanzaText(personal)));
      EXPECT_EQ(r->open(own.c_str(), kStanzaReadOnly), 0);
    }
    return r;
  }

 private:
  fixtures::TempDir dir_;
};

// Forgets what a test left in the shared tables.
inline void ResetWorkspace() {
  FM_Workspace& w = FM_Class::Work();
  w.start = nullptr;
  w.labels = nullptr;
  w.paced_mode = 0;
  w.numFrames = 0;
}

}  // namespace fmtest

#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/phone_translator_files.h"
#include "addword/awpclass.h"
#include "addword_fixture/addword_set.h"
#include "fixtures/temp_dir.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "server/session.h"
#include "vocab/bsf_trans.h"

// A builder over the add-word fixture data and the toy translator, with a
// session of its own made current while the rig lives.
namespace addword_rig {

using addword_fixture::AddwordSetOptions;
using addword_fixture::LtsData;

// The toy translator loaded from files in dir; null when it did not load.
inline std::unique_ptr<BsfTrans> ToyTranslator(const fixtures::TempDir& dir) {
  std::string text;
  if (!acoustic_fixture::WriteTranslatorFiles(dir.path() + "/model",
                                              acoustic_fixture::ToyTranslatorFiles(), &text))
    return nullptr;
  const std::string prm = dir.path() + "/model/model.prm";
  if (!fixtures::WriteFile(prm, text)) return nullptr;
  auto trans = std::make_unique<BsfTrans>(nullptr);
  if (trans->Initialize(nullptr, prm.c_str(), nullptr) != 0) return nullptr;
  return trans;
}

class Rig {
 public:
  Rig() : previous_(setSessionState(&session)) { trans = ToyTranslator(dir); }
  ~Rig() {
    builder.reset();
    resolver.reset();
    setSessionState(previous_);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // The data the options would write.
  LtsData Data() const { return addword_fixture::ToyLtsData(options); }
  // Writes data (the toy data when none is given) with the options.
  bool Write() { return Write(Data()); }
  bool Write(const LtsData& data) {
    return addword_fixture::WriteAddwordData(data_dir(), data, options, &layout);
  }
  // A fresh builder and resolver over the written "Addword" file.
  void Open() {
    builder.reset();
    resolver = std::make_unique<Resolve>("Addword", 10, 12);
    ASSERT_EQ(resolver->open(layout.addword.c_str(), kStanzaReadOnly), 0);
    builder = std::make_unique<AWP_Class>();
  }
  // Writes, opens and initialises: the result of Initialize.
  int Initialize(short type = AWP_Class::kPhonetic) { return Initialize(Data(), type); }
  int Initialize(const LtsData& data, short type = AWP_Class::kPhonetic) {
    if (!Write(data)) return -1000;
    Open();
    if (builder == nullptr) return -1001;
    return builder->Initialize(resolver.get(), trans.get(), &session, type);
  }
  std::string data_dir() const { return dir.path() + "/addword"; }

  fixtures::TempDir dir;
  Session session;
  std::unique_ptr<BsfTrans> trans;
  AddwordSetOptions options;
  addword_fixture::AddwordSetLayout layout;
  std::unique_ptr<Resolve> resolver;
  std::unique_ptr<AWP_Class> builder;

 private:
  Session* previous_;
};

// Phone numbers of names of the fixture's phone file.
inline std::string Phones(const LtsData& data, const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    for (std::size_t i = 0; i < data.phone_names.size(); ++i)
      if (data.phone_names[i] == n) out += static_cast<char>(i + 1);
  }
  return out;
}

}  // namespace addword_rig

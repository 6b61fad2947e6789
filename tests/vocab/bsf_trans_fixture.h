#pragma once

#include <string>

#include "acoustic_fixture/phone_translator_files.h"
#include "fixtures/temp_dir.h"
#include "vocab/bsf_trans.h"

namespace bsf_trans_fixture {

// Writes files and a parameter file into a fresh directory and loads
// translator from it; the result of Initialize, or -100 when writing failed.
inline int Load(BsfTrans& translator, const acoustic_fixture::TranslatorFiles& files,
                const fixtures::TempDir& dir) {
  std::string text;
  if (!acoustic_fixture::WriteTranslatorFiles(dir.path(), files, &text)) return -100;
  const std::string prm = dir.file("model.prm");
  if (!fixtures::WriteFile(prm, text)) return -100;
  return translator.Initialize(nullptr, prm.c_str(), nullptr);
}

}  // namespace bsf_trans_fixture

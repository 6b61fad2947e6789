#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acoustic_fixture/cdcn_files.h"
#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"
#include "foundation/morvind.h"
#include "frontend/cdcn.h"

// Writes normaliser files into a temporary directory and loads them.
class CdcnTest : public ::testing::Test {
 protected:
  std::string MeansPath() const { return dir_.file("book.mean"); }
  std::string VarPath() const { return dir_.file("book.var"); }
  std::string NnqPath() const { return dir_.file("user.nnq"); }

  // Writes book and an environment (the silence centroid and no tilt when
  // noise is empty) for cdcn's settings, then initialises it.
  int Load(CDCN2& cdcn, const acoustic_fixture::CdcnBook& book, std::vector<float> noise = {},
           std::vector<float> tilt = {}) {
    EXPECT_TRUE(acoustic_fixture::WriteCdcnMeans(MeansPath(), book.means));
    EXPECT_TRUE(acoustic_fixture::WriteCdcnPrecision(VarPath(), book.precision));
    if (noise.empty()) {
      acoustic_fixture::SilenceEnvironment(book, cdcn.numFilters, &noise, &tilt);
      // The environment has the working dimension: no pitch slot in it.
      if (cdcn.pitchSlot) {
        noise.erase(noise.end() - 2);
        tilt.pop_back();
      }
    }
    EXPECT_TRUE(acoustic_fixture::WriteCdcnEnvironment(NnqPath(), noise, tilt));
    return Init(cdcn);
  }
  int Init(CDCN2& cdcn) {
    return cdcn.init(MeansPath().c_str(), VarPath().c_str(), NnqPath().c_str());
  }

  Morvind holder_;  // the log outlives the capture
  fixtures::TempDir dir_;
  fixtures::LogCapture cap_;
};

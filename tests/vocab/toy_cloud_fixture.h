#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bsf_trans_fixture.h"
#include "fixtures/pool_files.h"
#include "fixtures/static_vocab_files.h"
#include "fixtures/temp_dir.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"
#include "vocab/bsf_trans.h"

// The toy translator and a baseform cloud over it, installed in a session:
// the temporary pool takes number 0, the toy pool kToyPool.
namespace toy_cloud_fixture {

constexpr int kToyPool = 1;

// Call through ASSERT_NO_FATAL_FAILURE: it asserts on the way.
inline void Install(Session& session, const fixtures::TempDir& dir, std::unique_ptr<BsfTrans>& trans,
                    std::unique_ptr<BsfCloud>& cloud, std::string& pool_path) {
  trans = std::make_unique<BsfTrans>(nullptr);
  ASSERT_EQ(bsf_trans_fixture::Load(*trans, acoustic_fixture::ToyTranslatorFiles(), dir), 0);
  cloud = std::make_unique<BsfCloud>(&session, nullptr);
  cloud->setBsfTrans(trans.get());
  session.setBaseformCloud(cloud.get());
  session.getProtData().ProtBsfTrans = trans.get();
  ASSERT_EQ(cloud->Add_Pool("", 1), 0);
  pool_path = fixtures::WriteStaticPool(dir.path(), "toy", fixtures::toy_text::Pool());
  ASSERT_EQ(cloud->Add_Pool(pool_path.c_str(), 0), kToyPool);
}

// The toy translator with a cloud whose personal pool (a file in dir) is
// number 0 and whose temporary pool is number 1.
inline void InstallPersonal(Session& session, const fixtures::TempDir& dir, std::unique_ptr<BsfTrans>& trans,
                            std::unique_ptr<BsfCloud>& cloud) {
  trans = std::make_unique<BsfTrans>(nullptr);
  ASSERT_EQ(bsf_trans_fixture::Load(*trans, acoustic_fixture::ToyTranslatorFiles(), dir), 0);
  cloud = std::make_unique<BsfCloud>(&session, nullptr);
  cloud->setBsfTrans(trans.get());
  session.setBaseformCloud(cloud.get());
  ASSERT_EQ(cloud->Add_Pool(dir.file("personal.ppl").c_str(), 2), 0);
  ASSERT_EQ(cloud->Add_Pool("", 11), 1);
}

inline void Remove(Session& session, std::unique_ptr<BsfTrans>& trans, std::unique_ptr<BsfCloud>& cloud) {
  session.setBaseformCloud(nullptr);
  session.getProtData().ProtBsfTrans = nullptr;
  cloud.reset();
  trans.reset();
}

}  // namespace toy_cloud_fixture

#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "fixtures/user_tree.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "frontend/le_bytes.h"
#include "frontend/sig_pro_host.h"
#include "server/server_test_util.h"
#include "server/session.h"

namespace host_norm_test {

constexpr int kDim = 13;

// The host's running means.
inline std::vector<float> MeansOf(const SigPro_Host& h) {
  return std::vector<float>(h.norm.Means(), h.norm.Means() + kDim);
}

inline std::string MeanBytes(const std::vector<float>& values) {
  std::string bytes(values.size() * 4, '\0');
  for (std::size_t i = 0; i < values.size(); ++i)
    le_bytes::StoreLe32(reinterpret_cast<unsigned char*>(bytes.data()) + 4 * i,
                        std::bit_cast<uint32_t>(values[i]));
  return bytes;
}

inline std::vector<float> Floats(const std::string& bytes) {
  std::vector<float> v(bytes.size() / 4);
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = le_bytes::LoadF32(reinterpret_cast<const unsigned char*>(bytes.data()) + 4 * i);
  return v;
}

// dim values: cepstra base + i, energy reference last.
inline std::vector<float> MeanVector(float base, float reference) {
  std::vector<float> v(kDim);
  for (int i = 0; i < kDim - 1; ++i) v[i] = base + static_cast<float>(i);
  v[kDim - 1] = reference;
  return v;
}

inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A user "alice" under a users root, a resolver over a description with a
// "Parameters" and a "Prototypes" section, and a live front end made for
// the current session with the geometry set by hand (13 values).
class HostNormalizeTest : public ::testing::Test {
 protected:
  static constexpr const char* kPrototypes = "\tName = proto\n\tPCMrate = 11\n";

  void SetUp() override { ASSERT_EQ(::mkdir(UserDir().c_str(), 0755), 0); }
  void TearDown() override {
    host_.reset();
    session_.setResolve(nullptr);
  }

  std::string UserDir() const { return tree_.user_dir("alice"); }
  // The mean file of enrollment version 1.
  std::string NewName() const { return UserDir() + "/proto11.e01"; }
  std::string OlderName() const { return UserDir() + "/enr.mnr"; }
  std::string InitialFile() const { return tree_.base() + "/initial.mnr"; }

  // The description; parameters are lines "\tkey = value\n".
  void Configure(const std::string& parameters, const std::string& prototypes = kPrototypes) {
    const std::string path = tree_.base() + "/acoustic.ini";
    ASSERT_TRUE(fixtures::WriteFile(path, "Parameters:\n" + parameters + "Prototypes:\n" +
                                              prototypes));
    // A fresh resolver: a second open would read the file as a secondary.
    session_.setResolve(nullptr);
    resolve_ = std::make_unique<Resolve>("acoustic", 2, 0);
    ASSERT_EQ(resolve_->open(path.c_str(), kStanzaReadOnly), 0);
    session_.setResolve(resolve_.get());
  }
  // The usual description: an initial mean file of (1 + i, 2000).
  void ConfigureWithInitial(const std::string& parameters = "") {
    ASSERT_TRUE(fixtures::WriteFile(InitialFile(), MeanBytes(MeanVector(1.0f, 2000.0f))));
    Configure("\tSigPro_MeanNorm_File = initial.mnr\n" + parameters);
  }

  SigPro_Host& MakeHost(const char* version = "1") {
    host_ = std::make_unique<SigPro_Host>();
    SigPro_Host& h = *host_;
    h.cep_dimension = kDim;
    h.n_channels = kDim;
    h.settings.num_cepstra = kDim - 1;
    std::strcpy(h.user, "alice");
    std::strcpy(h.enrollment, "enr");
    h.enroll_version = version;
    h.energy_mode = 1;
    h.norm.PrepareMeans(kDim);
    return h;
  }
  // The normaliser's part of Initialize, in its order.
  int InitNorm(SigPro_Host& h) {
    h.norm.Init_CDCN();
    h.norm.Init_Fast_Adaptation();
    const int rc = h.norm.Init_Normalize();
    if (rc != 0) return rc;
    h.norm.Init_Early_Normalization();
    return 0;
  }
  SigPro_Host& Ready(const std::string& parameters = "") {
    ConfigureWithInitial(parameters);
    SigPro_Host& h = MakeHost();
    EXPECT_EQ(InitNorm(h), 0);
    return h;
  }

  // A cepstral vector of kDim values: c for the cepstra, energy e.
  static std::vector<float> Frame(float c, float e) {
    std::vector<float> v(kDim, c);
    v[kDim - 1] = e;
    return v;
  }

  fixtures::UserTree tree_;  // the users root and the description's directory
  Session session_;
  server_test::CurrentSession current_{&session_};
  std::unique_ptr<Resolve> resolve_;
  std::unique_ptr<SigPro_Host> host_;
};

}  // namespace host_norm_test

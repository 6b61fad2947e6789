/*
 * Opens the pronunciation service on settings the rig writes to disk and checks what callers see
 * of its automatic addword. Open writes the settings first, so a test changes rig_.options before
 * calling it. The service then gets its builder, which hangs itself on the cloud as grower and may
 * leave an acadwo in the session. Session, cloud and builder thus point at each other, and
 * teardown takes them apart in a fixed order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "addword/addword_install.h"
#include "addword/awpclass.h"
#include "addword_rig.h"
#include "vocab/bsf_cloud.h"
#include "vocab/bsi_direct.h"

namespace addword_service_test {

// The real builder behind the pronunciation service while alive.
class RealBuilder {
 public:
  RealBuilder() { InstallAddwordBuilder(); }
  ~RealBuilder() { RemoveAddwordBuilder(); }
  RealBuilder(const RealBuilder&) = delete;
  RealBuilder& operator=(const RealBuilder&) = delete;
};

// A pronunciation service over the rig's session with a personal pool.
class AddwordService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(rig_.trans, nullptr);
    cloud_ = std::make_unique<BsfCloud>(&rig_.session, nullptr);
    cloud_->setBsfTrans(rig_.trans.get());
    rig_.session.setBaseformCloud(cloud_.get());
    ASSERT_EQ(cloud_->Add_Pool(rig_.dir.file("personal.ppl").c_str(), 2), 0);
  }
  // The service goes first, while the session and the cloud its builder is tied to still exist.
  // The session then drops its pointer before the cloud is freed, so it is not left dangling.
  void TearDown() override {
    service_.reset();
    rig_.session.setBaseformCloud(nullptr);
    cloud_.reset();
  }
  int Open(int kind) {
    // -1000 keeps a failed write apart from the service's own return codes.
    if (!rig_.Write()) return -1000;
    return service_->Open_Session(rig_.layout.addword.c_str(), 0, &rig_.session, kind);
  }
  int Query() {
    // Starts at neither 0 nor 1, so an answer that was not filled in shows up.
    int value = -1;
    EXPECT_EQ(service_->QueryAutoAddword(&value), 0);
    return value;
  }

  // Declared first and so destroyed last: the builder is installed before service_ exists and
  // removed after it is gone.
  RealBuilder real_;
  addword_rig::Rig rig_;
  std::unique_ptr<BsfCloud> cloud_;
  std::unique_ptr<BSI_Direct> service_ = std::make_unique<BSI_Direct>();
};

TEST_F(AddwordService, AutomaticAddwordAsTheSettingsRequestsSeeIt) {
  rig_.options.allow_auto_addword = 1;
  ASSERT_EQ(Open(BSI_Direct::kPhonetic), 0);
  auto* builder = dynamic_cast<AWP_Class*>(service_->Builder());
  ASSERT_NE(builder, nullptr);
  EXPECT_EQ(builder->loaded, 1);
  EXPECT_EQ(cloud_->getGrower(), builder);
  EXPECT_TRUE(builder->AutoAddword());
  EXPECT_EQ(Query(), 1);
  EXPECT_EQ(service_->SetAutoAddword(0), 0);
  EXPECT_EQ(Query(), 0);
  EXPECT_FALSE(builder->AutoAddword());
  EXPECT_EQ(service_->SetAutoAddword(1), 0);
  EXPECT_EQ(Query(), 1);
  // Spellings alone are built; the answers of a recording are not there.
  EXPECT_EQ(builder->Do_Word_LM_only("abc"), 0);
  EXPECT_GE(builder->TreeCount(), 1);
  EXPECT_EQ(builder->BestScore(), AddwordBuilder::kEmptyQueue);
}

TEST_F(AddwordService, NotAllowedStaysOff) {
  rig_.options.allow_auto_addword = 0;
  ASSERT_EQ(Open(BSI_Direct::kPhonetic), 0);
  EXPECT_EQ(Query(), 0);
  // The refusal is code 40, and the state stays 0.
  EXPECT_EQ(service_->SetAutoAddword(1), 40);
  EXPECT_EQ(Query(), 0);
}

TEST_F(AddwordService, OpeningKinds) {
  struct Row {
    int kind;
    short mode;
  } rows[] = {{BSI_Direct::kPhonetic, AWP_Class::kPhonetic},
              {BSI_Direct::kAcoustic, AWP_Class::kAcoustic},
              {BSI_Direct::kTree, AWP_Class::kPhonetic}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.kind);
    ASSERT_EQ(Open(r.kind), 0);
    ASSERT_NE(service_->Builder(), nullptr);
    EXPECT_EQ(service_->Builder()->Mode(), r.mode);
    // An acoustic-only builder stays with the session until the builder goes.
    EXPECT_EQ(rig_.session.getAcadwo() != nullptr, r.kind != BSI_Direct::kTree);
  }
  service_->Close_Session();
  EXPECT_EQ(rig_.session.getAcadwo(), nullptr);
}

TEST_F(AddwordService, BadDataFailsTheOpening) {
  rig_.options.overrides = {{"Phonetic Baseform Builder", "Separators", "[#]"}};
  EXPECT_EQ(Open(BSI_Direct::kPhonetic), AWP_Class::kBadCharacter);
}

}  // namespace addword_service_test

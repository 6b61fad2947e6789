#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/model_set.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "fixtures/user_tree.h"
#include "foundation/message_id.h"
#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "frontend/rlabel.h"
#include "frontend/sig_pro_host.h"
#include "frontend/trainer.h"
#include "server/server_test_util.h"
#include "server/session.h"

// Shared by the live front end's tests: a user data tree with one user and
// one enrollment, the generator's acoustic model in the language's models
// directory opened as the current session's resolver (acoustic id set,
// 10 ms frames), optional overrides of any key in a secondary stanza file,
// log capture, and a recording trainer.
namespace host_test {

using fixtures::StanzaLine;
using fixtures::StanzaLines;

// What recording trainers did, in order, as texts such as "release" or
// "initialize 20 <labeler name>"; also the labeler each one holds now.
struct TrainerRecord {
  std::vector<std::string> calls;
  int made = 0;
  int alive = 0;
  int initial_mode = Trainer::kOff;
  int initialize_result = 0;
  const RLabel3* held = nullptr;  // labeler of the last initialisation, null after release
  const char* held_name = nullptr;
  // Calls made while the labeler held was no longer the session's.
  int stale = 0;
};

inline TrainerRecord& Recorded() {
  static TrainerRecord record;
  return record;
}

// A trainer that writes down every call. Whenever it is called it checks
// that the labeler it holds is still the one the session names (counted in
// stale otherwise) and touches it, so a labeler deleted under it also shows
// up under the sanitizers.
class RecordingTrainer : public Trainer {
 public:
  RecordingTrainer() {
    mode = Recorded().initial_mode;
    ++Recorded().made;
    ++Recorded().alive;
  }
  ~RecordingTrainer() override {
    Touch();
    --Recorded().alive;
    Recorded().held = nullptr;
    Recorded().calls.push_back("deleted");
  }
  int initialize(const char* user, const char* enrollment, int cluster, const char* location,
                 const char* name, const char* alias, const char* version, int labels,
                 RLabel3* labeler) override {
    Touch();
    Hold(labeler);
    Recorded().calls.push_back(std::string("initialize full ") + Text(user) + " " +
                               Text(enrollment) + " " + std::to_string(cluster) + " " +
                               Text(location) + " " + Text(name) + " " + Text(alias) + " " +
                               Text(version) + " " + std::to_string(labels) + " " +
                               NameOf(labeler));
    return Recorded().initialize_result;
  }
  int initialize(int labels, RLabel3* labeler) override {
    Touch();
    Hold(labeler);
    Recorded().calls.push_back("initialize " + std::to_string(labels) + " " + NameOf(labeler));
    return Recorded().initialize_result;
  }
  void saveFileNamesForMllr(const char* user, const char* enrollment, int cluster,
                            const char* location, const char* name, const char* alias,
                            const char* version) override {
    Touch();
    Recorded().calls.push_back(std::string("names ") + Text(user) + " " + Text(enrollment) + " " +
                               std::to_string(cluster) + " " + Text(location) + " " + Text(name) +
                               " " + Text(alias) + " " + Text(version));
  }
  void release() override {
    Touch();
    Recorded().held = nullptr;
    Recorded().calls.push_back("release");
  }

 private:
  static std::string Text(const char* s) { return s != nullptr ? s : "<null>"; }
  static std::string NameOf(const RLabel3* labeler) {
    return labeler != nullptr ? labeler->QueryName() : "<none>";
  }
  static void Hold(const RLabel3* labeler) {
    Recorded().held = labeler;
    Recorded().held_name = labeler != nullptr ? labeler->QueryName() : nullptr;
  }
  static void Touch() {
    if (Recorded().held == nullptr) return;
    Session* session = sessionState();
    if (session == nullptr || session->getProtData().LabelerId != Recorded().held_name) {
      ++Recorded().stale;
      return;
    }
    (void)Recorded().held->get_dim();
  }
};

inline std::unique_ptr<Trainer> MakeRecordingTrainer() {
  return std::make_unique<RecordingTrainer>();
}

// Installs recording trainers (starting in mode) for its lifetime; the
// record starts empty.
class RecordingTrainers {
 public:
  explicit RecordingTrainers(int mode = Trainer::kOff) {
    Recorded() = TrainerRecord{};
    Recorded().initial_mode = mode;
    previous_ = InstallTrainerFactory(&MakeRecordingTrainer);
  }
  ~RecordingTrainers() { InstallTrainerFactory(previous_); }
  RecordingTrainers(const RecordingTrainers&) = delete;
  RecordingTrainers& operator=(const RecordingTrainers&) = delete;

 private:
  TrainerFactory previous_ = nullptr;
};

class HostTest : public ::testing::Test {
 protected:
  static constexpr const char* kUser = "alice";
  static constexpr const char* kEnrollment = "enr1";
  static constexpr const char* kLanguage = "en";

  void SetUp() override {
    ASSERT_TRUE(tree_.AddUser(kUser, "Alice", "test user"));
    ASSERT_TRUE(tree_.AddEnrollment(kUser, kEnrollment, enrollment_lines_));
    ASSERT_TRUE(tree_.AddLanguage(kLanguage, "English"));
    ASSERT_TRUE(acoustic_fixture::WriteModelSet(models_dir(), model_));
    session_.setAcousticId(model_.id.c_str());
    session_.setmsecs_per_frame(10.0);
    cap_.clear();
  }
  void TearDown() override {
    host_.reset();
    session_.setResolve(nullptr);
  }

  // Starts over with another configuration: the host goes, then the
  // resolver; the next MakeHost opens a new one with these overrides.
  void Reconfigure(const StanzaLines& lines) {
    host_.reset();
    session_.setResolve(nullptr);
    resolve_ = std::make_unique<Resolve>("acoustic", 14, 30);
    resolve_open_ = false;
    overrides_ = lines;
  }

  std::string models_dir() const { return tree_.models_dir(kLanguage); }
  acoustic_fixture::ModelSetLayout layout() const {
    return acoustic_fixture::ModelSetPaths(models_dir(), model_);
  }

  // Keys looked up before the model's own (any stanza); call before the
  // resolver is opened (MakeHost or OpenModel).
  void Configure(const StanzaLines& lines) { overrides_ = lines; }
  // Lines of the enrollment file (rewritten now).
  void SetEnrollment(const StanzaLines& lines) {
    ASSERT_TRUE(tree_.AddEnrollment(kUser, kEnrollment, lines));
  }

  // Opens the session's resolver over the model (and the overrides).
  void OpenModel() {
    if (resolve_open_) return;
    ASSERT_EQ(resolve_->open(layout().aid.c_str(), kStanzaReadOnly), 0);
    if (!overrides_.empty()) {
      const std::string path = models_dir() + "/overrides.ini";
      ASSERT_TRUE(fixtures::WriteStanzaFile(path, overrides_));
      ASSERT_EQ(resolve_->open(path.c_str(), kStanzaReadOnly), 0);
    }
    resolve_->SetStanza("Parameters");
    session_.setResolve(resolve_.get());
    resolve_open_ = true;
  }

  // Instead of the model: a resolver over a "Parameters" stanza holding
  // only lines and the model's initial mean file.
  void OpenBare(const StanzaLines& lines) {
    StanzaLines all = lines;
    all.push_back({"Parameters", "SigPro_MeanNorm_File", model_.id + ".mnr"});
    const std::string path = models_dir() + "/bare.ini";
    ASSERT_TRUE(fixtures::WriteStanzaFile(path, all));
    ASSERT_EQ(resolve_->open(path.c_str(), kStanzaReadOnly), 0);
    resolve_->SetStanza("Parameters");
    session_.setResolve(resolve_.get());
    resolve_open_ = true;
  }

  // A connected host made for the session; Initialize's result in
  // *result (expected 0 when result is null).
  SigPro_Host& MakeHost(int* result = nullptr) {
    OpenModel();
    host_.reset();
    host_ = std::make_unique<SigPro_Host>();
    EXPECT_EQ(host_->Connect(), 0);
    labels_per_frame_ = -1;
    max_frames_ = -1;
    const int rc = host_->Initialize(kUser, kEnrollment, labels_per_frame_, max_frames_, nullptr);
    if (result != nullptr) {
      *result = rc;
    } else {
      EXPECT_EQ(rc, 0) << fixtures::Dump(cap_);
    }
    return *host_;
  }

  int Count(const MessageId& id) const { return fixtures::Count(cap_, id); }
  bool Traced(const std::string& needle) const { return fixtures::Traced(cap_, needle); }
  std::string Dump() const { return fixtures::Dump(cap_); }

  fixtures::TraceLevels levels_;
  fixtures::UserTree tree_;
  acoustic_fixture::ModelSetOptions model_;
  StanzaLines enrollment_lines_ = {{"Enroll", "Version", "01"}, {"Info", "Version", "10.0"}};
  StanzaLines overrides_;
  server_test::SavedRecords records_;
  Session session_;
  server_test::CurrentSession current_{&session_};
  std::unique_ptr<Resolve> resolve_ = std::make_unique<Resolve>("acoustic", 14, 30);
  bool resolve_open_ = false;
  fixtures::LogCapture cap_;
  int labels_per_frame_ = -1;
  int max_frames_ = -1;
  std::unique_ptr<SigPro_Host> host_;
};

}  // namespace host_test

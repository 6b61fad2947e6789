/*
 * Builds, for each test, a temporary directory tree, a session with acoustic data, a baseform
 * cloud and a base vocabulary, and takes the shared state down afterwards. SetUp() goes from files
 * to session to cloud to base, because each step uses the one before. Tests write topics with
 * AddTopic(), request them with SetTopics(), and look at the outcome through TopicVocab(),
 * Active(), Derived() and History(). After a Vocab_List.Cleanup() a test must call DefineBase()
 * before the next request, since base_ went with the table.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "acoustic_fixture/model_set.h"
#include "dc_vocab_fixture.h"
#include "fixtures/log_capture.h"
#include "fixtures/static_vocab_files.h"
#include "fixtures/temp_dir.h"
#include "fixtures/topic_files.h"
#include "fixtures/toy_acoustic_data.h"
#include "foundation/resolve.h"
#include "foundation/sysvars.h"
#include "match/fm_class.h"
#include "match/fm_host.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"
#include "vocab/topic_class.h"

// A session with the toy acoustic model, the toy "text" vocabulary as the
// base (version "toybase"), a user with a user file, a task directory
// whose sibling "topics" holds the topic files, and a read-write root.
namespace topic_fixture {

// Names the derived files and is the second half of the history key, "task1 toybase".
constexpr char kBaseVersion[] = "toybase";
constexpr char kTask[] = "task1";
// The paths below spell "u1" out, so a change here has to be made there too.
constexpr char kUser[] = "u1";

class TopicSession : public ::testing::Test {
 protected:
  void SetUp() override {
    FM_Host::ResetState();
    root_ = dir_.path();
    // Parents come before their children, because mkdir() does not create missing ones.
    for (const char* d : {"/lang", "/lang/tasks", "/lang/topics", "/users", "/users/u1", "/rw"})
      ASSERT_EQ(::mkdir((root_ + d).c_str(), 0775), 0) << d;
    ASSERT_TRUE(fixtures::WriteFile(UserFile(), "User:\n  Name = U\n"));
    ASSERT_TRUE(acoustic_fixture::WriteModelSet(root_, options_));
    Session& s = scope_.session;
    ASSERT_EQ(s.Define_Session(0, "en", kUser, "e1", kTask, nullptr, nullptr, (root_ + "/users/u1").c_str(),
                               (root_ + "/lang/tasks").c_str(), nullptr, nullptr),
              0);
    ASSERT_EQ(data_.Load(s, acoustic_fixture::ModelSetPaths(root_, options_).aid), 0);
    cloud_ = std::make_unique<BsfCloud>(&s, nullptr);
    cloud_->setBsfTrans(&data_.trans());
    s.setBaseformCloud(cloud_.get());
    // The pool without a path takes number 0, which is why DefineBase() expects at least 1 for the
    // base's pool.
    ASSERT_EQ(cloud_->Add_Pool("", 1), 0);
    pool_path_ = fixtures::WriteStaticPool(root_, "toy", fixtures::toy_text::Pool());
    base_vid_ = fixtures::WriteStaticVocab(root_, "text", fixtures::toy_text::TrigramVocabulary(root_));
    sysvset(SPCH_RW, (root_ + "/rw").c_str());
    previous_topics_ = s.setTopicClass(&topics_);
    DefineBase();
  }
  void TearDown() override {
    // The vocabularies go first, while the session still has the topic table and the cloud. Both
    // pointers must then be withdrawn, because topics_ and cloud_ are destroyed before scope_,
    // which holds the session.
    Vocab_List.Cleanup();
    scope_.session.setTopicClass(previous_topics_);
    scope_.session.setBaseformCloud(nullptr);
    scope_.session.setlabelBuf(nullptr);
    sysvset(SPCH_RW, nullptr);
    FM_Host::ResetState();
    // This work area is reached through a static call and outlives the fixture, so its pointers
    // and frame count are cleared for the next test.
    FM_Class::Work().start = nullptr;
    FM_Class::Work().labels = nullptr;
    FM_Class::Work().numFrames = 0;
  }

  // The base vocabulary "text" (again after a clean-up of the table).
  void DefineBase() {
    // The base's pool goes with the base.
    if (base_pool_ < 0 || cloud_->Pool(base_pool_) == nullptr) base_pool_ = cloud_->Add_Pool(pool_path_.c_str(), 0);
    ASSERT_GE(base_pool_, 1);
    auto resolve = std::make_unique<Resolve>("Static-Vocab", 6, 20);
    ASSERT_EQ(resolve->open(base_vid_.c_str(), kStanzaReadOnly), 0);
    auto* v = new DC_Vocab("text", 0);
    ASSERT_GE(Vocab_List.Add(v, 0), 0);
    fixtures::LogCapture cap;
    // After release() the unique_ptr no longer frees the object, whatever the call returns.
    ASSERT_EQ(v->DefineStatic(resolve.release(), nullptr, static_cast<short>(base_pool_), 1), 0) << fixtures::Dump(cap);
    v->Set_Version(kBaseVersion);
    base_ = v;
  }

  // Writes the toy topic under name into the task's topics directory.
  void AddTopic(const std::string& name, const std::string& version = fixtures::toy_topic::kVersion) {
    const std::string dir = root_ + "/lang/topics";
    fixtures::WriteTopic(dir, name, fixtures::toy_topic::Pool(), fixtures::toy_topic::Vocabulary(dir, version));
  }

  int SetTopics(const char* text) {
    // The text travels through the session: the table is given just the base and takes the request
    // from there.
    scope_.session.setTopics(text);
    return topics_.setTopics(base_);
  }
  DC_Vocab* TopicVocab(int entry) { return Vocab_List.Get(topics_.At(entry).vocabulary); }
  std::vector<std::string> Active() {
    int n = -1;
    char** names = topics_.getActiveTopics(n);
    return std::vector<std::string>(names, names + n);
  }

  std::string UserFile() const { return root_ + "/users/u1/u1.uid"; }
  std::string DerivedDir(const std::string& name) const { return root_ + "/rw/topics/" + name; }
  std::string Derived(const std::string& name, const char* ext) const {
    return DerivedDir(name) + "/" + kBaseVersion + "." + ext;
  }
  // The user's stored history for the task and the base.
  std::string History() {
    // Opens the file anew on each call, so the result is what was stored on disk and not what the
    // table holds in memory. The two bracketed texts keep an unreadable file apart from a missing
    // key.
    Stanza user;
    if (user.open(UserFile().c_str(), kStanzaReadOnly) != 0) return "<unreadable>";
    const char* v = user.Get("Topic History", (std::string(kTask) + " " + kBaseVersion).c_str());
    return v != nullptr ? v : "<none>";
  }

  // Declared first and so destroyed last: the directory outlasts the members that use files in it.
  fixtures::TempDir dir_;
  std::string root_;
  acoustic_fixture::ModelSetOptions options_;
  dc_vocab_fixture::TableScope scope_;
  fixtures::ToyAcousticData data_;
  std::unique_ptr<BsfCloud> cloud_;
  std::string pool_path_;
  // Negative until the first DefineBase(); afterwards the number is reused as long as the cloud
  // still has that pool.
  int base_pool_ = -1;
  std::string base_vid_;
  TopicClass topics_;
  TopicClass* previous_topics_ = nullptr;
  DC_Vocab* base_ = nullptr;
};

}  // namespace topic_fixture

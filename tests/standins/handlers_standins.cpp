// The handlers' seams filled for a program without the session topic sets
// and the adaptation store: no session has topics, and a user has no
// unsupervised script (1). Installed before main.

#include <string>
#include <vector>

#include "handlers/adapt_store.h"
#include "handlers/topic_side.h"
#include "standins/install_if_empty.h"

namespace {

class NoTopicSet final : public TopicSide {
 public:
  bool Active_Topics(Session*, std::vector<std::string>* names) override {
    names->clear();
    return false;
  }
  bool Load_User_Topics(Session*, const char*) override { return false; }
};

constexpr int kNoUnsupervisedScript = 1;

class NoAdaptStore final : public AdaptStore {
 public:
  int SaveAdaptation(uint32_t, int, const uint32_t*, uint32_t) override { return kNoUnsupervisedScript; }
  int DiscardAdaptation(const char*, const char*, int, int, const uint32_t*, uint32_t) override {
    return kNoUnsupervisedScript;
  }
};

struct HandlersStandIns {
  NoTopicSet topics;
  NoAdaptStore store;

  HandlersStandIns() {
    InstallIfEmpty(InstallTopicSide, static_cast<TopicSide*>(&topics));
    InstallIfEmpty(InstallAdaptStore, static_cast<AdaptStore*>(&store));
  }
};

// Never destroyed: static objects that go after it may still reach the seams.
HandlersStandIns* const g_handlers_standins = new HandlersStandIns();

}  // namespace

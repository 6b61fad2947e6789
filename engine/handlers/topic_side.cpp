#include "handlers/topic_side.h"

namespace {

class NoTopicSet : public TopicSide {
 public:
  bool Active_Topics(Session*, std::vector<std::string>* names) override {
    names->clear();
    return false;
  }
  bool Load_User_Topics(Session*, const char*) override { return false; }
};

NoTopicSet g_stand_in;
TopicSide* g_side = nullptr;

}  // namespace

TopicSide& Topic_Side() { return g_side ? *g_side : g_stand_in; }

TopicSide* InstallTopicSide(TopicSide* side) {
  TopicSide* previous = g_side;
  g_side = side;
  return previous;
}

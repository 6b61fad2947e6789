/*
 * Answers topic requests from the session's own topic table, looked up anew on each call; the
 * installed object has no fields, so one static instance is enough.
 */
#include "handlers/topic_set_side.h"

#include "server/search_hooks.h"
#include "server/session.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"
#include "vocab/topic_class.h"

namespace {

TopicSetSide g_topic_set_side;

}  // namespace

DC_Vocab* Topic_Base() {
  // 0 starts the search and 1 resumes it; v is not passed back, so the position is kept outside
  // this loop.
  for (DC_Vocab* v = Vocab_List.Find("text", 0, 0); v != nullptr; v = Vocab_List.Find("text", 0, 1))
    if (v->Type(DC_Vocab::kTopic) == 0) return v;
  return nullptr;
}

bool TopicSetSide::Active_Topics(Session* session, std::vector<std::string>* names) {
  names->clear();
  TopicClass* topics = session != nullptr ? session->getTopicClass() : nullptr;
  if (topics == nullptr) return false;
  int n = 0;
  char** active = topics->getActiveTopics(n);
  for (int i = 0; i < n; ++i) names->emplace_back(active[i]);
  return true;
}

bool TopicSetSide::Load_User_Topics(Session* session, const char* topics) {
  TopicClass* table = session != nullptr ? session->getTopicClass() : nullptr;
  if (table == nullptr) return false;
  {
    CurrentSession current(session);
    // Compares pointers, not text: the session's own getTopics() string is not handed back to
    // setTopics, and null keeps the current topics.
    if (topics != nullptr && topics != session->getTopics()) session->setTopics(topics);
    // A topic that fails to load is reported by the table; the others stay.
    if (DC_Vocab* base = Topic_Base()) table->setTopics(base);
  }
  // Runs after the CurrentSession scope ends, even when no base was found.
  ActiveSearchDecoder().dc_iter(-1);
  return true;
}

void Install_Topic_Set_Side() { InstallTopicSide(&g_topic_set_side); }

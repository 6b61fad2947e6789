#pragma once

#include "handlers/topic_side.h"

class DC_Vocab;

// The topic side over the session's topic table: active topics come from
// it, and new topics are loaded against the dictation vocabulary "text".
class TopicSetSide final : public TopicSide {
 public:
  bool Active_Topics(Session* session, std::vector<std::string>* names) override;
  bool Load_User_Topics(Session* session, const char* topics) override;
};

// The base of a session's topics: the first vocabulary "text" of the table
// that is no topic itself; null when there is none.
DC_Vocab* Topic_Base();

// Installs the process's topic side (at start-up).
void Install_Topic_Set_Side();

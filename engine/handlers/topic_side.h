#pragma once

#include <string>
#include <vector>

class Session;

// What the handlers ask of a session's topic set and of the decoder about
// topics. Until the language models exist a stand-in answers as a session
// without a topic set.
class TopicSide {
 public:
  virtual ~TopicSide() = default;
  // The session's active topics (at most 16) into *names; false when the
  // session has no topic set.
  virtual bool Active_Topics(Session* session, std::vector<std::string>* names) = 0;
  // Makes topics the session's topics: its topic set loads the user's
  // topics for the base vocabulary "text" and the decoder flushes its
  // current iteration. false when the session has no topic set.
  virtual bool Load_User_Topics(Session* session, const char* topics) = 0;
};

// The topic side in use: the installed one, else the stand-in.
TopicSide& Topic_Side();
// Installs side (null: back to the stand-in); returns the previous one. The
// caller keeps it alive while installed.
TopicSide* InstallTopicSide(TopicSide* side);

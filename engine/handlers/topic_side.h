#pragma once

#include <string>
#include <vector>

class Session;

// What the handlers ask of a session's topic set and of the decoder about
// topics; kelmond installs the session topic sets' (topic_set_side.h).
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

// The installed topic side (a seam: start-up must fill it).
TopicSide& Topic_Side();
// Installs side (null empties the seam); returns the previous one. The
// caller keeps it alive while installed.
TopicSide* InstallTopicSide(TopicSide* side);

/*
 * Writes and reads the text ids that lead an answer back to its client; the format strings of both
 * directions must change together.
 */
#include "server/request_id.h"

#include <cstdio>

#include "server/connection.h"
#include "server/session.h"

bool FormatRequestId(char* buf, std::size_t size, int session_dir, int appid, short synch) {
  int n = std::snprintf(buf, size, "%d~%x~%hd", session_dir, static_cast<unsigned>(appid), synch);
  // snprintf returns the length the whole text needs, so n equal to size already means it was cut.
  return n >= 0 && static_cast<std::size_t>(n) < size;
}

int SetRequestId(Connection* connection, int appid, short synch) {
  if (!connection) return 0;
  Session* s = sessionState();
  char id[Connection::kRequestIdSize];
  // An id that does not fit leaves the connection's earlier id in place, and the result is still
  // 0.
  if (FormatRequestId(id, sizeof id, s ? s->getSessionDir() : -1, appid, synch))
    connection->setRequestId(id);
  return 0;
}

bool ParseRequestId(const char* text, int* session_dir, int* appid, short* synch) {
  if (!text) return false;
  int s = 0;
  unsigned a = 0;
  short y = 0;
  if (std::sscanf(text, "%d~%x~%hd", &s, &a, &y) != 3) return false;
  *session_dir = s;
  *appid = static_cast<int>(a);
  *synch = y;
  return true;
}

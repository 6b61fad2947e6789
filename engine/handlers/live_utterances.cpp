#include "handlers/live_utterances.h"

#include <algorithm>

#include "server/server_records.h"
#include "server/session.h"

std::vector<int> Live_Utterances(const Session* session, int first, int last) {
  std::vector<int> out;
  if (first > last) return out;
  auto wanted = [&](int u) { return u >= first && u <= last; };
  if (session != nullptr) {
    int index = -1;
    for (int u = session->Find_NextUtterance(index); u != -1; u = session->Find_NextUtterance(index))
      if (wanted(u)) out.push_back(u);
  }
  // The utterance being recognized has its tag map open, listed or not.
  if (wsi_status.tag_setter_closed != 1 && wanted(wsi_current.utterance))
    out.push_back(wsi_current.utterance);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

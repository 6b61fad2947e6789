/*
 * Collects the utterances a session holds within given bounds by walking its utterance list and
 * then adding the one being decoded.
 */
#include "handlers/live_utterances.h"

#include <algorithm>

#include "server/server_records.h"
#include "server/session.h"
#include "server/utterance_in_flight.h"

std::vector<int> Live_Utterances(const Session* session, int first, int last) {
  std::vector<int> out;
  if (first > last) return out;
  auto wanted = [&](int u) { return u >= first && u <= last; };
  if (session != nullptr) {
    int index = -1;
    // Find_NextUtterance moves index forward itself, starting from -1; a result of -1 ends the
    // list.
    for (int u = session->Find_NextUtterance(index); u != -1; u = session->Find_NextUtterance(index))
      if (wanted(u)) out.push_back(u);
  }
  // The utterance being recognized has its tag map open, listed or not.
  if (wanted(wsi_current.decoding_utterance) &&
      Is_Being_Tagged(session, wsi_current.decoding_utterance))
    out.push_back(wsi_current.decoding_utterance);
  // The decoded utterance may be listed already, and unique only drops neighbours, so sorting
  // comes first: 7, 3, 7 becomes 3, 7.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

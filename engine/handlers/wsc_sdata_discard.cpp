#include "handlers/wsc_sdata_discard.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/logfile.h"
#include "foundation/stanza.h"
#include "handlers/live_utterances.h"
#include "handlers/wsc_sdata_io.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/session_dirs.h"
#include "server/tag_map.h"
#include "server/utterance_in_flight.h"

namespace sdata_discard {

constexpr const char* kRoutine = "Discard_Speech_Data";

bool WriterClosed() { return wsi_status.tag_setter_closed == 1; }

// The tag map of one utterance for the time of one pair: the decoder's
// live map for the utterance being recognized, else its file.
class UtteranceMap {
 public:
  explicit UtteranceMap(int utterance) : utterance_(utterance) {
    if (Is_Being_Tagged(sessionState(), utterance)) {
      map_ = &Tag_Setter;
      return;
    }
    // A file that is not there is not tried: the open would trace it.
    const std::string path = sdata::FileOf(sessionState(), "tag", utterance);
    if (!path.empty() && ::access(path.c_str(), F_OK) == 0 &&
        own_.Open_For_Query(path.c_str(), kStanzaReadWrite) == 0)
      map_ = &own_;
  }
  ~UtteranceMap() { Close(); }
  UtteranceMap(const UtteranceMap&) = delete;
  UtteranceMap& operator=(const UtteranceMap&) = delete;

  bool ok() const { return map_ != nullptr; }
  int Count() {
    int n = 0;
    if (map_ == nullptr || map_->Get_NumTag(&n) != 0) return 0;
    return n;
  }
  // The decoder's map stays open.
  void Close() {
    if (map_ == &own_) own_.Close_File();
    map_ = nullptr;
  }

  // Closes the map, removes the utterance's files and drops it from the list.
  void Erase() {
    Close();
    Session* session = sessionState();
    Erase_Recognition_Files(utterance_);
    // Labels come back from an archive under this name.
    const std::string labels = sdata::FileOf(session, "lbl", utterance_);
    if (!labels.empty()) ::unlink(labels.c_str());
    if (session) session->DiscardThisUtterance(utterance_);
  }

  // Marks tags first to last discarded; with no map open for writing, an
  // utterance left with no kept word is erased.
  void Mark_All_Tags(int first, int last, int ntags) {
    if (map_ == nullptr) return;
    for (int t = std::max(first, 1); t <= std::min(last, ntags); ++t) map_->Set_Discard(t);
    if (!WriterClosed()) return;
    bool kept = false;
    for (int t = 1; t <= ntags && !kept; ++t) {
      int flag = 0;
      kept = map_->Query_Discard(t, &flag) != 0 || flag == 0;
    }
    if (kept)
      Close();
    else
      Erase();
  }

 private:
  int utterance_;
  TagMap own_;
  TagMap* map_ = nullptr;
};

}  // namespace sdata_discard

using sdata_discard::kRoutine;

std::vector<int> SpeechDataDiscard::Between(int first, int last) const {
  std::vector<int> out = Live_Utterances(sessionState(), first, last);
  out.erase(std::remove_if(out.begin(), out.end(), [&](int u) { return Missing(u); }), out.end());
  return out;
}

bool SpeechDataDiscard::Missing(int utterance) const {
  return std::find(missing_.begin(), missing_.end(), utterance) != missing_.end();
}

void SpeechDataDiscard::NoteMissing(int utterance) {
  missing_.push_back(utterance);
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d.\n", "Discard_Speech_Data:",
            "No tag map, left alone: utterance", utterance);
  LoggerP->Print("%s: utterance %d left alone: its tag map cannot be opened", kRoutine, utterance);
  LoggerP->Flush();
}

// A pair that discards nothing is no error, but the client meant words.
void SpeechDataDiscard::NoteNothing(uint32_t start, uint32_t end, const std::string& why) {
  LoggerP->Print("%s: range %u:%u-%u:%u discards nothing: %s", kRoutine, start >> 16,
                 start & 0xffff, end >> 16, end & 0xffff, why.c_str());
  LoggerP->Flush();
}

void SpeechDataDiscard::Pair(uint32_t start, uint32_t end) {
  using sdata_discard::UtteranceMap;
  using sdata_discard::WriterClosed;
  const int su = static_cast<int>(start >> 16);
  const int st = static_cast<int>(start & 0xffff);
  const int eu = static_cast<int>(end >> 16);
  const int et = static_cast<int>(end & 0xffff);
  if (start > end) return NoteNothing(start, end, "it starts after its end");
  const std::vector<int> utterances = Between(su, eu);
  if (utterances.empty())
    return NoteNothing(start, end,
                       su == eu ? "the session has no utterance " + std::to_string(su)
                                : "the session has no utterance from " + std::to_string(su) +
                                      " to " + std::to_string(eu));
  for (int u : utterances) {
    UtteranceMap map(u);
    if (!map.ok()) {
      NoteMissing(u);
      continue;
    }
    const int n = map.Count();
    if (su == eu && (st > n || et < std::max(st, 1))) {
      NoteNothing(start, end,
                  "utterance " + std::to_string(u) + " has words 1 to " + std::to_string(n));
    } else if (su == eu) {
      if (et - st + 1 == n && WriterClosed())
        map.Erase();
      else
        map.Mark_All_Tags(st, et, n);
    } else if (u == su) {
      if (st == 1 && WriterClosed())
        map.Erase();
      else
        map.Mark_All_Tags(st, n, n);
    } else if (u == eu) {
      if (et == n && WriterClosed())
        map.Erase();
      else
        map.Mark_All_Tags(1, et, n);
    } else if (WriterClosed()) {
      map.Erase();
    }
  }
}

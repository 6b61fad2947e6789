#pragma once

#include <string>
#include <vector>

namespace acoustic_fixture {

// Writes bytes to path through a temporary file beside it, renamed over the
// path once complete (not synced: these are fixtures); missing parent
// directories are made. False on failure (the path is then unchanged).
bool WriteFileAtomic(const std::string& path, const std::string& bytes);

// One tag of a stanza file; lines are written in the order given, each
// stanza where its first line puts it.
struct StanzaLine {
  std::string stanza;
  std::string tag;
  std::string value;
};

// The text of a stanza file ("Name:" lines, then tab, tag, tab, "= ", value).
std::string StanzaText(const std::vector<StanzaLine>& lines);

}  // namespace acoustic_fixture

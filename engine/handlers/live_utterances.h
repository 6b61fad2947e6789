#pragma once

#include <vector>

class Session;

// The utterances of session from first to last, ascending: the entries of
// its utterance list that are not discarded and, while the decoder writes a
// tag map, the utterance being recognized. Requests whose bounds come from a
// client walk these, so their work follows what the session holds rather
// than the width of the bounds. Empty for a null session or first > last.
std::vector<int> Live_Utterances(const Session* session, int first, int last);

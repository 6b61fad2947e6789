#pragma once

#include <cstdint>

// Discards the words from tag word start to tag word end (utterance in the
// high 16 bits, tag number from 1 in the low 16), possibly across
// utterances, in the current session. While no tag map is open for
// writing, an utterance left without a kept word loses its files and its
// place in the session's list; otherwise words are only marked. Tag maps
// that cannot be opened are skipped.
void Discard_Pair(uint32_t start, uint32_t end);

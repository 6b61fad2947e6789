#pragma once

// What the search step needs of the N-best store, implemented beside the
// store itself (dc_nbest.h): the store's entries point at sels of the
// search stacks, so its list must be emptied before stacks are released.

class nbest;

// The decoder's one N-best store.
extern nbest nBest;

// Empties the store's list of alternatives: its cursor and the next entry
// of entry 0 become 0, so that no alternative is handed out until the next
// Compute_Alternates.
void EmptyAlternatives(nbest& store);

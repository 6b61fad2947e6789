#pragma once

struct pathx;

// The decision that ends every search iteration. It sets the env of every
// stack from the fence on, moves deco_parms.base_stack (the dawn: the
// earliest stack the search still extends) and fills px with the paths of
// the next iteration: the open hypotheses within the envelope band of the
// earliest stack that has any, or, when paced is nonzero, the one
// hypothesis with the best score gain per frame. When nothing qualifies,
// the first unextended hypothesis becomes the only path and nopaths is 1.
//
// px's paths and origin arrays belong to px's holder and come from new[];
// when they are full they are replaced by arrays 10 longer (the old ones
// are deleted[]). Reads the current session's decoder settings (none: all
// deltas 0) and the stack list of deco_parms; an empty list gives no path.
void dc_decid(pathx* px, int paced);

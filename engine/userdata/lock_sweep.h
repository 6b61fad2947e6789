#pragma once

// At start-up: the session locks under the users root that no live engine
// holds (left by an engine killed while it changed a user's data, or made
// by hand) are removed, so that the users' directories show no lock that
// nobody holds. Locks that live engines sharing the root hold stay.
// The number removed; 0 when the root cannot be read.
int SweepStaleSessionLocks(const char* users_root);

// At start-up, by the engine that holds users_root: every user lock under
// it is left by an engine that died (another engine, from whatever run
// directory, would hold the root), so each goes. Only a user directory's
// regular file "lockuser", never through a link. The number removed.
int SweepOrphanUserLocks(const char* users_root);

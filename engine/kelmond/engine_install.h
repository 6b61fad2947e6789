#pragma once

#include <string>

// kelmond's start-up installer: puts every subsystem in the places its
// callers reach it through (the server core's, the front end's and the
// language models' seams, the request table). Tests run the same steps.

// The subsystems' seams; before the audio and decoder start-up.
void Install_Engine_Subsystems();
// The request handlers, into a request table that Load_Request_Handlers
// has just filled with the server's own entries.
void Install_Engine_Handlers();
// The names of the seams still empty, one per line; empty when every seam
// is filled.
std::string Empty_Engine_Seams();

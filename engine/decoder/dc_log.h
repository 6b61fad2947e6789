#pragma once

// A section header in the decoder's (ENG) trace at level, written only
// when that level is on.
void EngHeader(const char* title, int level = 1);

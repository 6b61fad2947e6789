#pragma once

// Raised by the recording pass when the user speaks over a prompt; the
// decoder's search clears it.
extern int BargeIn;

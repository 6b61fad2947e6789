/*
 * Defines the process-wide BargeIn flag, which starts at zero.
 */
#include "audio/barge_in.h"

int BargeIn = 0;

#include "audio/pap_out.h"

int PAP_Out::Play_Init(const char*, int, int) { return -1; }

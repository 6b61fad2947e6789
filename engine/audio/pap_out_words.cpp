#include "audio/pap_out.h"

int PAP_Out::Play_Words(const char*, int, int*, int) { return 10; }

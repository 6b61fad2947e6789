#include "audio/pap_out.h"

int PAP_Out::FillPackets(int) { return -1; }
int PAP_Out::Write_Wave(int, const char*, int, int) { return -1; }

#include "audio/pap_direct.h"

int PAP_Direct::Open_Session(const char*, double*) { return 10; }
int PAP_Direct::Open_Session_AP(const char*, int*) { return 20; }
int PAP_Direct::Open_Session_PCM(const char*) { return 10; }
int PAP_Direct::Close_Session() { return 0; }

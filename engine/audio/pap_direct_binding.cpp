#include "audio/pap_direct.h"

int PAP_Direct::LoadDLL(const char*) { return 10; }
int PAP_Direct::Audio_Connect() { return 10; }
void PAP_Direct::Audio_Disconnect() {}
int PAP_Direct::Audio_Start_Recording() { return 1; }
void PAP_Direct::UnloadLibrary() {}

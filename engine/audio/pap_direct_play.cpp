#include "audio/pap_direct.h"

int PAP_Direct::Play_Utterance(const char*, const char*, int) { return 10; }
int PAP_Direct::Play_Words(const char*, int, int*, int) { return 10; }
int PAP_Direct::Play_Message(const char*, const char*, const char*) { return 10; }
int PAP_Direct::Stop_Playback(const char*) { return 0; }
void PAP_Direct::Pace_Playback() {}

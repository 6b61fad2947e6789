#include "audio/pap_direct.h"

void PAP_Direct::SelectStorageFormat(int) {}
int PAP_Direct::WriteProvisionalHeader() { return 0; }
void PAP_Direct::StartCueList() {}
void PAP_Direct::FollowCue(int, int) {}
int PAP_Direct::StoreBlock(const uint8_t*, const uint8_t*, int) { return 0; }
void PAP_Direct::KeepSilencePrefix(const uint8_t*, int, int) {}
void PAP_Direct::Close_PCM_Out_File() {}

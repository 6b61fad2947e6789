#include "frontend/sig_pro_host.h"

int SigPro_Host::Load_Prototypes(const char*) { return -1; }
int SigPro_Host::Reload_Acoustics(int16_t, int) { return -1; }
void SigPro_Host::setMllr(int) {}

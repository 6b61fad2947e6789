#include "audio/pap_direct.h"

int PAP_Direct::Set(int, int) { return 1; }
int PAP_Direct::Query(int, int* value) {
  if (value) *value = 0;
  return 1;
}
int PAP_Direct::Set_Audio_Source(int16_t, void*) { return 1; }
int PAP_Direct::Query_Audio_Source(int16_t*, void**) { return 1; }
int PAP_Direct::Enable_Alerts() { return 0; }
int PAP_Direct::Disable_Alerts() { return 0; }
int PAP_Direct::Stop_Saving() { return 0; }
int PAP_Direct::get_compress() const { return codec.get_compress(); }
int PAP_Direct::Decompress_Ceps(char* path, float** cepstra, float** pitch) {
  return codec.Decompress_CepsAndPitch(path, cepstra, pitch);
}
void PAP_Direct::PostAlert(int) {}

#include "audio/pap_direct.h"

int PAP_Direct::Start_Processing(const char*, const char*, const char*, const char*, int, int,
                                 unsigned int* start) {
  if (start) *start = 0;
  return 10;
}
int PAP_Direct::Process_Audio() { return 0; }
int PAP_Direct::Process_Errors() { return 0; }
int PAP_Direct::Stop_Processing(unsigned int* end_time) {
  if (end_time) *end_time = 0;
  return 0;
}
int PAP_Direct::Start_Recording(const char*, const char*, int, unsigned int*) { return 10; }
int PAP_Direct::Start_Labeling(const char*, const char*, const char*, int) { return 20; }
int PAP_Direct::Service_Recording(int*) { return 0; }
int PAP_Direct::Service_Labeling() { return 0; }
int PAP_Direct::Final_Processing() { return 0; }
void PAP_Direct::Close_Label_File() {}

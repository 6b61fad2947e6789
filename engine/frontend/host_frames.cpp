/*
 * Binds the frame loop to its host and starts the host's speech detector.
 */
#include "frontend/host_frames.h"

#include "frontend/sig_pro_host.h"

HostFrames::HostFrames(SigPro_Host& host) : host_(host) {}
HostFrames::~HostFrames() = default;

void HostFrames::Init_SpeechDetection() { host_.speech_detect.Init(); }

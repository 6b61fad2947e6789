#pragma once

#include <cstdint>

class PAP_Direct;

// Pieces of the recording and labeling pass shared by its files.
namespace pap_pass {

// The level 0..10 of a block peak (0..32767), then compressed as the
// "compress_audio_levels" setting asks: 1 folds to 0, 5 and 9, above 1
// silences every level, 0 or below leaves it.
int LevelOfPeak(int peak, int compression);

// Largest magnitude among every fourth 16-bit host-order sample of a raw
// delivery of got bytes, within the packet's data.
int RawBlockPeak(const uint8_t* host_order, int got, int packet_data_bytes);

// Reports level when it differs from the last level sent.
void SendLevel(PAP_Direct& pap, int level);

// Computes and reports the level of stored block `block` of a delivery of
// got bytes (host-order view).
void ReportBlockLevel(PAP_Direct& pap, const uint8_t* host_order, int block, int got);

// Posts a label alert (counted on pap for the trace).
void Alert(PAP_Direct& pap, int reason);

// Closes the PCM output and cep files through the file writer and makes
// sure no descriptor of them stays open.
void CloseOutputFiles(PAP_Direct& pap);

// Frame count of the current session's label buffer (0 without one).
int FrameCount(const PAP_Direct& pap);

// The stored dummy result for the current vocabulary, sent on handle (the
// recording's client); nothing for a handle below 0.
void ReplayDummyResult(int handle);

}  // namespace pap_pass

#pragma once

class Resolve;

// The labeler's settings from the acoustic model's parameters: one record of
// search widths per speed/accuracy stanza, and the cluster selection keys.
namespace rlabel {

// Stanzas of the three records, in reading order.
enum Record : int { kBalancedRecord = 0, kAccuracyRecord = 1, kSpeedRecord = 2 };
inline constexpr const char* const kRecordStanza[3] = {"Parameters", "AccuracyParameters",
                                                       "SpeedParameters"};

struct SearchWidths {
  int cutoff1 = 400;  // "RLabel_Level1_Cutoff", 100..2000
  int cutoff2 = 400;  // "RLabel_Level2_Cutoff", 100..5000
  float delta1 = 12.0f;  // "RLabel_Level1_Delta", 1..100
  float delta2 = 12.0f;  // "RLabel_Level2_Delta", 1..100
  int logfft_key = 0;    // "SigPro_LogFFT_Interpolated_Frames", 0..1
  int label_key = 0;     // "RLabel_Interpolated_Frames", 0..1

  // Interpolation factors: 2 when the key is above 0, else 1.
  int logfft_frames() const { return logfft_key > 0 ? 2 : 1; }
  int label_frames() const { return label_key > 0 ? 2 : 1; }
};

struct ClusterSelection {
  int internal = 1;           // "RLabel_Internal_ClustSelect": the labeler picks clusters
  int initial = 0;            // "RLabel_Initial_Cluster"
  float threshold = -100.0f;  // "RLabel_ClustSelect_Thresh"
};

// Reads the three records (the "Parameters" values are the defaults of the
// other two) and the cluster selection keys of "Parameters". Leaves the
// resolver on stanza "Parameters".
void ReadSettings(Resolve& resolve, SearchWidths records[3], ClusterSelection* selection);

// Widths of slider position v (0 fastest .. 100 most accurate) between the
// records; interpolation factors from "Parameters".
SearchWidths SliderWidths(int v, const SearchWidths records[3]);

}  // namespace rlabel

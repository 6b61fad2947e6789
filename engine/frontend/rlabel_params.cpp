/*
 * Fills three records of search widths from the resolver and blends two of them for a slider
 * position. Tables pair a key name and its range with a pointer to member, so one routine can fill
 * whichever record it is handed. ReadSettings runs first; SliderWidths then works on the finished
 * records alone and needs no resolver.
 */
#include "frontend/rlabel_params.h"

#include <cfloat>
#include <climits>

#include "foundation/logfile.h"
#include "foundation/resolve.h"

namespace rlabel {

namespace {

// The keys of one record: name, bounds, field.
struct IntKey {
  const char* key;
  int minimum;
  int maximum;
  int SearchWidths::*field;
};
struct FloatKey {
  const char* key;
  double minimum;
  double maximum;
  float SearchWidths::*field;
};

// A new integer width needs a row here, and a line in SliderWidths too if it is to follow the
// slider.
constexpr IntKey kIntKeys[] = {
    {"RLabel_Level1_Cutoff", 100, 2000, &SearchWidths::cutoff1},
    {"RLabel_Level2_Cutoff", 100, 5000, &SearchWidths::cutoff2},
};
constexpr FloatKey kFloatKeys[] = {
    {"RLabel_Level1_Delta", 1.0, 100.0, &SearchWidths::delta1},
    {"RLabel_Level2_Delta", 1.0, 100.0, &SearchWidths::delta2},
};
// Switches rather than widths: SliderWidths takes them over from the balanced record unblended.
constexpr IntKey kFrameKeys[] = {
    {"SigPro_LogFFT_Interpolated_Frames", 0, 1, &SearchWidths::logfft_key},
    {"RLabel_Interpolated_Frames", 0, 1, &SearchWidths::label_key},
};

void ReadRecord(Resolve& resolve, const SearchWidths& defaults, SearchWidths* out) {
  for (const IntKey& k : kIntKeys)
    resolve.Parameter(k.key, out->*k.field, defaults.*k.field, k.minimum, k.maximum);
  for (const FloatKey& k : kFloatKeys)
    resolve.Parameter(k.key, out->*k.field, static_cast<double>(defaults.*k.field), k.minimum,
                      k.maximum);
  for (const IntKey& k : kFrameKeys)
    resolve.Parameter(k.key, out->*k.field, defaults.*k.field, k.minimum, k.maximum);
}

// Truncates towards zero; callers add 0.5 first, which makes it round to nearest for positive
// cutoffs.
int Cutoff(double v) { return static_cast<int>(v); }

}  // namespace

void ReadSettings(Resolve& resolve, SearchWidths records[3], ClusterSelection* selection) {
  const SearchWidths defaults;
  // Record 0 is the balanced one and must be complete before the other two passes use it as their
  // defaults.
  for (int r = 0; r < 3; ++r) {
    resolve.SetStanza(kRecordStanza[r]);
    KEL_TRACE(Logfile::ENG, 2, "    %-24s %s\n", "---- Optimization:", kRecordStanza[r]);
    ReadRecord(resolve, r == kBalancedRecord ? defaults : records[kBalancedRecord], &records[r]);
  }
  // The loop ends on "SpeedParameters", so the stanza is set back before the cluster keys are
  // read.
  resolve.SetStanza(kRecordStanza[kBalancedRecord]);
  const ClusterSelection d;
  resolve.Parameter("RLabel_Internal_ClustSelect", selection->internal, d.internal, -INT_MAX,
                    INT_MAX);
  resolve.Parameter("RLabel_Initial_Cluster", selection->initial, d.initial, -INT_MAX, INT_MAX);
  resolve.Parameter("RLabel_ClustSelect_Thresh", selection->threshold,
                    static_cast<double>(d.threshold), -DBL_MAX, DBL_MAX);
}

SearchWidths SliderWidths(int v, const SearchWidths records[3]) {
  const SearchWidths& par = records[kBalancedRecord];
  // The copy carries the two interpolation keys along; below, just the four widths are
  // overwritten.
  SearchWidths out = par;
  if (v == 50) return out;
  // Below 50 from the speed record towards "Parameters", above it from
  // "Parameters" towards the accuracy record.
  const SearchWidths& low = v < 50 ? records[kSpeedRecord] : par;
  const SearchWidths& high = v < 50 ? par : records[kAccuracyRecord];
  // Each half of the slider spans 50 steps, so f runs from 0 to 1 in it: v = 25 and v = 75 both
  // give 0.5. v is not clamped, so the caller keeps it within 0..100.
  const double f = (v < 50 ? v : v - 50) * 0.02;
  // With v = 75 and cutoffs 400 and 801 this is 0.5 * 401 + 400 + 0.5 = 601; without the 0.5 it
  // would truncate to 600.
  out.cutoff1 = Cutoff(f * (high.cutoff1 - low.cutoff1) + low.cutoff1 + 0.5);
  out.cutoff2 = Cutoff(f * (high.cutoff2 - low.cutoff2) + low.cutoff2 + 0.5);
  out.delta1 = static_cast<float>(f * (double{high.delta1} - low.delta1) + low.delta1);
  out.delta2 = static_cast<float>(f * (double{high.delta2} - low.delta2) + low.delta2);
  return out;
}

}  // namespace rlabel

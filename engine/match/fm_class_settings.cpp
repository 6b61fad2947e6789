/*
 * Reads the fast match's tuning through tables that pair each key with the member it fills.
 * ReadSettings takes the model-wide keys from the resolver's current stanza, derives the list
 * lengths, then visits the stanza of each tuning record. The results stay in per-record arrays,
 * from which ApplyRecord and ApplySlider later take the current values.
 */
#include <algorithm>
#include <cfloat>
#include <climits>

#include "foundation/logfile.h"
#include "foundation/resolve.h"
#include "match/fm_class.h"

namespace {

// Indexed by Record, so the order must match that enum, with "Parameters" first.
constexpr const char* kRecordStanza[FM_Class::kNumRecords] = {"Parameters", "AccuracyParameters",
                                                              "SpeedParameters"};

// Model-wide keys: no bounds.
struct RealKey {
  const char* key;
  double def;
  double FM_Class::*field;
};
struct IntKey {
  const char* key;
  int def;
  int32_t FM_Class::*field;
};

constexpr RealKey kModelReals[] = {
    {"FM Static Loop Cutoff", 1e-15, &FM_Class::static_loop_cutoff},
    {"FM Dynamic Loop Cutoff", 1e-20, &FM_Class::dynamic_loop_cutoff},
    {"FM Output Truncation", 1e-8, &FM_Class::output_truncation},
    {"FM Overflow Scale", 1e-15, &FM_Class::overflow_scale},
    {"FM Paced Path Cutoff", 0.0, &FM_Class::paced_path_cutoff},
    {"FM Tail Scale Exponent", 0.3, &FM_Class::tail_scale_exponent},
    {"FM List Threshold", -20.0, &FM_Class::list_threshold},
    {"FM Bad Best Score", 0.0, &FM_Class::bad_best_score},
    {"FM Rematch Delta", -10.0, &FM_Class::rematch_delta},
};
constexpr IntKey kModelInts[] = {
    {"FM Min_Extendable", 40, &FM_Class::min_extendable},
    {"FM Max_Extendable", 100, &FM_Class::max_extendable},
    {"FM Bad List Length", 25, &FM_Class::bad_list_length},
    {"FM Implicit XX", 1, &FM_Class::implicit_silence},
    {"FM Use Dynamic", 1, &FM_Class::use_dynamic},
};
constexpr const char* kMinListLengthKey = "FM Min List Length";
constexpr int kMinListLengthDefault = 400;

// Keys of each tuning record: the "Parameters" default, the bounds, and the
// per-record array they fill. The other records default to "Parameters".
struct RecordRealKey {
  const char* key;
  double def;
  double minimum;
  double maximum;
  double (FM_Class::*field)[FM_Class::kNumRecords];
};
struct RecordIntKey {
  const char* key;
  int def;
  int minimum;
  int maximum;
  int32_t (FM_Class::*field)[FM_Class::kNumRecords];
};

constexpr RecordRealKey kRecordReals[] = {
    {"FM Static Path Cutoff", -10.0, -127.0, 0.0, &FM_Class::static_cutoff},
    {"FM Dynamic Path Cutoff", -15.0, -127.0, 0.0, &FM_Class::dynamic_cutoff},
    {"FM Relative Cutoff Delta", 15.0, 0.0, 100.0, &FM_Class::relative_delta},
};
constexpr RecordIntKey kRecordInts[] = {
    {"FM Reuse Delta", 0, 0, 10, &FM_Class::reuse_delta},
    {"FM Max Penalty", 0, 0, 16, &FM_Class::max_penalty},
};

// Penalties are kept in quarter steps.
constexpr int kPenaltyScale = 4;

}  // namespace

void FM_Class::ReadSettings(Resolve& resolve) {
  // These reads must come before the loop below, which moves the resolver to other stanzas.
  for (const RealKey& k : kModelReals)
    resolve.Parameter(k.key, this->*k.field, k.def, -DBL_MAX, DBL_MAX);
  for (const IntKey& k : kModelInts)
    resolve.Parameter(k.key, this->*k.field, k.def, -INT_MAX, INT_MAX);
  int base = 0;
  resolve.Parameter(kMinListLengthKey, base, kMinListLengthDefault, -INT_MAX, INT_MAX);
  base = std::min(base, static_cast<int>(kListLengthCap));
  // The accuracy list is an eighth longer and the speed list an eighth shorter: 400 gives 450 and
  // 350. A base of 1400 would give 1575, which the cap cuts to 1500.
  list_length[kParameters] = base;
  list_length[kAccuracy] = std::min(base + base / 8, static_cast<int>(kListLengthCap));
  list_length[kSpeed] = base - base / 8;

  for (int r = 0; r < kNumRecords; ++r) {
    resolve.SetStanza(kRecordStanza[r]);
    KEL_TRACE(Logfile::ENG, 2, "    %-24s %s\n", "---- Optimization:", kRecordStanza[r]);
    for (const RecordRealKey& k : kRecordReals) {
      // The other records fall back on the value just read for "Parameters", not on the table's
      // default, which is why that record has to be read first.
      const double def = r == kParameters ? k.def : (this->*k.field)[kParameters];
      resolve.Parameter(k.key, (this->*k.field)[r], def, k.minimum, k.maximum);
    }
    for (const RecordIntKey& k : kRecordInts) {
      const int def = r == kParameters ? k.def : (this->*k.field)[kParameters];
      int value = 0;
      resolve.Parameter(k.key, value, def, k.minimum, k.maximum);
      (this->*k.field)[r] = value;
    }
  }
  // Puts the resolver back on "Parameters" for whoever reads from it next.
  resolve.SetStanza(kRecordStanza[kParameters]);
  // Scaling waits until all records are read. Done inside the loop, a "Parameters" penalty of 3
  // would become 12, serve as the default of the others and be scaled again to 48.
  for (int32_t& p : max_penalty) p *= kPenaltyScale;
}

#pragma once

#include <cstdint>

// What the acoustic match reads of an acoustic model's phone translator.
// The vocabularies implement it (BsfTrans); the match never links them.
// Counts, special phones and liaison state are plain fields so that the
// per-frame loops read them without a call; the owner fills them when it
// loads and they stay fixed afterwards, except the active liaison phones,
// which the decoder rewrites before each fast match.
class PhoneTranslatorView {
 public:
  static constexpr int kMaxLiaisons = 7;
  // Phonology maps (index k of TPhone).
  enum PhoneClass_t : int { kInsertBefore = 0, kFirstVariant = 1, kAppendAfter = 2, kLastVariant = 3 };

  PhoneTranslatorView() = default;
  virtual ~PhoneTranslatorView() = default;
  PhoneTranslatorView(const PhoneTranslatorView&) = delete;
  PhoneTranslatorView& operator=(const PhoneTranslatorView&) = delete;

  // Writes the alloarcs of phones[0, n) to out and returns how many; -1
  // when nothing is loaded. phones must hold valid phone numbers from
  // phones[-left] to phones[n - 1 + right] (ContextBounds); out must have
  // room for three arcs' runs per phone (the caller sizes it from the
  // phone-arc data, at most MaxAlloarcsPerPhone() per phone).
  virtual int Phones2Alloarcs(int n, const int16_t* phones, int16_t* out) const = 0;
  // How far left and right of a phone the trees ask. Returns 0.
  virtual int ContextBounds(int& left, int& right) const = 0;
  // Name of phone p; null outside 0 .. P - 1.
  virtual const char* PhoneName(int16_t p) const = 0;
  // Phone number of a name; negative when unknown.
  virtual int PhoneNumber(const char* name) = 0;
  // 0 <= p < P, the phone's first arc entry names an arc with a tree.
  virtual bool IsActivePhone(int16_t p) const = 0;

  int32_t GetPhoneNum() const { return num_phones_; }
  int32_t GetNumArcs() const { return num_arcs_; }
  int32_t GetNumAlloarcs() const { return num_alloarcs_; }
  // Largest alloarc count one phone yields.
  int32_t MaxAlloarcsPerPhone() const { return max_alloarcs_per_phone_; }

  // Unchecked lookups; callers pass numbers below the counts.
  int16_t ArcofAlloarc(int16_t l) const { return alloarc_arc_[l]; }
  int16_t PhoneofArc(int16_t a) const { return arc_phone_[a]; }
  int16_t PhoneofAlloarc(int16_t l) const { return arc_phone_[alloarc_arc_[l]]; }
  const int16_t* AlloarcArcs() const { return alloarc_arc_; }
  // Phonology map k at phone p (map k must exist).
  int16_t TPhone(int k, int16_t p) const { return maps_[k][p]; }
  bool TPhone(int k) const { return k >= 0 && k < 4 && maps_[k] != nullptr; }

  // Special phones: -1 when the model has none of that name.
  int16_t silence_phone = -1;
  int16_t ddollar_phone = -1;
  int16_t boundary_phone = -1;
  // Liaisons.
  int32_t liaisons_enabled = 0;
  int16_t onset_mode = 0;
  int16_t num_acceptors = 0;
  const uint8_t* acceptor_flags = nullptr;  // P bytes, null without liaisons
  int16_t num_liaisons = 0;
  uint8_t liaison_phones[kMaxLiaisons] = {};
  // Written by the decoder before a fast match, read by its search.
  int16_t num_active_liaisons = 0;
  uint8_t active_liaisons[kMaxLiaisons] = {};

 protected:
  int32_t num_phones_ = 0;
  int32_t num_arcs_ = 0;
  int32_t num_alloarcs_ = 0;
  int32_t max_alloarcs_per_phone_ = 0;
  const int16_t* alloarc_arc_ = nullptr;  // L entries
  const int16_t* arc_phone_ = nullptr;    // A entries
  const int16_t* maps_[4] = {};           // P entries each, or null
};

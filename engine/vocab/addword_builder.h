#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vocab/baseform_grower.h"

class BsfTrans;
class Resolve;
class Session;

// The add-word pronunciation builder as the pronunciation service drives it:
// letter-to-sound search, scoring against a recorded word and acoustic-only
// baseforms. Results are the builder's small codes (0 success, 20 no
// pronunciation, 49 add-word not allowed); the service maps them.
class AddwordBuilder : public BaseformGrower {
 public:
  // Builder modes.
  static constexpr short kPhonetic = 0;
  static constexpr short kAcoustic = 2;
  static constexpr short kTreeOnly = 3;
  // Codes the service relies on.
  static constexpr int kNoPronunciation = 20;
  static constexpr int kNotAllowed = 49;
  // Best score of an empty answer queue.
  static constexpr int16_t kEmptyQueue = static_cast<int16_t>(0x8000);

  // Lookups build only while automatic add-word is on.
  bool AutoAddword() const override { return auto_state_ != 0; }

  // Reads the builder's settings through resolver for mode; 0 or a code.
  virtual int Initialize(Resolve* resolver, BsfTrans* trans, Session* session, short mode) = 0;
  // 0 when one of the spelling's stored pronunciations fits the recorded word.
  virtual int Check_Pronunciation(const char* spelling, const char* recording, int endOffset,
                                  int windowStart, BsfCloud* cloud) = 0;
  // Letter-to-sound search on text scored against the recorded word; fills
  // the answer queue.
  virtual int Do_Word(const char* text, const char* recording, short first, int pass, short second,
                      BsfTrans* trans) = 0;
  // Letter-to-sound search on text alone.
  virtual int Do_Word_LM_only(const char* text) = 0;
  // Phone bytes of the best queued pronunciation; empty when none.
  virtual std::string BestBaseformB(int which) = 0;
  // Phone bytes of the k-th of n pronunciations of the last text-only
  // search; empty when none.
  virtual std::string BestTreeBaseformB(const char* spelling, int n, int k) = 0;
  // Locates the spoken word in a recording: three frame values.
  virtual int Makebdy(const char* recording, short& first, short& second, short& third, short mode) = 0;
  // Acoustic-only baseform of the recorded word into phones (length bytes).
  virtual int MakeWord(const char* recording, unsigned char* phones, int& length, unsigned& first,
                       unsigned& second) = 0;
  // The word boundary for the next Do_Word or Check_Pronunciation: start
  // frame, most likely frame and count scores from the start frame on.
  virtual void Set_Boundary(int start, int mostLikely, short count, const short* scores) = 0;
  // Best score in the answer queue; kEmptyQueue when empty.
  virtual int16_t BestScore() const = 0;

  short Mode() const { return mode_; }
  int AllowAutoAddword() const { return allow_auto_; }
  int AutoState() const { return auto_state_; }
  void SetAutoState(int state) { auto_state_ = state; }
  // Pronunciations found by the last letter-to-sound search.
  int TreeCount() const { return tree_count_; }

 protected:
  short mode_ = kPhonetic;
  int allow_auto_ = 0;
  int auto_state_ = 0;
  int tree_count_ = 0;
};


// Makes the builder each opening of the pronunciation service installs; null
// when it cannot be had.
using AddwordBuilderFactory = std::function<std::unique_ptr<AddwordBuilder>()>;

// A builder of the installed factory (a seam: start-up must fill it).
std::unique_ptr<AddwordBuilder> MakeAddwordBuilder();
// Installs factory (empty empties the seam); returns the previous one.
AddwordBuilderFactory InstallAddwordBuilderFactory(AddwordBuilderFactory factory);

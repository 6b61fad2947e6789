#pragma once

// What the front end needs of the stack decoder: time accounting per
// category and the prompt-end frame of the decoder parameters. The decoder
// installs it at start-up.
class DecoderHook {
 public:
  // Time-charging categories.
  static constexpr int kGetPCM = 5;
  static constexpr int kGetFes = 6;
  static constexpr int kLabel = 7;
  static constexpr int kSigPro = 8;
  static constexpr int kMisc = 9;
  // Prompt-end frame while a prompt plays.
  static constexpr int kPromptPlaying = 0x7fffffff;

  virtual ~DecoderHook() = default;
  // Charges the time since the last charge to the current category, then
  // makes category current and adds count to it (table 1 here).
  virtual void dc_timechrg(int category, int count, int table) = 0;
  virtual void SetPromptEndFrame(int frame) = 0;
  virtual int PromptEndFrame() const = 0;
};

// Installs hook (borrowed; null empties the seam); returns the previous one.
DecoderHook* InstallDecoderHook(DecoderHook* hook);
// The installed hook (a seam: start-up must fill it).
DecoderHook& decoderHook();

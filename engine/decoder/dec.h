#pragma once

class Stanza;

// Configuration stanza and keys of the start-up: the key of the day code
// that switches extended tracing on, and up to three machine domains
// (".example.org") whose banner carries the day code as its type.
inline constexpr char kDecoderStanza[] = "decoder";
inline constexpr char kDayCodeKeyTag[] = "Trace-Day-Key";
inline constexpr char kDomainTags[3][20] = {"Product-Domain-1", "Product-Domain-2",
                                            "Product-Domain-3"};
inline constexpr int kDefaultDayCodeKey = 0x2f1b;
// Bit of deco_parms.trace_flags set while extended tracing is on.
inline constexpr int kExtendedTracing = 0x100;
inline constexpr char kDecoderVersion[] = "kelmond decoder 1.0";

// The decoder's start-up: made by main after the audio side, deleted at
// shutdown. Construction clears the decoder state, decides extended
// tracing, writes the banner and makes the timing tables.
class DEC {
 public:
  explicit DEC(Stanza& configuration);
  virtual ~DEC();
  DEC(const DEC&) = delete;
  DEC& operator=(const DEC&) = delete;

  int OnSignal(int signal);
};

// The day code of a UTC date text "yyyy-mm-dd" under key.
int DecoderDayCode(int key, const char* date);
// The key of the day code: the configuration's, or the default.
int DecoderDayCodeKey(Stanza& configuration);

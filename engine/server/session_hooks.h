#pragma once

class Session;

// What a session needs of the subsystems built above the server core (front
// end, decoder). Each subsystem derives its per-session objects from these
// bases; a session only points at them and never frees them.

// The front end's label buffer. Its first field is the session that owns
// it, recorded by Session::setlabelBuf.
struct LabelBufferHead {
  Session* session = nullptr;
};

// The front end's label source of a session.
class LabelSource {
 public:
  virtual ~LabelSource() = default;
  // Writes the noise-normalisation state file of the session.
  virtual void Write_Mnr() = 0;
};

// The decoder settings loaded with a session's acoustic model.
class SessionRecoParms {
 public:
  virtual ~SessionRecoParms() = default;
  virtual int RejectionThreshold() const = 0;
  virtual void SetRejectionThreshold(int value) = 0;
  // Settings the language models read; the answers here are the
  // decoder's defaults.
  // Current search envelope, score units.
  virtual int SearchEnvelope() const { return 0; }
  // Language-model weight, 256 = 1.0.
  virtual int LmWeight() const { return 256; }
  // 0: isolated-word decoding.
  virtual int ContinuousSpeech() const { return 0; }
  // Spelling of the word a grammar allows between any two words.
  virtual const char* InterwordSilence() const { return "<silence>"; }
  // Arc score of grammars with constant probabilities (0.1).
  virtual short ConstGrammarScore() const { return -256; }
};

// The session's speed and accuracy setting: either dynamic, or one fixed
// optimisation mode.
class SessionKnob {
 public:
  virtual ~SessionKnob() = default;
  virtual bool IsDynamic() const = 0;
  virtual void SetDynamic(bool dynamic) = 0;
  virtual int Mode() const = 0;
  virtual void SetMode(int mode) = 0;
};

// Loading of a session's acoustic data, done by the decoder.
class SessionDecoder {
 public:
  virtual ~SessionDecoder() = default;
  // Loads the data for the session's acoustic id into its ProtData: 0, -1
  // when data for another acoustic id is loaded, -3 on failure.
  virtual int LoadProtData(Session& session, int deferred, const char* path) = 0;
  // Drops one use of the session's ProtData, freeing it after the last.
  virtual void UnloadProtData(Session& session, int deferred) = 0;
};

// The installed decoder (a seam: start-up must fill it).
SessionDecoder& ActiveSessionDecoder();
// Installs decoder (null empties the seam); returns the previous one. The
// caller keeps decoder alive while installed.
SessionDecoder* InstallSessionDecoder(SessionDecoder* decoder);

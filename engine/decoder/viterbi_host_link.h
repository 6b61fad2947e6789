#pragma once

// The grammar decoder's host as the decoder's parameter requests see it.
// Exists only while graph grammars are in use; the host installs itself.
class ViterbiHostLink {
 public:
  virtual ~ViterbiHostLink() = default;
  // Passes a decoder parameter (35, 36: timeouts in frames) on.
  virtual void Set(int id, int value) = 0;
};

// The installed host, or null when there is none.
ViterbiHostLink* ActiveViterbiHost();
// Installs host (null: none); returns the previous one.
ViterbiHostLink* InstallViterbiHost(ViterbiHostLink* host);

#pragma once

struct sel;

// What the matches and the vocabularies need of the stack decoder; the
// decoder installs it at start-up.
class SearchDecoder {
 public:
  // Timing categories.
  static constexpr int kFastMatch = 1;

  virtual ~SearchDecoder() = default;
  // Charges count units of work to a timing category.
  virtual void dc_timechrg(int category, int count) = 0;

  // Returns a search element to the decoder's free list.
  virtual void dc_delete(sel* /*element*/) {}
  // Flushes a decoding iteration that uses the vocabulary (-1: any, and
  // frees the search stacks).
  virtual void dc_iter(int /*vocabulary*/) {}
  // Set once the search has firmed words in an utterance; the detailed
  // match watches for silence only while it is set.
  virtual bool AfterFirmup() const { return false; }
  virtual void SetAfterFirmup(bool /*on*/) {}

  // Is an utterance being decoded or stopped (the decoder not idle)?
  virtual bool Decoding() const { return false; }

  // The decoder's client table. Iterate starts a walk and returns the
  // number of slots; Next gives the next client at or above the focus
  // level (aboveFocus: 1 strictly above, 0 just at it), 0 at the end.
  virtual int ClientsIterate() { return 0; }
  virtual int ClientsNext(int* aboveFocus) {
    if (aboveFocus) *aboveFocus = 0;
    return 0;
  }
  // 1 running, -1 not running but at or above the focus level, else 0.
  virtual int ClientIsActive(int /*client*/) { return 0; }
  // The client's initialisation mark in the table, 0 when not there.
  virtual int ClientInitialised(int /*client*/) { return 0; }
  // Counts the client's enabled global vocabularies up (state nonzero) or
  // down.
  virtual void UpdateGlobals(int /*client*/, int /*state*/) {}
  // Stores a vocabulary state for the client at the walk's position.
  virtual void SetVocState(int /*vocabulary*/, int /*state*/) {}
};

// The installed decoder (a seam: start-up must fill it).
SearchDecoder& ActiveSearchDecoder();
// Installs decoder (null empties the seam); returns the previous one. The
// caller keeps decoder alive while installed.
SearchDecoder* InstallSearchDecoder(SearchDecoder* decoder);

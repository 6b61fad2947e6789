#pragma once

// What the matches need of the stack decoder.
class SearchDecoder {
 public:
  // Timing categories.
  static constexpr int kFastMatch = 1;

  virtual ~SearchDecoder() = default;
  // Charges count units of work to a timing category.
  virtual void dc_timechrg(int category, int count) = 0;
};

// The installed decoder, else a stand-in that does nothing.
SearchDecoder& ActiveSearchDecoder();
// Installs decoder (null: back to the stand-in); returns the previous one
// (null for the stand-in). The caller keeps decoder alive while installed.
SearchDecoder* InstallSearchDecoder(SearchDecoder* decoder);

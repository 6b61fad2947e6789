#pragma once

#include <cstdint>
#include <vector>

#include "frontend/sig_pro.h"

// Front end of a session that replays a stored label file instead of live
// audio. The file holds its width W (16-bit) and then per frame a mode and
// W labels, all 16-bit low byte first, as the audio driver wrote them while
// recording; the frames come back in the rows the live front end gives.
// The source text names the file.
class File_SigPro : public SigPro {
 public:
  static constexpr int kFramesPerRead = 25;
  static constexpr int kDefaultWidth = 100;
  static constexpr int kOpenFailed = 1;
  static constexpr int kBadHeader = 2;

  // W comes from NRANKS (a decimal in 1..32767), else kDefaultWidth.
  File_SigPro();
  ~File_SigPro() override;

  int Connect() override;
  // Keeps length bytes of text as the label file's path; 111 for a null
  // text or a length outside 0..kSourceTextSize.
  int Set_Source(int16_t length, void* text) override;
  int Query_Source(int16_t* length, void** text) override;
  // Opens the label file and checks its width: 0, 1 (cannot open, or not a
  // regular file) or 2 (no width, or not W; the file is closed again).
  int Start_Labeling(int save_mode) override;
  // 1 with kFramesPerRead frames while a file is open and the session's
  // label buffer has room for them; else 0 with no frames.
  int Frame_Is_Available(int* frames) override;
  // Up to kFramesPerRead records; the count, 0 once the file is done.
  int Get_Labels(int16_t** labels, int16_t** modes, uint32_t** energies) override;
  int Stop_Labeling(int format) override;

  int width() const { return width_; }

 private:
  void CloseFile();

  int width_ = kDefaultWidth;
  int fd_ = -1;
  bool at_end_ = false;
  std::vector<unsigned char> bytes_;
  std::vector<int16_t> labels_;
  std::vector<int16_t> modes_;
  std::vector<uint32_t> energies_;
};

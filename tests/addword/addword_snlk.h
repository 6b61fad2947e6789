#pragma once

#include <string>

#include "foundation/sysvars.h"

// The SPCH_BIN directory the sounds-like library is looked for in.
namespace addword_snlk {

// Points SPCH_BIN at path while alive.
class BinDirectory {
 public:
  explicit BinDirectory(std::string directory)
      : path(std::move(directory)), saved_(sysvget(SPCH_BIN)) {
    sysvset(SPCH_BIN, path.c_str());
  }
  ~BinDirectory() { sysvset(SPCH_BIN, saved_.c_str()); }
  BinDirectory(const BinDirectory&) = delete;
  BinDirectory& operator=(const BinDirectory&) = delete;

  const std::string path;

 private:
  std::string saved_;
};

}  // namespace addword_snlk

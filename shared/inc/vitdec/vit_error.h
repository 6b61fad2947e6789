#pragma once

#include <stdexcept>
#include <string>

namespace vitdec {

// The grammar decoder's library raises its failures as texts (graph load
// failures, broken builder checks, misuse of the containers). The text is
// what() and is meant for the caller that turns it into a result.
class VitError : public std::runtime_error {
 public:
  explicit VitError(const std::string& text) : std::runtime_error(text) {}
};

// Load failure of a damaged or foreign graph image.
inline constexpr const char kInvalidGraphText[] = "ArcGraph:Invalid format";

}  // namespace vitdec

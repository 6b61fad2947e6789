// Grammar images from arbitrary bytes (bare or in a package): opened, then
// words looked up and parsed, up to 8 of them. Every parse text must be a
// terminated text headed by a blank.
// Input: an options byte, 8 word selectors, then the image.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "yqgp.h"

namespace {

using fuzz_util::Check;

// Terminated texts at the end of the image: the likeliest words.
std::vector<std::string> TailTexts(const unsigned char* image, size_t size) {
  std::vector<std::string> texts;
  const size_t from = size > 512 ? size - 512 : 0;
  std::string current;
  for (size_t i = from; i < size; ++i) {
    if (image[i] == 0) {
      if (!current.empty()) texts.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(image[i]);
    }
  }
  return texts;
}

void CheckText(int rc, char* text) {
  if (rc == 1) {
    Check(text != nullptr && text[0] == ' ');
    char* script = nullptr;
    if (yqgpExpand(text, &script) == 1) yqgpDelete(script);
  } else {
    Check(text == nullptr);
  }
  yqgpDelete(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9 || size > (1u << 16)) return 0;
  const int options = data[0] & 0xB;  // no stride: the words are a plain list
  const uint8_t* selectors = data + 1;
  // Exact size, so that any read past the image is caught.
  std::vector<unsigned char> image(data + 9, data + size);
  fsgHandle* h = nullptr;
  const int rc = yqgpOpen(image.data(), static_cast<int>(image.size()), options, &h);
  Check(rc == YQGP_OPENED || rc == YQGP_NOT_IMAGE || rc == YQGP_NO_LBG1);
  if (rc != YQGP_OPENED) {
    Check(h == nullptr);
    return 0;
  }
  const char* language = nullptr;
  (void)yqgpLanguage(h, &language);
  Check(language != nullptr);
  (void)std::strlen(language);
  const std::vector<std::string> texts = TailTexts(image.data(), image.size());
  std::vector<const char*> words;
  int numbers[9];
  int n = 0;
  for (int i = 0; i < 8; ++i) {
    const uint8_t s = selectors[i];
    if (s == 0) break;
    if (!texts.empty()) {
      const std::string& word = texts[s % texts.size()];
      words.push_back(word.c_str());
      const int number = yqgpFind(h, word.c_str());
      Check(number >= 0);
    }
    numbers[n++] = s & 0x3F;
  }
  numbers[n] = 0;
  int more = 0;
  char* text = nullptr;
  CheckText(yqgpMatch(h, static_cast<int>(words.size()), words.data(), &more, &text), text);
  const char* const subparses[] = {" semantics/1.0(S\"x\")", nullptr};
  text = nullptr;
  CheckText(yqgpMatchN(h, numbers, subparses, &more, &text), text);
  yqgpClose(h);
  return 0;
}

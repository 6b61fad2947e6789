/*
 * Reads the phone file into two tables: internal_ in number order for lookups by number, and
 * external_ sorted by name for binary search. usable_ is set at the very end of initialise, once
 * external_ is sorted, and guards the lookup by name. The texts are not copied, so the file object
 * must live as long as both tables.
 */
#include "addword/phones.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/stanza.h"

namespace {

struct ShapeName {
  const char* text;
  int32_t shape;
};
constexpr ShapeName kShapeNames[] = {
    {"Null", phones::kNull},       {"Phonetic", phones::kPhonetic}, {"Onset", phones::kOnset},
    {"Trailer", phones::kTrailer}, {"Fenemic", phones::kFenemic},   {"Lexemic", phones::kLexemic},
};

// The decimal value of text, or -1 when it is not one.
long PhoneNumberOf(const char* text) {
  if (text == nullptr || *text == '\0') return -1;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // Overflow and trailing characters are refused. The resulting -1 cannot equal a stanza's k,
  // which starts at 1, so a bad number fails the check in initialise.
  if (errno != 0 || end == text || *end != '\0') return -1;
  return v;
}

}  // namespace

phones::phones() = default;

phones::~phones() {
  if (file_ != nullptr) file_->close();
}

int phones::initialise(const char* path) {
  if (count_ != -1) return kAlreadyInitialised;
  auto file = std::make_unique<Stanza>("phones");
  if (path == nullptr || file->open(path, kStanzaReadOnly) != 0) return kCannotOpen;
  // Taken over after a successful open: on kCannotOpen count_ is still -1, so initialise may be
  // called again.
  file_ = std::move(file);
  const int n = file_->Num_Stanzas();
  internal_.assign(static_cast<std::size_t>(n), intphone{});
  external_.assign(static_cast<std::size_t>(n), extphone{});
  count_ = n;
  char stanza[32];
  for (int k = 1; k <= n; ++k) {
    std::snprintf(stanza, sizeof stanza, "Phone%d", k);
    const char* name = file_->Get(stanza, "Name");
    if (name == nullptr) return kMissingTag;
    // The rule system counts stanzas while the builder uses numbers: phone
    // k must carry number k for both to mean the same phone.
    if (PhoneNumberOf(file_->Get(stanza, "Number")) != k) return kMissingTag;
    external_[k - 1] = {name, k};
    internal_[k - 1] = {name, file_->Get(stanza, "Description"), kNoShape};
    const char* shape = file_->Get(stanza, "Shape");
    if (shape == nullptr) return kMissingTag;
    const auto it =
        std::find_if(std::begin(kShapeNames), std::end(kShapeNames),
                     [shape](const ShapeName& s) { return std::strcmp(s.text, shape) == 0; });
    if (it == std::end(kShapeNames)) return kBadShape;
    internal_[k - 1].shape = it->shape;
  }
  // Equal names keep ascending numbers, and lower_bound finds the first of them: phones 1 to 3
  // named B, A, B sort to 2, 1, 3, and "B" yields 1.
  std::stable_sort(external_.begin(), external_.end(), [](const extphone& a, const extphone& b) {
    return std::strcmp(a.name, b.name) < 0;
  });
  usable_ = true;
  return n;
}

int phones::get_internal_name(const char* name) const {
  // While usable_ is false, external_ may be unsorted and hold null names, which strcmp must not
  // get.
  if (!usable_ || name == nullptr) return 0;
  const auto it =
      std::lower_bound(external_.begin(), external_.end(), name,
                       [](const extphone& e, const char* n) { return std::strcmp(e.name, n) < 0; });
  return it != external_.end() && std::strcmp(it->name, name) == 0 ? it->number : 0;
}

const char* phones::get_external_name(int number) const {
  // count_ is -1 before initialise, so this test also rejects every number then.
  if (number < 1 || number > count_) return nullptr;
  return internal_[static_cast<std::size_t>(number - 1)].name;
}

const char* phones::get_description(int number) const {
  if (number < 1 || number > count_) return nullptr;
  return internal_[static_cast<std::size_t>(number - 1)].description;
}

int phones::get_phone_shape(int number) const {
  if (number < 1 || number > count_) return kNoShape;
  return internal_[static_cast<std::size_t>(number - 1)].shape;
}

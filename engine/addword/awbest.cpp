// The best pronunciations of the searches as the callers receive them:
// the answer queue's best (without taking it off) and the letter-to-sound
// list after the phonological rules.

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "addword/awpclass.h"
#include "foundation/log_report.h"
#include "vocab/bsf_trans.h"

namespace {

const char kBestTree[] = "AWP_Class::BestTreeBaseformB";
constexpr int kPhoneTextChars = 499;
// Rules on a finished word: right contexts at its end decided, no Onset or
// Trailer pass.
constexpr unsigned short kBestRuleOptions = 5;

}  // namespace

// Leaves the names in phone_text, cut to kPhoneTextChars characters; at most kPronBytes phones are
// read if no 0 comes earlier.
void AWP_Class::PhoneText(const unsigned char* phones) {
  phone_text.clear();
  const int n = static_cast<int>(strnlen(reinterpret_cast<const char*>(phones), kPronBytes));
  phone_inventory.translate2External(phones, phone_text, n);
  if (phone_text.size() > static_cast<std::size_t>(kPhoneTextChars))
    phone_text.resize(kPhoneTextChars);
}

std::string AWP_Class::BestBaseformB(int marked) {
  if (mode_ != kPhonetic || answers == nullptr || answers->num_in_queue() == 0) return {};
  tree* best = answers->deletemax();
  if (best == nullptr) return {};
  // Put back before get_phones can fail, so the queue keeps its answer on either path.
  answers->enqueue(best);
  std::array<unsigned char, kPathBytes> phones{};
  if (get_phones(best, phones.data(), marked != 0 ? 2 : -1) < 0) return {};
  return std::string(reinterpret_cast<const char*>(phones.data()),
                     strnlen(reinterpret_cast<const char*>(phones.data()), kMaxBaseformLength));
}

std::string AWP_Class::BestBaseformH(int marked) {
  if (translator == nullptr) return {};
  const std::string phones = BestBaseformB(marked);
  std::string names;
  for (unsigned char p : phones) {
    const char* name = translator->PhoneName(static_cast<int16_t>(p));
    // Phones without a name are left out before the blank is added, so they leave no double
    // blanks.
    if (name == nullptr || *name == '\0') continue;
    if (!names.empty()) names += ' ';
    names += name;
  }
  return names;
}

std::string AWP_Class::BestTreeBaseformB(const char* spelling, int n, int index) {
  // Work room for kMaxBestProns rewritten pronunciations: a later index
  // has none.
  if (prons == nullptr || pron_count < 1 || index < 0 || index > pron_count ||
      index >= kMaxBestProns)
    return {};
  // An n of 0 asks for the whole list and 1 for the best alone. An index from 1 on overrides n:
  // index 2 needs the first three entries rewritten.
  int limit = n == 0 ? pron_count : n == 1 ? 1 : std::min({n, kMaxBestProns, pron_count});
  if (index >= 1) limit = index + 1;
  limit = std::min({limit, kMaxBestProns, prons_size});
  // The loop stops at the first score below this mark, which relies on a list ordered best first.
  // With a best of 100 and max_delta 30 the mark is 70, so scores 100, 85, 60 leave h at 2.
  const double threshold = prons[0].score - max_delta;
  std::vector<std::array<unsigned char, kPronBytes>> work(
      static_cast<std::size_t>(std::max(limit, 0)));
  const bool aw_trace = LoggerP->Enabled(Logfile::AW, 1);
  int h = 0;
  for (; h < limit && prons[h].score >= threshold; ++h) {
    short decided = 0, length = 0;
    unsigned char* out = work[static_cast<std::size_t>(h)].data();
    // One pronunciation that the rules cannot rewrite ends the call with an empty answer, even if
    // earlier ones succeeded.
    if (rules->matchPhones(prons[h].phones, out, kPronBytes, 0, decided, length,
                           kBestRuleOptions) < 0) {
      PhoneText(prons[h].phones);
      LogMessage(KDZAE0241W, kBestTree, "Failed to apply rules to phone string '%s'.",
                 AsText(phone_text.c_str()));
      return {};
    }
    if (aw_trace) PhoneText(out);
    if (autoadd_log != nullptr) {
      if (aw_trace)
        std::fprintf(autoadd_log, "%s\t%s\n", spelling != nullptr ? spelling : "",
                     phone_text.c_str());
      else if (LoggerP->Enabled(Logfile::ENG, 1) && h == 0)
        std::fprintf(autoadd_log, "%s\n", spelling != nullptr ? spelling : "");
      std::fflush(autoadd_log);
    }
  }
  if (h == 0) return {};
  // A call with index 0 shortens the list to the entries it rewrote, and later calls with an index
  // are bounded by that.
  if (index == 0) pron_count = h;
  // Normally this is the entry asked for. If the score mark stopped the loop sooner, it is the
  // last one that passed: index 2 with scores 100, 85, 60 gives entry 1.
  const unsigned char* chosen = work[static_cast<std::size_t>(index == 0 ? 0 : h - 1)].data();
  return std::string(reinterpret_cast<const char*>(chosen),
                     strnlen(reinterpret_cast<const char*>(chosen), kMaxBaseformLength));
}

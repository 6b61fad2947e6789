/*
 * Builds a word's liaison flags from its spelling and baseform: a class number shifted left by 24,
 * plus the bit 0x8000000 when the first phone is flagged as an acceptor. The short form takes the
 * cloud from the current session and gives 0 without one.
 */
#include <string>

#include "server/session.h"
#include "vocab/bsf_cloud.h"

namespace {

bool AnyOccurs(const BsfTrans::PatternList& list, const std::string& framed) {
  for (const std::string& p : list.patterns)
    if (framed.find(p) != std::string::npos) return true;
  return false;
}

}  // namespace

int liaisonFlags(BsfCloud& cloud, const char* spelling, int baseformId) {
  BsfTrans* trans = cloud.getBsfTrans();
  if (trans == nullptr || spelling == nullptr) return 0;
  // The added spaces let a pattern anchor to a word edge: "s " is found in " les " but not in "
  // lesen ".
  const std::string framed = std::string(" ") + spelling + " ";
  const int classes = trans->num_liaisons;
  int result = 0;
  if (!AnyOccurs(trans->GenerateNever(), framed)) {
    bool matched = false;
    for (int k = 1; k <= classes; ++k) {
      for (const std::string& p : trans->Always(k).patterns) {
        if (framed.find(p) == std::string::npos) continue;
        // The break ends only this class's patterns, so a later matching class overwrites: if 1
        // and 3 both match, the result is 3 << 24.
        result = k << 24;
        matched = true;
        break;
      }
    }
    int terms = 0;
    for (int k = 1; k <= classes; ++k) terms += trans->TermsPatterns(k).count();
    if (!matched && terms > 0 && baseformId >= 0) {
      const uint8_t* b = cloud.PPhones(baseformId);
      // Byte 0 counts the phones, so {3, 7, 9, 12} ends in 12.
      const int last = b != nullptr && b[0] > 0 ? b[b[0]] : -1;
      for (int k = 1; k <= classes; ++k) {
        const auto& patterns = trans->TermsPatterns(k).patterns;
        const auto& phones = trans->TermsPhones(k).patterns;
        for (std::size_t i = 0; i < patterns.size() && i < phones.size(); ++i) {
          if (framed.find(patterns[i]) == std::string::npos) continue;
          if (trans->Phone(phones[i].c_str()) == last) continue;  // the word already ends in it
          result = k << 24;
          break;
        }
      }
    }
  }
  // The acceptor bit needs a baseform, while the class found above may come from the spelling
  // alone.
  if (baseformId < 0 || AnyOccurs(trans->AcceptNever(), framed)) return result;
  int16_t phones[260];
  const int n = cloud.Copy_Baseform(baseformId, phones, BaseformView::kPhones, 0);
  if (n >= 1 && trans->acceptor_flags != nullptr && phones[0] >= 0 && phones[0] < trans->GetPhoneNum() &&
      trans->acceptor_flags[phones[0]] != 0)
    result |= 0x8000000;
  return result;
}

int liaisonFlags(const char* spelling, int baseformId) {
  Session* session = sessionState();
  BsfCloud* cloud = session != nullptr ? session->getBaseformCloud() : nullptr;
  return cloud != nullptr ? liaisonFlags(*cloud, spelling, baseformId) : 0;
}

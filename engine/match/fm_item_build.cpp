/*
 * Builds a vocabulary's tree from the phone strings of its lexemes. Define_Vocab fetches the
 * strings through getPhones, sorts them so that words with a common beginning become neighbours,
 * and passes them to LayOut, which writes shared beginnings once. SetAcceptorBoundary and
 * getSilence then read the finished nodes. The sort order matters to both LayOut and
 * SetAcceptorBoundary, which compare or scan in one pass and do not look back.
 */
#include <algorithm>
#include <cstdio>
#include <string>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "match/baseform_view.h"
#include "match/fm_item.h"
#include "match/fm_item_layout.h"
#include "match/phone_translator_view.h"

using namespace fm_layout;

namespace {

bool HasAcceptors(const PhoneTranslatorView* t) {
  return t != nullptr && t->num_acceptors > 0 && t->acceptor_flags != nullptr;
}

// Call this after HasAcceptors has returned true, since the flags are read without a null test.
bool IsAcceptor(const PhoneTranslatorView* t, uint8_t phone) {
  return phone < t->GetPhoneNum() && t->acceptor_flags[phone] != 0;
}

}  // namespace

// Define_Vocab must have set header[kPhoneCount], the upper limit for a valid phone. A result of 0
// makes it leave out one lexeme, while -1 makes it give up the whole tree. A baseform of nothing
// but boundary phones also yields 0.
int FM_Item::getPhones(int baseform, uint8_t* phones, BaseformView* cloud, const PhoneTranslatorView* translator) {
  // Without a baseform store or translator no phone can be valid.
  if (cloud == nullptr || translator == nullptr) return -1;
  int16_t raw[256];
  const int count = cloud->Copy_Baseform(baseform, raw, BaseformView::kPhones, 0);
  if (count <= 0) {
    LogMessage(KDZAE0426W, "FM_Item::getPhones", "Found %d phones for baseform %d", count, baseform);
    return 0;
  }
  const int16_t boundary = translator != nullptr ? translator->boundary_phone : -1;
  int kept = 0;
  for (int i = 0; i < count && i < 256; ++i) {
    const int16_t phone = raw[i];
    if (phone == boundary) continue;
    // Phone 0 counts as invalid too, and 0xff is the largest that fits the byte it is stored in.
    if (phone <= 0 || phone >= header[kPhoneCount] || phone > 0xff) {
      const char* pool = cloud->PoolName(baseform);
      if (LoggerP->Enabled(Logfile::ENG, 1)) {
        std::string line;
        char part[32];
        for (int j = 0; j < count && j < 256; ++j) {
          std::snprintf(part, sizeof part, " %d", raw[j]);
          line += part;
        }
        KEL_TRACE(Logfile::ENG, 1, "Bad %d-th phone %d in bsf %d from pool %s %s (len = %d)\n", i, phone,
                  baseform, pool != nullptr ? pool : "", line.c_str(), count);
      }
      LogMessage(KDZAE0090W, "FM_Item::getPhones", "Invalid phone %d at index %d in baseform %d from pool '%s'.",
                 phone, i, baseform, AsText(pool != nullptr ? pool : ""));
      return -1;
    }
    phones[kept++] = static_cast<uint8_t>(phone);
  }
  if (kept > kMaxPhones) {
    KEL_TRACE(Logfile::FM, 1, "FM_Class: truncating bsf %d of %d phones\n", baseform, kept);
    kept = kMaxPhones;
  }
  return kept;
}

int FM_Item::Define_Vocab(int count, const int* baseforms, int base, BaseformView* cloud,
                          PhoneTranslatorView* translator) {
  freeTree();
  kind = kBuilt;
  header[kPhoneCount] = translator != nullptr ? translator->GetPhoneNum() : 0;
  header[kSilencePhone] = translator != nullptr ? translator->silence_phone : -1;
  header[kAcceptorBoundary] = 0;
  header[kUnused] = 0;
  header[kVersion] = 4;
  complete = base == 0 ? 1 : 0;
  bad_baseform = 0;

  std::vector<Word> words;
  uint8_t phones[256];
  // With base 0 the first lexeme gets no leaf, and complete is not lowered for it.
  for (int e = base == 0 ? 1 : 0; e < count; ++e) {
    if (baseforms[e] < 0) {
      complete = 0;
      continue;
    }
    const int got = getPhones(baseforms[e], phones, cloud, translator);
    if (got == 0) {
      bad_baseform = 1;
      complete = 0;
      continue;
    }
    if (got < 0) {
      LogMessage(KDZAE0089W, "FM_Item::Define_Vocab", "Failed to define %d lexemes for vocabulary '%s'.", count,
                 AsText(name));
      KEL_TRACE(Logfile::ENG, 1, "FM_Item: ERROR defining %d lexs for vocab '%s'\n", count, name);
      freeTree();
      return kBadPhone;
    }
    words.push_back({std::string(reinterpret_cast<const char*>(phones), static_cast<std::size_t>(got)), base + e});
  }
  const bool acceptors = HasAcceptors(translator);
  // Unsigned byte order, a prefix first; acceptor-led words after the rest.
  std::stable_sort(words.begin(), words.end(), [&](const Word& a, const Word& b) {
    // Putting acceptor-led words last makes their roots one closed stretch at the end, so a single
    // position can mark where the liaison pass starts. The sort is stable, so words with equal
    // phones keep their lexeme order.
    if (acceptors) {
      const bool la = IsAcceptor(translator, static_cast<uint8_t>(a.phones[0]));
      const bool lb = IsAcceptor(translator, static_cast<uint8_t>(b.phones[0]));
      if (la != lb) return lb;
    }
    return a.phones < b.phones;
  });
  int64_t phone_total = 0;
  for (const Word& w : words) phone_total += static_cast<int64_t>(w.phones.size());
  LayOut(words, false);
  const int32_t n = header[kNodes];
  const int32_t total = static_cast<int32_t>(phone_total) + static_cast<int32_t>(words.size());
  header[kLexemes] = count + base;
  // Counts the nodes saved by sharing: ab and ac would need 4 phones and 2 leaves, but take 5
  // nodes, so 1 is saved.
  nodes_saved = total - n;
  KEL_TRACE(Logfile::FM, 2, "FM_Item: shrunk tree from %d to %d nodes (%d -> %d phones)\n", total, n,
            static_cast<int32_t>(phone_total), n - static_cast<int32_t>(words.size()));
  SetAcceptorBoundary(translator);
  getSilence(translator);
  return kReady;
}

// Needs sorted words, since a word is compared just with the path of the one before it. For ab and
// ac it writes a, b, leaf; ac shares one phone, so that leaf gets return level 2, b is closed with
// skip 1, and c and a leaf follow. At the end the last leaf gets level 1, c gets skip 1 and a gets
// skip 4.
int32_t FM_Item::LayOut(const std::vector<Word>& words, bool merge_cut, std::size_t split) {
  std::vector<int32_t> out;
  std::vector<int32_t> open;  // positions of the phone nodes on the current path
  std::string path;
  int32_t previous_leaf = -1;
  // A phone's skip is known once its last leaf is written, so it is filled in when the phone
  // leaves the path. The newest node is then a leaf.
  auto close_to = [&](std::size_t keep) {
    const int32_t last = static_cast<int32_t>(out.size()) - 1;
    while (open.size() > keep) {
      out[open.back()] = WithSkip(out[open.back()], last - open.back());
      open.pop_back();
    }
    path.resize(keep);
  };
  int32_t split_position = -1;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const Word& word = words[i];
    if (i == split) split_position = static_cast<int32_t>(out.size()) - 1;
    std::size_t shared = 0;
    while (shared < word.phones.size() && shared < path.size() && word.phones[shared] == path[shared]) ++shared;
    // Setting shared to 0 starts a new root that repeats the phones, which bounds how far a root's
    // skip has to reach. The build cut counts the new word's nodes as well, the merge cut those
    // already written.
    if (shared > 0) {
      const int64_t root = open.front();
      const int64_t since_root = static_cast<int64_t>(out.size()) - 1 - root;
      if (merge_cut) {
        // Past the cut only a word ending on the open node still joins it.
        const bool same_node = shared == path.size() && shared == word.phones.size();
        if (since_root >= kMergeCut && !(same_node && since_root + 1 < kSkipLimit)) shared = 0;
      } else if (static_cast<int64_t>(out.size() + word.phones.size() - shared) + 1 - root >= kBuildCut) {
        shared = 0;
      }
    }
    if (previous_leaf >= 0) out[previous_leaf] |= static_cast<int32_t>(shared) + 1;
    close_to(shared);
    for (std::size_t i = shared; i < word.phones.size(); ++i) {
      open.push_back(static_cast<int32_t>(out.size()));
      path.push_back(word.phones[i]);
      out.push_back(PhoneWord(static_cast<uint8_t>(word.phones[i])));
    }
    previous_leaf = static_cast<int32_t>(out.size());
    out.push_back(LeafWord(word.lexeme));
  }
  if (split >= words.size()) split_position = static_cast<int32_t>(out.size()) - 1;
  if (previous_leaf >= 0) out[previous_leaf] |= 1;
  close_to(0);
  const int32_t n = static_cast<int32_t>(out.size());
  // AllActive takes the node count from the header, so it must be stored first.
  header[kNodes] = n;
  Allocate(n);
  std::copy(out.begin(), out.end(), nodes);
  AllActive();
  return split_position;
}

// Stores the position just before the first acceptor root, where the second walk starts: -1 if
// that root is node 0, or n - 1 if there is none, so that the walk finds nothing. Without
// acceptors in the translator the header word keeps its earlier value.
void FM_Item::SetAcceptorBoundary(const PhoneTranslatorView* translator) {
  if (!HasAcceptors(translator)) return;
  const int32_t n = header[kNodes];
  for (int32_t p = 0; p < n;) {
    const int32_t w = nodes[p];
    if (!IsLeaf(w) && IsAcceptor(translator, static_cast<uint8_t>(Phone(w)))) {
      header[kAcceptorBoundary] = p - 1;
      return;
    }
    // Goes from root to root, since the phone that opens a word decides whether it is
    // acceptor-led.
    p += IsLeaf(w) ? 1 : Skip(w) + 1;
  }
  header[kAcceptorBoundary] = n - 1;
}

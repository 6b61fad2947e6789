// Candidate pronunciations as prefix-sharing subtrees for the fast match,
// and the ruled phone strings of search paths.

#include <algorithm>
#include <cstring>
#include <ctime>

#include "addword/awpclass.h"
#include "foundation/log_report.h"
#include "match/fm_class.h"
#include "server/session.h"

namespace {

const char kSendTree[] = "AWP_Class::send_tree";
constexpr int kFmNotPrepared = 4;  // the fast match's answer without a prepared recording

// A word of the subtree holds the phone in its high byte and the depth, counted from 1, below it
// beside the leaf bit. Phone 0x1A at depth 3 is 0x1A03 before the leaf bit is set.
int WordDepth(uint16_t word) { return word & AWP_Class::kDepthMask; }
bool IsLeafWord(uint16_t word) { return (word & AWP_Class::kLeafBit) != 0; }

double SecondsSince(std::clock_t since) {
  return static_cast<double>(std::clock() - since) / CLOCKS_PER_SEC;
}

}  // namespace

// Appends the phones last to first, because get_phones climbs from the end of the path to its root
// and turns the whole string round afterwards. Outputs 5 6 and then 9 are collected as 9 6 5 and
// become 5 6 9. The caller must set path_len to 0 first; a string that would leave no room for the
// final 0 is refused.
bool AWP_Class::add_phones(int output, unsigned char* phones) {
  if (output < 1 || output > static_cast<int>(output_phones.size())) return false;
  const uint8_t* counted = output_phones[static_cast<std::size_t>(output - 1)];
  if (counted == nullptr) return false;
  const int n = counted[0];
  if (path_len + n >= kPathBytes) return false;
  for (int i = n; i >= 1; --i) phones[path_len++] = counted[i];
  phones[path_len] = 0;
  return true;
}

// Rebuilds the phones through the rules if the node has rank 0 or mode is 2, and otherwise copies
// the finished text at rank - 1. A negative result is a failure; path_len and firm_len describe
// the string in phones.
int AWP_Class::get_phones(const tree* node, unsigned char* phones, int mode) {
  if (node == nullptr || phones == nullptr) return ruleSystem::kOutputFull;
  int result = 0;
  if (mode == 2 || node->rank == 0) {
    std::array<unsigned char, kPathBytes> collected{};
    path_len = 0;
    for (const tree* n = node; n != nullptr; n = n->parent) {
      // Nodes without an output and nodes with the empty output add no phones.
      if (n->output == 0 || n->output == null_output) continue;
      if (!add_phones(n->output, collected.data())) return ruleSystem::kOutputFull;
    }
    std::reverse(collected.begin(), collected.begin() + path_len);
    TracePhones("\nget_phones before match", collected.data());
    unsigned short options = mode == 2 ? 7 : mode == 0 ? 2 : 3;
    const SessionRecoParms* parms = session != nullptr ? session->getRecoParms() : nullptr;
    if (parms != nullptr && parms->ContinuousSpeech() != 0) options |= ruleSystem::kNoEdgePasses;
    short decided = 0, length = 0;
    // One byte stays free for the silence phone of mode 1.
    result =
        rules->matchPhones(collected.data(), phones, kPathBytes - 1, 0, decided, length, options);
    if (result < 0) return result;
    // Up to here path_len counted the raw phones; from here on it is the length after the rules.
    path_len = length;
    firm_len = decided;
    TracePhones("\nget_phones after match", phones);
    KEL_TRACE(Logfile::AW, 3, "\nlen_baseform=%d  len_firm_bsf=%d\n", path_len, firm_len);
  } else {
    if (node->rank > baseform_texts.size()) return ruleSystem::kOutputFull;
    const std::string& finished = baseform_texts[node->rank - 1u];
    // Two bytes stay free, one for the silence phone and one for the final 0.
    const std::size_t n = std::min(finished.size(), static_cast<std::size_t>(kPathBytes - 2));
    std::memcpy(phones, finished.data(), n);
    phones[n] = 0;
    path_len = firm_len = static_cast<int16_t>(n);
  }
  // Values outside 1 to 255 would be cut to a byte or end the string. The silence counts in
  // path_len but not in firm_len.
  if (mode == 1 && silence_phone > 0 && silence_phone < 256) {
    phones[path_len++] = static_cast<unsigned char>(silence_phone);
    phones[path_len] = 0;
  }
  return result;
}

// Has to run before the first aw_fmscore of a new list. The start of -1 tells that call that there
// is no earlier path to share phones with.
void AWP_Class::init_awtree() {
  subtree.clear();
  subtree_count = 0;
  subtree_start = -1;
  subtree_path[0] = 0;
}

// Scores the current path extended by one output. raw_phones up to raw_count and fm_phones up to
// firm_len must already hold the path; the result is 1 if a leaf was added, else -1.
int AWP_Class::aw_fmscore(int output) {
  // After the first path, comparing starts at firm_len: the phones before it are taken to be the
  // same as in the previous path and are not compared again.
  subtree_start = subtree_start < 0 ? 0 : firm_len;
  if (firm_len < 0 || firm_len >= kPathBytes || raw_count < 0 || raw_count >= kPathBytes) return -1;
  fm_phones[static_cast<std::size_t>(firm_len)] = 0;
  const uint8_t* counted = output >= 1 && output <= static_cast<int>(output_phones.size())
                               ? output_phones[static_cast<std::size_t>(output - 1)]
                               : nullptr;
  const int n = counted != nullptr ? counted[0] : 0;
  if (raw_count + n + 1 > kPathBytes) return -1;
  // raw_count stays as it is, so the next output tried on the same path overwrites this one.
  if (n > 0) std::memcpy(raw_phones.data() + raw_count, counted + 1, static_cast<std::size_t>(n));
  raw_phones[static_cast<std::size_t>(raw_count + n)] = 0;
  TracePhones("\naw_fmscore before match", raw_phones.data());

  unsigned short options = last_letter != 0 ? 3 : 2;
  const SessionRecoParms* parms = session != nullptr ? session->getRecoParms() : nullptr;
  if (parms != nullptr && parms->ContinuousSpeech() != 0) options |= ruleSystem::kNoEdgePasses;
  short decided = 0, length = 0;
  if (rules->matchPhones(raw_phones.data(), fm_phones.data(), kPathBytes - 1, firm_len, decided,
                         length, options) < 0)
    return -1;
  int end = length;
  if (last_letter != 0 && silence_phone > 0 && silence_phone < 256) {
    fm_phones[static_cast<std::size_t>(end++)] = static_cast<unsigned char>(silence_phone);
    fm_phones[static_cast<std::size_t>(end)] = 0;
  }
  TracePhones("\naw_fmscore after match", fm_phones.data());
  if (end <= 0) return -1;
  return aw_score(fm_phones.data()) ? 1 : -1;
}

// Adds only the words by which this path differs from the one before. After 5 6 7, the path 5 6 9
// adds the single word for 9 at depth 3.
bool AWP_Class::aw_score(const unsigned char* phones) {
  const int n = static_cast<int>(strnlen(reinterpret_cast<const char*>(phones), kPathBytes));
  // Deeper paths do not fit the words' seven depth bits.
  if (n == 0 || n > kSubtreeMaxDepth) return false;
  while (!subtree.empty() && subtree.back() == 0) subtree.pop_back();
  const int previous = static_cast<int>(
      strnlen(reinterpret_cast<const char*>(subtree_path.data()), subtree_path.size()));
  // Limited to the previous path's length, which may be shorter than the firm part.
  int i = std::min(std::max(subtree_start, 0), previous);
  while (i < n && i < previous && phones[i] == subtree_path[static_cast<std::size_t>(i)]) ++i;
  if (i == n) {
    // The whole path is a beginning of the previous one, whose word at this depth is not a leaf at
    // the list's end. The last phone is therefore repeated as a leaf: after 5 6 7, the path 5 6
    // adds 6 at depth 2.
    subtree.push_back(static_cast<uint16_t>(phones[n - 1] << 8 | n));
    // The list now ends on this path: a later path that goes deeper again
    // branches from it, not from the longer one before.
    subtree_path[static_cast<std::size_t>(n)] = 0;
  } else {
    // If the previous path is a beginning of this one, the new words simply continue below its
    // leaf.
    for (int j = i; j < n; ++j) subtree.push_back(static_cast<uint16_t>(phones[j] << 8 | (j + 1)));
    std::memcpy(subtree_path.data(), phones, static_cast<std::size_t>(n));
    subtree_path[static_cast<std::size_t>(n)] = 0;
  }
  subtree.back() |= kLeafBit;
  subtree_count = static_cast<int32_t>(subtree.size());
  return true;
}

// Checks the depths of neighbouring words: a word that is not a leaf must be followed by one
// exactly a level deeper, while after a leaf the depth may fall, stay or rise by one. Depths 1, 2,
// 4 fail; 1, 2, 3 (leaf), 2 pass. An empty list passes.
int AWP_Class::check_tree(const uint16_t* words, int count) {
  for (int i = 1; i < count; ++i) {
    const uint16_t last = words[i - 1];
    const uint16_t word = words[i];
    if (IsLeafWord(last)) {
      KEL_TRACE(Logfile::AW, 3,
                " LEAF: i = %d, Last_lvl = %d, This_lvl = %d, Last_phon = %x, This_phon = %x\n", i,
                WordDepth(last), WordDepth(word), last >> 8, word >> 8);
      if (WordDepth(word) > WordDepth(last) + 1) return 1;
    } else {
      KEL_TRACE(Logfile::AW, 3,
                " NON-LEAF: i = %d, Last_lvl = %d, This_lvl = %d, Last_phon = %x, This_phon = %x\n",
                i, WordDepth(last), WordDepth(word), last >> 8, word >> 8);
      if (WordDepth(word) != WordDepth(last) + 1) return 1;
    }
  }
  return 0;
}

int AWP_Class::send_tree(int) {
  const std::clock_t started = std::clock();
  KEL_TRACE(Logfile::AW, 3, "     Sending built tree to sp %d\n", sp_index);
  // With no weight on the fast match nothing is submitted, and wait_tree skips its part by the
  // same test.
  if (fm_weight == 0.0f) return kOk;
  // The end word of an earlier submission is not part of the list.
  while (!subtree.empty() && subtree.back() == 0) subtree.pop_back();
  subtree_count = static_cast<int32_t>(subtree.size());
  // The 0 ends the list for the fast match and is left out of subtree_count; aw_score removes it
  // again before it adds words.
  subtree.push_back(0);
  if (LoggerP->Enabled(Logfile::AW, 3)) {
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::AW);
    LoggerP->Log("Sending awsubtree=\n");
    for (int i = 0; i < subtree_count; ++i)
      LoggerP->Log("  [%d]=%x  %s\n", i, subtree[static_cast<std::size_t>(i)],
                   PhoneName(subtree[static_cast<std::size_t>(i)] >> 8));
    LoggerP->Unlock();
  }
  if (const int rc = check_tree(subtree.data(), subtree_count); rc != 0) {
    LogMessage(KDZAE0233W, kSendTree, "Invalid fast match tree.  Return code %d.", rc);
    return rc;
  }
  FM_Class* fm = session != nullptr ? session->getFM() : nullptr;
  const int rc = fm != nullptr ? fm->Run_Tree(subtree.data()) : kFmNotPrepared;
  if (rc != 0) {
    LogMessage(KDZAE0230W, kSendTree, "Failed fast match.  Return code %d.", rc);
    return kFastMatchFailed;
  }
  // One fast match serves every buffer.
  sp_index = 0;
  timers[kFmSendTime] += SecondsSince(started);
  return kOk;
}

// Collects what send_tree submitted and leaves it in fm_leaves and fm_ends, a list ended by a
// record with lexeme 0.
int AWP_Class::wait_tree(int) {
  const std::clock_t started = std::clock();
  if (fm_weight == 0.0f) {
    KEL_TRACE(Logfile::AW, 3, "No leaves matched in SP\n");
    return kOk;
  }
  FM_Class* fm = session != nullptr ? session->getFM() : nullptr;
  FM_ScoreStruct* records = nullptr;
  short* ends = nullptr;
  const int rc = fm != nullptr ? fm->Wait_Tree(&records, &ends) : kFmNotPrepared;
  if (rc != 0 || records == nullptr) return kFastMatchCollect;
  // Makes sure of the room here too, so the copying below does not depend on the load having sized
  // the areas.
  if (work_area.size() < static_cast<std::size_t>(kLeafCopies))
    work_area.assign(kLeafCopies, FM_ScoreStruct{});
  if (work_area2.size() < static_cast<std::size_t>(kLeafCopies)) work_area2.assign(kLeafCopies, 0);
  // The fast match reuses its storage at the next submission: keep copies,
  // at most one short of the room so the end record always fits.
  int i = 0;
  for (; i < kLeafCopies - 1 && records[i].lexeme != 0; ++i) {
    work_area[static_cast<std::size_t>(i)] = records[i];
    work_area2[static_cast<std::size_t>(i)] = ends != nullptr ? ends[i] : 0;
  }
  work_area[static_cast<std::size_t>(i)] = FM_ScoreStruct{};
  work_area2[static_cast<std::size_t>(i)] = 0;
  // Both point into the work areas, so the next collection overwrites what they show.
  fm_leaves = work_area.data();
  fm_ends = work_area2.data();
  if (i == 0) KEL_TRACE(Logfile::AW, 3, "No leaves matched in SP\n");
  // The division by 256 is for the trace alone; the records keep the scores as they came.
  for (int j = 0; j < i; ++j)
    KEL_TRACE(Logfile::AW, 3, "Leaf %d matched with score %10.10E\n", fm_leaves[j].lexeme,
              fm_leaves[j].score / 256.0);
  timers[kFmWaitTime] += SecondsSince(started);
  return kOk;
}

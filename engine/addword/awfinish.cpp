// Finishing the search's complete paths: glottals where the fast match
// prefers them, then one detailed match over every answer.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include "addword/acadwo.h"
#include "addword/awpclass.h"
#include "foundation/log_report.h"
#include "match/detailed_match.h"
#include "match/fm_class.h"
#include "server/session.h"

namespace {

// Drops the fraction and keeps the value within 16 bits: -3.7 gives -3 and 40000 gives 32767. The
// negated comparison also catches a NaN, which becomes -32768.
int16_t FinishedScore(double v) {
  const double t = std::trunc(v);
  if (!(t > -32768.0)) return -32768;
  return t >= 32767.0 ? int16_t{32767} : static_cast<int16_t>(t);
}

}  // namespace

// Writes the node's phones and inserts glottals at the places the rules name. At such a place the
// fast match scores the plain string against one variant for each candidate, and the best variant
// goes in if it beats the plain one. Later places are then tried on the changed string.
void AWP_Class::glottalize(tree* node, unsigned char* phones) {
  phones[0] = 0;
  if (get_phones(node, phones, 1) < 0) phones[0] = 0;
  if (rules->glottalCount() <= 0) return;
  FM_Class* fm = session != nullptr ? session->getFM() : nullptr;
  if (fm == nullptr) return;
  int start = 0;
  int length = static_cast<int>(strnlen(reinterpret_cast<const char*>(phones), kPathBytes));
  int at = 0;
  const uint8_t* glottals = nullptr;
  // Each pass moves start forward; a slot needs room for one more phone.
  while (start < length && length + 2 < kPathBytes &&
         rules->nextGlottals(phones, start, at, glottals) == 1 && at >= start && glottals != nullptr) {
    init_awtree();
    std::string plain(reinterpret_cast<const char*>(phones), static_cast<std::size_t>(length));
    // The plain string goes in first because the results are read by number: 1 is the plain string
    // and 2 onward are the candidates in the order of glottals.
    aw_score(reinterpret_cast<const unsigned char*>(plain.c_str()));
    int candidates = 0;
    for (const uint8_t* g = glottals; *g != 0; ++g, ++candidates) {
      std::string with = plain;
      with.insert(static_cast<std::size_t>(at), 1, static_cast<char>(*g));
      aw_score(reinterpret_cast<const unsigned char*>(with.c_str()));
    }
    subtree.push_back(0);
    if (LoggerP->Enabled(Logfile::AW, 3)) {
      LoggerP->Lock();
      LoggerP->SetCategory(Logfile::AW);
      LoggerP->Log("Inside glottalize, sending awsubtree=\n");
      for (std::size_t i = 0; i < subtree.size(); ++i) LoggerP->Log("  [%d]=%x", static_cast<int>(i), subtree[i]);
      LoggerP->Unlock();
    }
    FM_ScoreStruct* records = nullptr;
    short* ends = nullptr;
    if (fm->Run_Tree(subtree.data()) != 0 || fm->Wait_Tree(&records, &ends) != 0 || records == nullptr) break;
    if (work_area.size() < static_cast<std::size_t>(kLeafCopies)) work_area.assign(kLeafCopies, FM_ScoreStruct{});
    int matched = 0;
    for (; matched < kLeafCopies - 1 && records[matched].lexeme != 0; ++matched)
      work_area[static_cast<std::size_t>(matched)] = records[matched];
    // Without the plain string's score in front there is nothing to compare the variants with, so
    // the phones stay as they are.
    if (matched == 0 || work_area[0].lexeme != 1) break;
    int best = work_area[0].score;
    int choice = -1;
    for (int i = 1; i < matched; ++i) {
      const FM_ScoreStruct& leaf = work_area[static_cast<std::size_t>(i)];
      // A tie keeps the plain string, and the number must lead back to a candidate of this place.
      if (leaf.score > best && leaf.lexeme >= 2 && leaf.lexeme - 2 < candidates) {
        best = leaf.score;
        choice = leaf.lexeme - 2;
      }
    }
    if (choice < 0) {
      start = at + 1;
      continue;
    }
    // The move takes the terminator along: with length 4 and at 2, the three bytes from 2 to 4 go
    // to 3 to 5, and the glottal fills place 2.
    std::memmove(phones + at + 1, phones + at, static_cast<std::size_t>(length - at) + 1);
    phones[at] = glottals[choice];
    ++length;
    node->score = FinishedScore(best * static_cast<double>(fm_weight) + node->lm_score * static_cast<double>(lm_weight));
    // Steps over the new glottal and the phone behind it, so the same place is not offered again.
    start = at + 2;
  }
}

// Empties leaf_answers, lowest first, and stores the text of each path after glottalize. One
// detailed match then scores the paths together, and they enter answers with their final scores.
// With no path at all it returns kOk and adds nothing.
int AWP_Class::FinishAnswers() {
  const std::clock_t started = std::clock();
  std::vector<tree*> done;
  unsigned char phones[kPathBytes] = {};
  while (leaf_answers->num_in_queue() > 0) {
    tree* node = leaf_answers->deletemin();
    if (node == nullptr) break;
    glottalize(node, phones);
    int length = static_cast<int>(strnlen(reinterpret_cast<const char*>(phones), kPathBytes));
    if (length > 0 && silence_phone > 0 && phones[length - 1] == silence_phone) phones[--length] = 0;
    baseform_texts.emplace_back(reinterpret_cast<const char*>(phones), static_cast<std::size_t>(length));
    // The rank counts from 1, so the text of a node is entry rank - 1 of baseform_texts.
    node->rank = static_cast<uint8_t>(baseform_texts.size());
    done.push_back(node);
    KEL_TRACE(Logfile::AW, 3, "\nBaseform %hd after glottalize, score= %5.3f",
              static_cast<short>(baseform_texts.size()), node->score / 256.0);
    TracePhones("", phones);
  }
  if (!done.empty()) {
    std::vector<std::vector<int16_t>> strings(done.size());
    std::vector<int16_t*> submitted(done.size());
    for (std::size_t i = 0; i < done.size(); ++i) {
      if (get_phones(done[i], phones, 0) < 0) phones[0] = 0;
      for (const unsigned char* p = phones; *p != 0; ++p) strings[i].push_back(*p);
      strings[i].push_back(0);
      // The pointer is taken once the string is complete, and strings was given its full size
      // beforehand, so nothing moves the data before the match reads it.
      submitted[i] = strings[i].data();
    }
    detailedMatch* dm = session != nullptr ? session->getDM() : nullptr;
    std::vector<int32_t> scores, statuses;
    const int rc = dm != nullptr ? ScoreAddwordStrings(*dm, submitted, boundary->lb, speech_frames,
                                                       boundary.get(), true, &scores, &statuses)
                                 : detailedMatch::kERR;
    if (rc < 0) {
      LogMessage(KDZAE0229W, "AWP_Class::do_word", "Failed detailed match.  Return code %d.", rc);
      // Leaves before the nodes are enqueued, so a failed match adds none of them to answers.
      return kFastMatchFailed;
    }
    const long normalization = std::lround(static_cast<double>(detailedMatch::MATCH_NORMALIZATION) * 256.0);
    for (std::size_t i = 0; i < done.size(); ++i) {
      const double dm_score = static_cast<double>(normalization) + scores[i];
      // Weights the two scores against each other: with lm_score 200, dm_score 400 and dm_weight
      // 0.75 the result is 50 + 300 = 350. It replaces the score that glottalize may have set.
      done[i]->score = FinishedScore(done[i]->lm_score * (1.0 - static_cast<double>(dm_weight)) +
                               dm_score * static_cast<double>(dm_weight));
    }
  }
  for (tree* node : done) answers->enqueue(node);
  timers[kFinishTime] += static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC;
  return kOk;
}

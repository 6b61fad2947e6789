// The acoustically scored pronunciation search: best first over the tree of
// letter-output choices, each expansion's candidates scored together by one
// fast-match subtree, two expansion buffers in flight.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "addword/awpclass.h"
#include "foundation/log_report.h"
#include "foundation/score.h"
#include "frontend/label_buffer.h"
#include "match/fm_class.h"
#include "server/session.h"

namespace {

const char kDoWord[] = "AWP_Class::Do_Word";
constexpr int16_t kImpossible = kScoreMin;
// Candidates below a ten-thousandth of the letter's probability mass.
constexpr int kPruneBelow = -1024;
constexpr int kRootMatchScore = 50;
constexpr int kSpeechFramesCap = 200;

// Drops the fraction toward zero, then clamps: 12.9 gives 12, -12.9 gives -12, and 40000 gives
// kScoreMax. The lower test is written as a negated comparison so that a NaN, which fails any
// comparison, also ends up as kScoreMin instead of reaching the cast.
int16_t Trunc16(double v) {
  const double t = std::trunc(v);
  if (!(t > -32768.0)) return kScoreMin;
  return t >= 32767.0 ? kScoreMax : static_cast<int16_t>(t);
}

// Scores are fixed-point logarithms in steps of 1/256, so -1024 is shown as -4.0.
double Prob(int v) { return v / 256.0; }

// Process time in hundredths, as the limits are counted.
double Ticks(double seconds) { return std::floor(seconds * 100.0) / 100.0; }

}  // namespace

// Sets up one word and hands it to do_word. From LoadFenemes on, no step returns directly: each
// runs while rc is still kOk, so control reaches the cleanup at the bottom, where installed and
// prepared tell what has to be undone. A new step that can fail must set rc in the same way.
int AWP_Class::Do_Word(const char* spelling, const char* audio, short total_frames,
                       int enforce_limit, short speech, BsfTrans* trans) {
  if (mode_ != kPhonetic || loaded != 1) {
    LogMessage(KDZAE0228W, kDoWord, "Attempted to use disabled function to build baseforms.");
    return kNotAllowed;
  }
  if (spelling == nullptr) spelling = "";
  if (LoggerP->Enabled(Logfile::AW, 2)) {
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::AW);
    LoggerP->Header("Add word: Input fenemes/distribution information --------");
    LoggerP->Log("Word Sound Spelling :   %s\n", spelling);
    LoggerP->Log("Boundary            :   %d %d %d\n", boundary->lb, boundary->mlb,
                 boundary->lb + boundary->count - 1);
    LoggerP->Log("Speech Length       :   %d\n", speech);
    LoggerP->Log("Silence Length      :   %d\n", total_frames - speech);
    LoggerP->Unlock();
  }
  // Results of the previous word go first, even if this call fails further down.
  frontier->clear();
  leaf_answers->clear();
  answers->clear();
  baseform_texts.clear();
  try {
    // The ring needs buffer_top + 1 expansions. They are sized here, before the search, because
    // build_tree and process_tree hold references into the vector. An allocation failure can
    // return at once, since no labels are loaded or installed yet.
    if (buffers.size() < static_cast<std::size_t>(buffer_top) + 1)
      buffers.resize(static_cast<std::size_t>(buffer_top) + 1);
  } catch (const std::bad_alloc&) {
    return kNoBuffers;
  }

  FM_Class* fm = session != nullptr ? session->getFM() : nullptr;
  labelBuffer* buffer = session != nullptr ? static_cast<labelBuffer*>(session->getlabelBuf()) : nullptr;
  bool installed = false;
  bool prepared = false;
  int rc = LoadFenemes(audio, boundary->lb, total_frames);
  if (rc == kOk && buffer != nullptr) {
    // The session's buffer is given the array owned by labels, so clearPrivate has to run before
    // FreeLabels at the end.
    buffer->setPrivate(labels.get(), label_count, boundary->lb);
    installed = true;
  }
  const double started = StartClock();
  if (rc == kOk) {
    speech_frames = std::min<int32_t>(speech, label_count);
    const int total = std::min<int>(total_frames, label_count);
    // The least number of frames a complete path must cover, a share of the speech capped at
    // kSpeechFramesCap. With a factor of 0.5, 320 speech frames give trunc(0.5 * 200) = 100, and
    // 120 frames give 60.
    min_speech_frames = static_cast<int16_t>(
        std::trunc(speech_use_factor * std::min<int32_t>(speech_frames, kSpeechFramesCap)));
    const int fm_rc = fm != nullptr ? fm->Init_Bsfgen(boundary.get(), total) : FM_Class::kNoSpeech;
    if (fm_rc != 0) {
      LogMessage(KDZAE0232W, kDoWord, "Failed to initialize baseform generation.  Return code %d.", fm_rc);
      rc = kBsfgenFailed;
    } else {
      prepared = true;
    }
  }
  if (rc == kOk) {
    root = node_pool.init_tree();
    if (root == nullptr) rc = kNoRoot;
  }
  if (rc == kOk) {
    // The root gets the same fixed match score that process_tree gives a candidate without a leaf
    // in the subtree, weighted alike. The language score 0 is a probability of one in the log
    // domain.
    root->score = Trunc16(fm_weight * kRootMatchScore);
    root->lm_score = 0;
    // do_word takes its starting node from the frontier, so the root must be queued before the
    // search begins.
    if (frontier->enqueue(root) != 0) rc = kRootRefused;
  }
  char replaced[kSpellingBytes] = {};
  if (rc == kOk && replaceExotics(spelling, replaced, kSpellingBytes) != kOk) rc = kTooLong;
  if (rc == kOk) {
    KEL_TRACE(Logfile::AW, 3, "     Node added to frontier for output=%d prob=%10.10E\n", root->output,
              Prob(root->score));
    reexpansions = 0;
    init_awtree();
    rc = init_lseq(replaced, nullptr);
  }
  if (rc == kOk) {
    // list[0] holds the number of outputs and the outputs follow it. A letter counts when its one
    // choice is null_output; if that holds for the whole spelling, no path could yield a phone and
    // the search is skipped. A spelling with no letters meets the same condition, as 0 equals 0.
    int null_only = 0;
    for (int p = 0; p < letter_count; ++p) {
      const int16_t* list = los.getLoList(letters[static_cast<std::size_t>(p)]);
      if (list != nullptr && list[0] == 1 && list[1] == null_output) ++null_only;
    }
    if (null_only == letter_count) {
      LogMessage(KDZAE0235W, kDoWord, "Soundslike spelling has only NULL phone letters.");
      rc = kOnlyNullLetters;
    }
  }
  if (rc == kOk) rc = do_word(enforce_limit, trans);
  if (rc != kOnlyNullLetters && LoggerP->Enabled(Logfile::AW, 2)) {
    const double spent = Now() - started;
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::AW);
    LoggerP->Log("The time to process was %8.3f seconds (%.3f cpu %.3f sys)\n", spent, spent, 0.0);
    LoggerP->Log("At End of doword");
    LoggerP->Log("  leaf_time=%8.3f", timers[kTreeWalkTime]);
    LoggerP->Log("  disk_time=%8.3f", timers[kTableTime]);
    LoggerP->Log("  glottal_time=%8.3f", timers[kFinishTime]);
    LoggerP->Log("  expand node time=%8.3f",
                 timers[kExpandTime] - timers[kLevelTwoTime] - timers[kFmSendTime] -
                     timers[kFmWaitTime] - timers[kTreeWalkTime] - timers[kTableTime] -
                     timers[kBuildTime]);
    LoggerP->Log("  time spent on re-expansions=%8.3f", timers[kReexpandTime]);
    LoggerP->Log("  build time=%8.3f", timers[kBuildTime]);
    LoggerP->Log("  send fm time=%8.3f", timers[kFmSendTime]);
    LoggerP->Log("  wait fm time=%8.3f", timers[kFmWaitTime]);
    LoggerP->Log("  level 2 time=%8.3f", timers[kLevelTwoTime]);
    LoggerP->Log("  no. of full path fails = %d", length_fails);
    LoggerP->Unlock();
  }
  // A frontier overflow still leaves finished answers behind, because do_word calls FinishAnswers
  // before it returns that code.
  if (rc == kOk || rc == kFrontierOverflow)
    KEL_TRACE(Logfile::AW, 2, "Best: %f - %s", BestScore() / 256.0, BestBaseformH(0).c_str());
  if (prepared && fm != nullptr) fm->Close_Bsfgen();
  if (installed) buffer->clearPrivate();
  FreeLabels();
  if (rc != kOk) KEL_TRACE(Logfile::AW, 1, "Failed to generate baseforms.  Return code %d.", rc);
  return rc;
}

// Runs the search in three stages: the root alone, then up to stack_limit2 of its best children,
// then batches of the best frontier nodes until the frontier runs dry, its best falls below
// queue_min or time is up. An expansion may hold back weaker children; once the queued ones are
// used up, the parent is expanded again for the next lower ones. Complete paths collect in
// leaf_answers and become answers at the end.
int AWP_Class::do_word(int enforce_limit, BsfTrans*) {
  Morvind::Sequence(Trace, 2, "AWP_Class do_word");
  if (mode_ != kPhonetic) return kOk;
  const double soft = ps2_time_limit;
  // The hard limit is a multiple of the soft one but never above kMaxNoAnswerSeconds. A soft limit
  // of 4 with a multiplier of 3 gives 12, or the cap if that is lower.
  const double hard = std::min(static_cast<double>(ps2_time_limit) * no_answer_multiplier,
                               static_cast<double>(kMaxNoAnswerSeconds));
  timers.fill(0.0);
  // With the lowest score as its start, queue_min cuts nothing until process_tree sees a complete
  // path and raises it.
  queue_min = kImpossible;
  send_index = wait_index = 0;
  frontier_overflow = 0;
  length_fails = 0;
  ceiling_output = 0;
  const double started = Ticks(StartClock());
  auto elapsed = [&] { return Ticks(Now()) - started; };

  // One expansion per entry: the node and the child that triggered it.
  struct Entry {
    tree* node;
    // Zero marks a first expansion. Otherwise this is the output of the child that used up the
    // parent's queued children, and process_tree accepts just the candidates that score below it.
    int16_t ceiling;
    int16_t ceiling_score;
  };
  std::vector<Entry> batch;
  std::vector<tree*> due;
  // build_tree, send_tree, wait_tree and process_tree take their node from the members, not from
  // arguments. With several buffers in flight the members must be switched before each call; use
  // also stores the values in the buffer so that restore can bring them back.
  auto use = [&](int b, const Entry& e) {
    current = e.node;
    ceiling_output = e.ceiling;
    buffers[static_cast<std::size_t>(b)].node = e.node;
    buffers[static_cast<std::size_t>(b)].ceiling = e.ceiling;
    buffers[static_cast<std::size_t>(b)].ceiling_score = e.ceiling_score;
  };
  auto restore = [&](int b) {
    const Expansion& x = buffers[static_cast<std::size_t>(b)];
    current = x.node;
    ceiling_output = x.ceiling;
  };
  // After a batch node: its parent may be due for a re-expansion; a node
  // without children goes back to the pool.
  auto settle = [&](tree* k, bool bookkeeping) {
    if (!bookkeeping) return;
    // pending counts the children of a node that sit on the frontier. With two queued, the first
    // to be processed lowers it to 1 and the second to 0, and that second child is put on the due
    // list. The child is stored, not the parent, since its output and score become the ceiling;
    // for that reason it isn't freed here even if it has no children.
    if (k->parent != nullptr && k->parent->pending > 0 && --k->parent->pending == 0) {
      due.push_back(k);
    } else if (child_added == 0) {
      node_pool.free_tree_node(k, -1);
    }
  };
  // Overlaps building with matching. With buffer_top at 1 there are two slots: entry 0 is built
  // and sent in slot 0, entry 1 is built in slot 1 while slot 0 is being matched, then slot 0 is
  // waited for, slot 1 sent and slot 0 processed. Both indices advance modulo slots, so buffers
  // are collected in the order they were sent.
  auto pipeline = [&](const std::vector<Entry>& entries, bool bookkeeping) -> int {
    std::vector<int> sent;  // buffers sent, oldest first
    const int slots = buffer_top + 1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (static_cast<int>(i) < buffer_top) {
        use(send_index, entries[i]);
        if (const int rc = build_tree(send_index, 1); rc != kOk) return rc;
        if (const int rc = send_tree(send_index); rc != kOk) return rc;
        sent.push_back(send_index);
        send_index = static_cast<int16_t>((send_index + 1) % slots);
        continue;
      }
      use(send_index, entries[i]);
      if (const int rc = build_tree(send_index, 1); rc != kOk) return rc;
      // Building entry i has switched the members to the new node; they must go back to the oldest
      // buffer before its results are collected.
      restore(wait_index);
      if (const int rc = wait_tree(wait_index); rc != kOk) return rc;
      // The results are in: the next submission may go.
      use(send_index, entries[i]);
      if (const int rc = send_tree(send_index); rc != kOk) return rc;
      restore(wait_index);
      // The node is kept in a local variable because settle needs the one just processed, whatever
      // current points to by then.
      tree* k = current;
      if (const int rc = process_tree(wait_index); rc != kOk) {
        // The buffer sent a moment ago is still being matched. It is waited for before leaving, so
        // that no submission stays open when the error goes up.
        restore(send_index);
        wait_tree(send_index);
        return rc;
      }
      settle(k, bookkeeping);
      sent.erase(sent.begin());
      sent.push_back(send_index);
      send_index = static_cast<int16_t>((send_index + 1) % slots);
      wait_index = static_cast<int16_t>((wait_index + 1) % slots);
    }
    // Collects what is still in flight after the last entry, oldest first. A batch no longer than
    // buffer_top is processed entirely here.
    while (!sent.empty()) {
      restore(wait_index);
      tree* k = current;
      if (const int rc = wait_tree(wait_index); rc != kOk) return rc;
      if (const int rc = process_tree(wait_index); rc != kOk) return rc;
      settle(k, bookkeeping);
      sent.erase(sent.begin());
      wait_index = static_cast<int16_t>((wait_index + 1) % slots);
    }
    return kOk;
  };

  // The root: every candidate, unpruned.
  tree* first = frontier->deletemax();
  if (first == nullptr) return kQueueFailed;
  // The root can't share a batch, because the frontier is empty until process_tree has added its
  // children.
  use(0, Entry{first, 0, 0});
  send_index = wait_index = 0;
  if (const int rc = build_tree(0, 0); rc != kOk) return rc;
  if (const int rc = send_tree(0); rc != kOk) return rc;
  if (const int rc = wait_tree(0); rc != kOk) return rc;
  if (const int rc = process_tree(0); rc != kOk) return rc;

  batch.clear();
  while (static_cast<int>(batch.size()) < stack_limit2 && frontier->num_in_queue() > 0)
    batch.push_back(Entry{frontier->deletemax(), 0, 0});
  // With bookkeeping off, these nodes neither lower the root's pending count nor go back to the
  // pool.
  if (const int rc = pipeline(batch, false); rc != kOk) return rc;

  int soft_passes = 0;
  for (;;) {
    // The frontier hands out its best node first, so when that one is below queue_min, the rest
    // are too.
    if (frontier->num_in_queue() == 0 || frontier->peekmax() < queue_min) break;
    const double now = elapsed();
    if (now > hard && enforce_limit != 0) return kTimeLimit;
    // Past the soft limit the search goes on until there is at least one complete path, then runs
    // two more batches and stops: soft_passes goes to 1, then 2, and the next check breaks.
    // Without a complete path, the hard limit applies if it is enforced.
    if (now > soft) {
      if (soft_passes >= 2) break;
      if (leaf_answers->num_in_queue() > 0) ++soft_passes;
    }
    const double expand_started = Now();
    batch.clear();
    tree* head = frontier->deletemax();
    if (head == nullptr) return kQueueFailed;
    batch.push_back(Entry{head, 0, 0});
    // The batch takes nodes within stack_scale of the best one. With a head of 300, a scale of 256
    // and queue_min at 0, the floor is 44, so a node at 50 joins and one at 40 waits.
    const int floor = std::max<int>(head->score - stack_scale, queue_min);
    while (static_cast<int>(batch.size()) < stack_limit && frontier->num_in_queue() > 0 &&
           frontier->peekmax() >= floor) {
      tree* next = frontier->deletemax();
      if (next == nullptr) return kQueueFailed;
      batch.push_back(Entry{next, 0, 0});
    }
    if (LoggerP->Enabled(Logfile::AW, 3)) {
      KEL_TRACE(Logfile::AW, 3, "The following nodes will be expanded:\n");
      for (const Entry& e : batch)
        KEL_TRACE(Logfile::AW, 3, "     prob=%10.10E output=%d next_position=%d\n", Prob(e.node->score),
                  e.node->output, e.node->position);
    }
    due.clear();
    ceiling_output = 0;
    if (const int rc = pipeline(batch, true); rc != kOk) return rc;
    // Checked again because a batch can take long, and re-expansions would add to it.
    if (elapsed() > hard && enforce_limit != 0) return kTimeLimit;
    reexpansions += static_cast<int32_t>(due.size());
    timers[kExpandTime] += Now() - expand_started;

    // Each parent whose queued children are used up is expanded again, with the last of them as
    // the ceiling. Bookkeeping is off here, so the parents are neither counted as processed
    // children nor freed. Children they add now raise pending again, which can make them due once
    // more.
    if (!due.empty()) {
      const double again_started = Now();
      batch.clear();
      for (tree* x : due) batch.push_back(Entry{x->parent, x->output, x->score});
      if (const int rc = pipeline(batch, false); rc != kOk) return rc;
      timers[kReexpandTime] += Now() - again_started;
    }
  }
  if (const int rc = FinishAnswers(); rc != kOk) return rc;
  // An overflow is reported even when answers exist, so the caller learns that candidates were
  // dropped on the way.
  if (frontier_overflow != 0) return kFrontierOverflow;
  return answers->num_in_queue() > 0 ? kOk : kNoCompletePath;
}

// Fills one buffer with the candidate outputs for the letter at current's position: it lists them,
// marks those the phone bigrams forbid, reads their language scores, prunes if asked, and adds the
// rest to the fast-match subtree. The order of candidates left here is the order process_tree
// relies on.
int AWP_Class::build_tree(int index, int prune) {
  const double started = Now();
  Expansion& b = buffers[static_cast<std::size_t>(index)];
  tree* node = current;
  if (node == nullptr) return kQueueFailed;
  const int p = node->position;
  KEL_TRACE(Logfile::AW, 3, "     Expanding next node:\n");
  KEL_TRACE(Logfile::AW, 3, "          prob=%10.10E ceil_output=%d output=%d next_position=%d\n",
            Prob(node->score), ceiling_output, node->output, p);
  b.count = 0;
  // A position outside the spelling leaves an empty expansion, to which process_tree adds no
  // children.
  if (p < 0 || p >= letter_count) return kOk;

  if (fm_weight != 0.0f) {
    init_awtree();
    last_letter = static_cast<int16_t>(p + 1 == letter_count ? 1 : 0);
    // If the phones of the path can't be had, the path is treated as empty and the expansion goes
    // on.
    if (get_phones(node, fm_phones.data(), 0) < 0) {
      path_len = firm_len = 0;
      fm_phones[0] = 0;
    }
    // The phones after the first firm_len are copied out and end in a zero. The max keeps the
    // length from going negative when firm_len exceeds path_len.
    raw_count = static_cast<int16_t>(std::max(path_len - firm_len, 0));
    std::memcpy(raw_phones.data(), fm_phones.data() + firm_len, static_cast<std::size_t>(raw_count));
    raw_phones[static_cast<std::size_t>(raw_count)] = 0;
  }

  const int16_t letter = letters[static_cast<std::size_t>(p)];
  const bool alone = is_acro_context(p);
  const int16_t* acro_probs = nullptr;
  const int16_t* acro_outputs = nullptr;
  const bool acronym_context = AcronymContext(p, alone, &acro_probs, &acro_outputs);

  // The last phone of the path, for the bigram constraint.
  bool constrained = bigrams_present != 0 && bigram_bits != nullptr;
  int last = 0;
  if (constrained) {
    // Walks toward the root until an output with a phone is found; outputs whose last phone is 0
    // are passed over. position names the next letter to expand, so the first test covers the
    // letter being expanded now. A separator met on the way lifts the constraint, as phones on its
    // two sides don't limit each other. If nothing is found, last stays 0.
    for (const tree* n = node; n != nullptr && n->parent != nullptr && last == 0; n = n->parent) {
      if (n->position < letter_count && is_separator(letters[n->position])) {
        constrained = false;
        break;
      }
      if (n->output > 0 && static_cast<std::size_t>(n->output) < last_phones.size())
        last = last_phones[n->output];
    }
  }
  // The table is a bit matrix with a row per preceding phone and the highest bit first. For after
  // = 10 the bit is in byte 1 of the row under mask 0x80 >> 2 = 0x20. Index 0 stands for the word
  // edge, both before the first phone and after the last one. Phones out of range may not follow.
  auto may_follow = [&](int before, int after) {
    if (before < 0 || before > phone_count || after < 0 || after > phone_count) return false;
    const uint8_t byte = bigram_bits[static_cast<std::size_t>(before) * bigram_row_bytes + after / 8];
    return (byte & (0x80 >> (after % 8))) != 0;
  };

  const int16_t* outputs = nullptr;
  int count = LetterOutputs(letter, acronym_context, acro_outputs, &outputs);
  count = std::max(count, 0);
  // One more than the candidates, for the zero written behind the last output. The arrays grow
  // when needed and are never shrunk, so later expansions reuse them.
  const std::size_t room = static_cast<std::size_t>(count) + 1;
  if (b.outputs.size() < room) {
    b.outputs.resize(room);
    b.lm_probs.resize(room);
    b.scores.resize(room);
    b.fm_scores.resize(room);
    b.fm_states.resize(room);
  }
  const bool last_letter_here = p + 1 == letter_count;
  int k = 0;  // next acronym output
  for (int i = 0; i < count; ++i) {
    const int o = outputs[i];
    bool allowed = true;
    // The bigram test is left out when acronym outputs are used without mixing in others.
    if (!(acronym_context && acronym_mix_in == 0) && constrained) {
      const bool has_phones = o > 0 && static_cast<std::size_t>(o) < first_phones.size() &&
                              first_phones[static_cast<std::size_t>(o)] != 0;
      // An output that matches the next acronym output passes without a bigram test. k moves on a
      // match alone, so a match is found just when both lists have the same order.
      if (acro_outputs[k] != 0 && o == acro_outputs[k]) {
        ++k;
      } else if (!has_phones) {
        // An output without phones leaves the path's last phone in place. It is refused when this
        // is the last letter and that phone may not end a word.
        allowed = !(last_letter_here && !may_follow(last, 0));
      } else {
        // The first phone of the output must be able to follow the path, and on the last letter
        // its last phone must also be able to end the word.
        allowed = may_follow(last, first_phones[static_cast<std::size_t>(o)]) &&
                  (!last_letter_here || may_follow(last_phones[static_cast<std::size_t>(o)], 0));
      }
    }
    b.outputs[static_cast<std::size_t>(i)] = static_cast<int16_t>(o);
    b.fm_states[static_cast<std::size_t>(i)] = allowed ? 1 : 0;
    b.scores[static_cast<std::size_t>(i)] = kImpossible;
  }
  b.count = static_cast<int16_t>(count);
  const int16_t total = read_lm(b, alone);
  // process_tree keeps the highest leaf score, so each allowed candidate has to start at the
  // lowest value.
  for (int i = 0; i < count; ++i)
    if (b.fm_states[static_cast<std::size_t>(i)] != 0) b.fm_scores[static_cast<std::size_t>(i)] = kImpossible;

  // Keeps the allowed candidates that lie close enough to the total from read_lm. With a total of
  // -100, one at -1000 stays (-900) and one at -1200 goes (-1100 is below -1024). The move is done
  // in place; kept never passes i, so no unread entry is overwritten. The five arrays are parallel
  // and must move together. Without pruning, forbidden candidates stay in the list with state 0.
  if (prune != 0) {
    int kept = 0;
    for (int i = 0; i < count; ++i) {
      const auto at = static_cast<std::size_t>(i);
      if (b.fm_states[at] == 0 || b.lm_probs[at] - total < kPruneBelow) continue;
      const auto to = static_cast<std::size_t>(kept++);
      b.outputs[to] = b.outputs[at];
      b.lm_probs[to] = b.lm_probs[at];
      b.fm_states[to] = b.fm_states[at];
      b.fm_scores[to] = b.fm_scores[at];
      b.scores[to] = b.scores[at];
    }
    b.count = static_cast<int16_t>(kept);
  }
  b.outputs[static_cast<std::size_t>(b.count)] = 0;
  // From here on the state is the return value of aw_fmscore: negative for a candidate without a
  // leaf of its own, 0 for one to skip, positive for one with a leaf. process_tree numbers the
  // leaves by counting in this same order, so the calls must not be reordered.
  if (fm_weight != 0.0f) {
    const double subtree_started = Now();
    for (int i = 0; i < b.count; ++i)
      if (b.fm_states[static_cast<std::size_t>(i)] != 0)
        b.fm_states[static_cast<std::size_t>(i)] =
            static_cast<int16_t>(aw_fmscore(b.outputs[static_cast<std::size_t>(i)]));
    timers[kLevelTwoTime] += Now() - subtree_started;
  }
  timers[kBuildTime] += Now() - started;
  return kOk;
}

// Turns the results of the last wait into child nodes. It first finds the match score of each
// candidate, then combines it with the language score, and finally adds the best candidate
// followed by those close to the top of the frontier. It must run before the next wait_tree, while
// fm_leaves and fm_ends still belong to this buffer.
int AWP_Class::process_tree(int index) {
  Expansion& b = buffers[static_cast<std::size_t>(index)];
  tree* node = current;
  if (node == nullptr) return kQueueFailed;
  const int p = node->position;
  const bool complete = p + 1 == letter_count;
  const bool again = ceiling_output != 0;
  KEL_TRACE(Logfile::AW, 3, "     Processing buffer %d\n", index);
  // add_node reads the candidate's scores from the buffer named here.
  process_index = static_cast<int16_t>(index);
  std::vector<bool> survives(static_cast<std::size_t>(b.count), false);
  int ceiling_index = -1;
  int leaf = 0;
  int matched = 0;
  for (int i = 0; i < b.count; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (again && b.outputs[at] == ceiling_output) ceiling_index = i;
    if (b.fm_states[at] == 0) continue;
    // Without acoustic weight there are no match results to read, so each allowed candidate
    // survives, with no check of its length.
    if (fm_weight == 0.0f) {
      survives[at] = true;
      continue;
    }
    int end = 0;
    if (b.fm_states[at] < 0) {
      b.fm_scores[at] = kRootMatchScore;
    } else {
      // Leaves are numbered from 1, and the result list ends with lexeme 0. matched only moves
      // forward, so the list has to be in ascending order. Given lexemes 1, 1, 3, leaf 1 takes the
      // better of two scores along with its end frame, leaf 2 finds nothing and is dropped below,
      // and leaf 3 takes the last entry.
      ++leaf;
      while (fm_leaves != nullptr && fm_leaves[matched].lexeme != 0 && fm_leaves[matched].lexeme < leaf)
        ++matched;
      while (fm_leaves != nullptr && fm_leaves[matched].lexeme != 0 && fm_leaves[matched].lexeme == leaf) {
        if (fm_leaves[matched].score > b.fm_scores[at]) {
          b.fm_scores[at] = fm_leaves[matched].score;
          end = fm_ends != nullptr ? fm_ends[matched] : 0;
        }
        ++matched;
      }
      if (b.fm_scores[at] == kImpossible) continue;
    }
    // A path that uses up the letters must also account for enough of the speech; one that ends
    // too early is counted and dropped.
    if (complete && end < min_speech_frames) {
      ++length_fails;
      continue;
    }
    survives[at] = true;
  }
  // A limit of zero or less turns this stop off. The count runs over the whole word, not over one
  // expansion.
  if (length_fail_lim > 0 && length_fails >= length_fail_lim) return kLengthFails;

  // Normalizes the language score in place, so it may run just once per candidate; a second call
  // would add the normalization twice. With a match score of 40 at weight 0.5 and a normalized
  // language score of -512 at weight 1, the result is 20 - 512 = -492.
  auto combined = [&](int i) {
    const auto at = static_cast<std::size_t>(i);
    b.lm_probs[at] = iadd(b.normalization, b.lm_probs[at]);
    b.scores[at] = Trunc16(b.fm_scores[at] * static_cast<double>(fm_weight) +
                           b.lm_probs[at] * static_cast<double>(lm_weight));
    if (fm_weight == 0.0f) b.scores[at] = Trunc16(b.lm_probs[at] * static_cast<double>(lm_weight));
    return b.scores[at];
  };
  int reference = kScoreMax;
  // Remembers that the ceiling candidate has already been combined, so the loop below reads its
  // score instead of computing it again.
  std::vector<bool> scored(static_cast<std::size_t>(b.count), false);
  if (again) {
    // Without the triggering child among the candidates its own score
    // stands in.
    if (ceiling_index >= 0) {
      reference = combined(ceiling_index);
      scored[static_cast<std::size_t>(ceiling_index)] = true;
    } else {
      reference = b.ceiling_score;
    }
  }
  int best = -1;
  for (int i = 0; i < b.count; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (!survives[at]) continue;
    const int s = scored[at] ? b.scores[at] : combined(i);
    // Candidates at or above the ceiling had their turn in an earlier expansion. The comparison
    // includes equality, which removes the ceiling child itself and also any sibling tied with it.
    if (again && s >= reference) {
      survives[at] = false;
      continue;
    }
    KEL_TRACE(Logfile::AW, 3, "LM      probability with no glottal for output %d = %10.10E\n",
              b.outputs[at], Prob(b.lm_probs[at]));
    KEL_TRACE(Logfile::AW, 3, "FM      probability with no glottal for output %d = %10.10E\n",
              b.outputs[at], Prob(b.fm_scores[at]));
    KEL_TRACE(Logfile::AW, 3, "Overall probability for output %d = %10.10E\n", b.outputs[at], Prob(s));
    if (s > kImpossible && (best < 0 || s > b.scores[static_cast<std::size_t>(best)])) best = i;
  }
  if (again && best >= 0)
    KEL_TRACE(Logfile::AW, 3, "     On re-expansion, best child=%d, with probability=%10.10E\n",
              b.outputs[static_cast<std::size_t>(best)], Prob(b.scores[static_cast<std::size_t>(best)]));
  // A complete path raises the bar for everything still queued: a top of 900 with a stack_scale of
  // 256 gives 644. Scores under stack_floor are taken without the subtraction. queue_min never
  // goes down during a word.
  if (complete && best >= 0) {
    const int16_t top = b.scores[static_cast<std::size_t>(best)];
    const int16_t t = top < stack_floor ? top : static_cast<int16_t>(top - stack_scale);
    if (t > queue_min) queue_min = t;
    KEL_TRACE(Logfile::AW, 3, "     The next queue_min = %f\n", Prob(queue_min));
  }
  // settle reads this to see whether the node can go back to the pool, so it must be cleared
  // before any return below.
  child_added = 0;
  if (best < 0 || b.scores[static_cast<std::size_t>(best)] < queue_min) return kOk;
  // The best candidate goes in before the threshold is worked out, so that peekmax below already
  // takes it into account. Its survives flag is then cleared to keep the loop from adding it
  // twice.
  if (const int rc = add_node(best); rc != kOk) return rc;
  survives[static_cast<std::size_t>(best)] = false;

  // Children of the root need to reach queue_min and no more. Others must come near the best
  // frontier node: with a top of 500 and a tree_scale of 128 the threshold is 372, and a
  // re-expansion with a stack_scale of 256 lowers it to 116. Children held back here can return
  // when the node is expanded again.
  int threshold = queue_min;
  if (node->parent != nullptr) {
    int t = frontier->peekmax();
    if (t >= tree_floor) t -= tree_scale;
    if (again && t >= stack_floor) t -= stack_scale;
    threshold = std::max<int>(t, queue_min);
  }
  KEL_TRACE(Logfile::AW, 3, "     The next next_queue_min = %f\n", Prob(threshold));
  // No other survivor scores above best, so if best misses the threshold, the rest do as well.
  if (b.scores[static_cast<std::size_t>(best)] < threshold) return kOk;
  for (int i = 0; i < b.count; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (!survives[at] || b.scores[at] < threshold) continue;
    if (const int rc = add_node(i); rc != kOk) return rc;
  }
  return kOk;
}

// Makes a child of current from one candidate of the buffer being processed. A child with letters
// left goes to the frontier, a complete one to leaf_answers. When a queue is full, the new node
// replaces the lowest entry if it scores higher; on a tie the older entry stays.
int AWP_Class::add_node(int candidate) {
  const Expansion* b = static_cast<std::size_t>(process_index) < buffers.size()
                           ? &buffers[static_cast<std::size_t>(process_index)]
                           : nullptr;
  tree* n = node_pool.get_tree_node();
  if (n == nullptr || b == nullptr) return kNoNode;
  const auto at = static_cast<std::size_t>(candidate);
  n->position = static_cast<uint8_t>(current->position + 1);
  n->output = static_cast<uint8_t>(b->outputs[at]);
  n->parent = current;
  n->lm_score = b->lm_probs[at];
  n->score = b->scores[at];
  n->pending = 0;
  n->rank = 0;
  child_added = 1;
  // Called after a successful enqueue, so pending matches the children really on the frontier. It
  // stops at 255 instead of wrapping to 0, which would hide the node from the re-expansion check.
  auto raise = [](tree* t) {
    if (t != nullptr && t->pending < 255) ++t->pending;
  };
  if (n->position < letter_count) {
    if (frontier->enqueue(n) == 0) {
      raise(current);
      KEL_TRACE(Logfile::AW, 3, "     Node added to frontier for output=%d prob=%10.10E\n", n->output,
                Prob(n->score));
      return kOk;
    }
    // Stays set for the rest of the word, whichever of the two nodes is given up.
    frontier_overflow = 1;
    if (frontier->peekmin() < n->score) {
      tree* worst = frontier->deletemin();
      if (worst == nullptr || frontier->enqueue(n) != 0) return kQueueFailed;
      raise(current);
      // The evicted node will never reach settle, so its parent's count is lowered here.
      if (worst->parent != nullptr && worst->parent->pending > 0) --worst->parent->pending;
      node_pool.free_tree_node(worst, 0);
    } else {
      node_pool.free_tree_node(n, 0);
    }
    return kOk;
  }
  // pending isn't raised for a complete path, because leaves are never expanded and nothing would
  // lower it again.
  if (leaf_answers->enqueue(n) == 0) {
    KEL_TRACE(Logfile::AW, 3, "     Node added to leaflist for output=%d prob=%10.10E\n", n->output,
              Prob(n->score));
    return kOk;
  }
  if (leaf_answers->peekmin() < n->score) {
    if (leaf_answers->deletemin() == nullptr || leaf_answers->enqueue(n) != 0) return kQueueFailed;
  } else {
    node_pool.free_tree_node(n, 0);
  }
  return kOk;
}

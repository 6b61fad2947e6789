/*
 * Searches the fast-match trees of the requested vocabularies and leaves a list of candidate
 * lexemes, with cum_match marking where each vocabulary's share begins. Run_Match returns early
 * when the last result still fits; otherwise it prepares phone scores and start level and runs
 * Search_Tree, again with lower cutoffs if the match is poor. Search_Tree hands the trees to
 * WalkTree, which goes depth first, prunes subtrees by score and calls Scan_Forward to jump over
 * inactive leaves. Regroup then returns state-zero hits to the vocabularies they came from.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "foundation/logfile.h"
#include "match/fm_host.h"
#include "match/fm_item.h"
#include "match/fm_item_layout.h"
#include "match/match_vocabularies.h"
#include "match/phone_translator_view.h"
#include "server/search_hooks.h"

using namespace fm_layout;

namespace {

// Fixed point with 8 fraction bits: 1.5 becomes 384 and -2 becomes -512.
int16_t SearchScaled(double value) { return static_cast<int16_t>(static_cast<long long>(256.0L * value)); }

// Rematches beyond the first while the list still holds no word.
constexpr int kEmptyListRematches = 2;

// Lowering -32000 by 1000 gives -32768 here; a wrapped result would be 32536, a cutoff hardly a
// path could pass.
int16_t SaturatedScore(int32_t value) {
  return static_cast<int16_t>(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
}

// Position -1 stands for a leaf ahead of the first node, after which the walk is at the roots,
// level 1.
int32_t ReturnLevelAt(const FM_Item& tree, int32_t pos) { return pos < 0 ? 1 : ReturnLevel(tree.nodes[pos]); }

}  // namespace

int FM_Host::Run_Match(int count, int* vocabularies, bndy* boundary, int paced) {
  FM_SearchState& st = State();
  KEL_TRACE(Logfile::FM, 3, "FM_Host: lb=%d, mlb=%d\n", boundary->lb, boundary->mlb);
  const int rc = FM_Class::Run_Match(count, vocabularies, boundary, paced);
  if (rc != kFetched) return rc;
  count = std::min(count, FM_Workspace::kMaxVocabs);
  if (std::abs(boundary->mlb - last_boundary) <= Reuse_Delta && count == st.voc_count &&
      std::equal(vocabularies, vocabularies + count, st.saveVocs)) {
    return 0;
  }
  last_boundary = kNoBoundary;
  st.static_path_cutoff = SearchScaled(paced ? paced_path_cutoff : Static_Path_Cutoff);
  st.dynamic_path_cutoff = SearchScaled(paced ? paced_path_cutoff : Dynamic_Path_Cutoff);
  st.min_path_cutoff = std::min(st.static_path_cutoff, st.dynamic_path_cutoff);
  st.relative_cutoff_delta = SearchScaled(Relative_Cutoff_Delta);
  if (Static_Path_Cutoff < -127) {
    ListAll(count, vocabularies);
    return 0;
  }
  CopyMatchValues();
  Phone_Scores();
  Init_Match();
  st.voc_count = count;
  st.reusable = 1;
  Search_Tree(count, vocabularies);
  // A poor match is searched again with the cutoffs lowered; a list still
  // empty after that is widened a few more times, since an empty list makes
  // the decoder mumble, and a mumble only ends at a pause longer than a
  // dictating speaker leaves between words: the rest of the utterance would
  // be lost. The detailed match still judges whatever is listed. The output
  // truncation goes down with the cutoffs: when a short word's vowel trails
  // off before a pause, its later ends lie further below its earliest than
  // the truncation, and without them the silence after it starts inside the
  // tail and the word scores too low to be judged whatever the cutoff.
  if (implicit_silence != 0 && paced == 0 && st.best_score <= st.bad_best_score && st.matched < bad_list_length) {
    // Round 0 is unconditional, and rounds 1 and 2 need a list without a word, so there are at
    // most three rematches.
    for (int round = 0; round <= kEmptyListRematches && (round == 0 || !ListsAWord()); ++round) {
      st.static_path_cutoff = SaturatedScore(st.static_path_cutoff + st.rematch_delta);
      st.dynamic_path_cutoff = SaturatedScore(st.dynamic_path_cutoff + st.rematch_delta);
      st.min_path_cutoff = SaturatedScore(st.min_path_cutoff + st.rematch_delta);
      st.relative_cutoff_delta = SaturatedScore(st.relative_cutoff_delta - st.rematch_delta);
      st.output_truncation = SaturatedScore(st.output_truncation + st.rematch_delta);
      KEL_TRACE(Logfile::FM, 3, "FM: (poor match) rematch with path cutoff lowered %f\n", st.rematch_delta / 256.0);
      // Phone scores do not depend on the cutoffs and are kept. The start level is set again
      // because best_score begins at min_path_cutoff, which has just moved.
      Init_Match();
      Search_Tree(count, vocabularies);
    }
    st.reusable = 0;
  }
  if (state_zero_used != 0) Regroup(count, vocabularies);
  if (st.reusable != 0 && translator_->liaisons_enabled == 0) {
    std::copy(vocabularies, vocabularies + count, st.saveVocs);
    last_boundary = boundary->mlb;
  } else {
    // No count equals -1, so the next call cannot take the reuse path.
    st.voc_count = -1;
  }
  return 0;
}

bool FM_Host::ListsAWord() const {
  // The silence words are listed whatever the labels; they sit in the top bin.
  return State().matched > histogram[kBins - 1];
}

// Lists the leaves of the own trees with zero scores, up to kListLengthCap, without looking at
// personal or state-zero trees. Vocabulary v owns the entries from cum_match[v] up to cum_match[v
// + 1], hence the closing write after the loop.
void FM_Host::ListAll(int count, const int* vocabularies) {
  FM_SearchState& st = State();
  FM_Workspace& w = Work();
  st.matched = 0;
  for (int v = 0; v < count; ++v) {
    w.cum_match[v] = st.matched;
    const FM_Item* tree = ActiveMatchVocabularies().Get(vocabularies[v]).own;
    if (tree == nullptr || tree->nodes == nullptr) continue;
    for (int32_t p = 0; p < tree->node_count() && st.matched < kListLengthCap; ++p) {
      if (IsLeaf(tree->nodes[p])) w.FM_Scores[st.matched++] = FM_ScoreStruct{Lexeme(tree->nodes[p]), 0, 0, 0, 0};
    }
  }
  w.cum_match[count] = st.matched;
}

void FM_Host::Search_Tree(int count, const int* vocabularies) {
  FM_SearchState& st = State();
  FM_Workspace& w = Work();
  ResetList();
  st.phones_extended = 0;
  st.list_vocabs = 0;
  state_zero_used = 0;
  bool filled = false;
  int16_t filled_with = 0;
  const bool two_pass = translator_->num_active_liaisons > 0 && translator_->onset_mode == 0;
  for (int v = 0; v < count; ++v) {
    w.cum_match[v] = st.matched;
    st.list_vocabs = v + 1;  // a trim moves only the ranges begun so far
    st.silence_count[v] = 0;
    const MatchVocabularies::Entry e = ActiveMatchVocabularies().Get(vocabularies[v]);
    if (e.own == nullptr) continue;
    if (e.grammar) st.reusable = 0;
    const bool read = e.own->kind == FM_Item::kRead;
    const int16_t path = read ? st.static_path_cutoff : st.dynamic_path_cutoff;
    st.loop_cutoff = st.overflow_scale + (read ? st.static_loop_cutoff : st.dynamic_loop_cutoff);
    // Consecutive vocabularies with the same path cutoff share the array without a refill, so
    // whatever the search of one leaves in it carries over to the next.
    if (!filled || path != filled_with) {
      std::fill(cutoff, cutoff + kMaxWindow, path);
      filled = true;
      filled_with = path;
    }
    AddSilenceWords(v, *e.own);
    // State zero goes last: Regroup finds its hits by scanning back from the end of the
    // vocabulary's range.
    const FM_Item* trees[3] = {e.own, e.personal, e.state_zero};
    for (int k = 0; k < 3; ++k) {
      const FM_Item* tree = trees[k];
      if (tree == nullptr || tree->nodes == nullptr || tree->node_count() <= 0) continue;
      st.personalActive = k == 1 ? 1 : 0;
      st.embeddedActive = k == 2 ? 1 : 0;
      if (k == 2) state_zero_used = 1;
      st.liaisonActive = 0;
      WalkTree(*tree, -1, 0);
      const int32_t acceptors = tree->header[FM_Item::kAcceptorBoundary];
      // A tree without an acceptor boundary has no roots for a liaison.
      if (!two_pass || (acceptors >= 0 && !IsLeaf(tree->nodes[acceptors]))) continue;
      // Second pass: a liaison phone ahead of the acceptor roots.
      st.liaisonActive = 1;
      // The row at index phones holds the liaison score. It occupies level 1, so the walk shifts
      // the tree's levels by one and a root phone is scored at level 2.
      Path_Score(translator_->GetPhoneNum(), 1);
      Normalize(1);
      WalkTree(*tree, acceptors, 1);
      st.liaisonActive = 0;
    }
  }
  st.personalActive = 0;
  st.embeddedActive = 0;
  EndSearch();
  ActiveSearchDecoder().dc_timechrg(SearchDecoder::kFastMatch, st.phones_extended);
  if (LoggerP->Enabled(Logfile::FM, 3)) {
    st.total_extended += st.phones_extended;
    KEL_TRACE(Logfile::FM, 3, "FM_Host: visited %d phones (cumulative %d)\n", st.phones_extended, st.total_extended);
  }
}

// The bit at leaf pos tells whether the leaf after it is active. Words with the same phones have
// their leaves side by side, so one score serves the run. pos ends on the last leaf listed, where
// the caller tests the bit for what follows.
void FM_Host::ListLeaves(const FM_Item& tree, int32_t& pos, int16_t score, int level) {
  const int32_t n = tree.node_count();
  Add_Leaf(score, Lexeme(tree.nodes[pos]), level);
  while (pos + 1 < n && IsLeaf(tree.nodes[pos + 1]) && TestBit(tree.active, pos)) {
    ++pos;
    Add_Leaf(score, Lexeme(tree.nodes[pos]), level);
  }
}

// start must be a leaf or -1. level is the tree depth of the node at pos, L its place in the
// search stack, and stack entry L - 1 holds the path so far. A phone that passes leads one node
// and one level deeper; a leaf or a failed phone leaves pos on the last leaf dealt with, whose
// return level says where the next node belongs.
void FM_Host::WalkTree(const FM_Item& tree, int start, int shift) {
  FM_SearchState& st = State();
  const int32_t n = tree.node_count();
  const int32_t* nodes = tree.nodes;
  int32_t pos = start;
  // A tree without a silence phone in this model's set ends its words without one.
  const int32_t silence = tree.header[FM_Item::kSilencePhone];
  const bool implicit = implicit_silence != 0 && silence >= 0 && silence < translator_->GetPhoneNum();
  while (pos < n && !TestBit(tree.active, pos)) Scan_Forward(tree, pos, shift);
  if (pos >= n) return;
  int level = ReturnLevelAt(tree, pos);
  for (pos = pos + 1; pos < n;) {
    const int32_t w = nodes[pos];
    const int L = level + shift;
    if (IsLeaf(w)) {
      if (implicit) {
        const int16_t s = Path_Score(silence, L);
        if (s < Cutoff(st.stk[L].cutoff_frame)) {
          while (pos + 1 < n && IsLeaf(nodes[pos + 1])) ++pos;
        } else {
          ListLeaves(tree, pos, s, L + 1);
        }
      } else {
        ListLeaves(tree, pos, static_cast<int16_t>(st.stk[L - 1].score), L);
      }
    } else {
      // The penalty sits in the word's top six bits, 0 to 63. Testing it against the parent's
      // score first saves a Path_Score on a branch that is already too poor.
      const int32_t penalty = static_cast<uint32_t>(w) >> 26;
      bool pass = Cutoff(st.stk[L - 1].cutoff_frame) <= st.stk[L - 1].score - penalty * penaltyScale;
      if (pass) {
        const int16_t s = Path_Score(Phone(w), L);
        pass = Cutoff(st.stk[L].cutoff_frame) <= s;
        if (pass) {
          Normalize(L);
          ++level;
          ++pos;
          continue;
        }
      }
      // Skip leads to the last leaf of the subtree, so the steps below can read its active bit and
      // return level.
      pos += Skip(w);
    }
    while (pos < n && !TestBit(tree.active, pos)) Scan_Forward(tree, pos, shift);
    if (pos >= n) return;
    level = ReturnLevelAt(tree, pos);
    ++pos;
  }
}

// On entry the leaf after pos is inactive. target is the leaf just before the next active one, and
// the levels from lowest up to its return level are shared phones not yet scored. Take words ab
// and ac as nodes a, b, leaf, c, leaf, with ab inactive: from pos -1 target is 2, whose return
// level is 2, so a alone is scored, at level 1, and the walk goes on at c.
void FM_Host::Scan_Forward(const FM_Item& tree, int32_t& pos, int shift) {
  FM_SearchState& st = State();
  const int32_t n = tree.node_count();
  const int32_t* nodes = tree.nodes;
  int lowest = ReturnLevelAt(tree, pos);
  int32_t target = pos + 1;
  while (target < n && !TestBit(tree.active, target)) ++target;
  if (target >= n) {
    pos = n;
    return;
  }
  int i = lowest;
  for (int32_t q = pos + 1; q <= target;) {
    const int32_t w = nodes[q];
    if (!IsLeaf(w)) {
      if (i < FM_SearchState::kLevels) path_[i] = q;
      ++i;
      q = target <= q + Skip(w) ? q + 1 : q + Skip(w);
      continue;
    }
    i = ReturnLevel(w);
    if (q == target) break;
    lowest = std::min(lowest, i);
    ++q;
  }
  for (int l = lowest; l < i; ++l) {
    const int32_t node = path_[l];
    const int16_t s = Path_Score(Phone(nodes[node]), l + shift);
    if (s < Cutoff(st.stk[l + shift].cutoff_frame)) {
      // The next active leaf lies below this node, so the whole subtree is passed over; the caller
      // scans again if the bit there is clear.
      pos = node + Skip(nodes[node]);
      return;
    }
    Normalize(l + shift);
  }
  pos = target;
}

// State-zero hits carry lexeme numbers of a merged tree. The first loop converts them to a
// vocabulary and its own lexeme number; the second rebuilds the list so that each vocabulary gets
// its own entries followed by the state-zero hits that belong to it, whichever vocabulary's search
// found them.
void FM_Host::Regroup(int count, const int* vocabularies) {
  FM_SearchState& st = State();
  FM_Workspace& w = Work();
  if (result_vocab == nullptr) result_vocab = new int32_t[FM_Workspace::kMaxScores];
  if (result_copy == nullptr) result_copy = new FM_ScoreStruct[FM_Workspace::kMaxScores];
  const int total = st.matched;
  for (int i = 0; i < total; ++i) result_vocab[i] = -1;
  for (int v = 0; v < count; ++v) {
    const MatchVocabularies::Entry e = ActiveMatchVocabularies().Get(vocabularies[v]);
    int i = w.cum_match[v + 1];
    state_zero_start[v] = i;
    int converted = 0;
    while (i > w.cum_match[v] && w.FM_Scores[i - 1].embeddedActive != 0) {
      --i;
      int lexeme = w.FM_Scores[i].lexeme;
      int vocab = -1;
      if (e.state_zero != nullptr) e.state_zero->Convert_StateZero_Lex(lexeme, vocab);
      w.FM_Scores[i].lexeme = lexeme;
      result_vocab[i] = vocab;
      ++converted;
    }
    state_zero_start[v] = i;
    KEL_TRACE(Logfile::FM, 3, "vocab V%d has %d state zero lexemes\n", vocabularies[v] + 1, converted);
  }
  int out = 0;
  for (int v = 0; v < count; ++v) {
    regrouped[v] = out;
    for (int i = w.cum_match[v]; i < state_zero_start[v]; ++i) result_copy[out++] = w.FM_Scores[i];
    for (int u = 0; u < count; ++u) {
      for (int i = state_zero_start[u]; i < w.cum_match[u + 1]; ++i) {
        // A hit whose vocabulary is not among those searched matches no v and drops out, so out
        // can end below total.
        if (result_vocab[i] == vocabularies[v]) result_copy[out++] = w.FM_Scores[i];
      }
    }
  }
  regrouped[count] = out;
  // The new list and offsets are built aside because the loops above still read the old ones.
  std::copy(result_copy, result_copy + out, w.FM_Scores);
  std::copy(regrouped, regrouped + count + 1, w.cum_match);
  st.matched = out;
}

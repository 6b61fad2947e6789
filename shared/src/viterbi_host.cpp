/*
 * Runs the enabled cores side by side over one utterance of label frames and decides when it ends.
 * The rank tables become weighted log scores, which ScoreFrame lays out per arc for one frame, and
 * match_frame hands that same array to each core in turn. start_utterance has to come first, since
 * it refreshes the tables, sizes the array and marks the arena. The cores work on common data
 * through share_, including the running best score of a frame. The arena is released only after
 * the cores concerned have been finished.
 */
#include "vitdec/viterbi_host.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "foundation/logfile.h"
#include "foundation/resolve.h"
#include "vitdec/vit_error.h"

namespace vitdec {

ViterbiHostOptions ViterbiHostOptions::Read(Resolve* r) {
  ViterbiHostOptions o;
  // A null resolver leaves the struct's own defaults in place, not the ones given below.
  if (r == nullptr) return o;
  constexpr int kMin = INT_MIN + 1;
  r->Parameter("ViterbiHost.use_trans_probs", o.use_trans_probs, 1, kMin, INT_MAX);
  r->Parameter("ViterbiHost.ac_weight", o.ac_weight, 0.26, -DBL_MAX, DBL_MAX);
  r->Parameter("ViteCore.nbest_size", o.nbest_size, 0, kMin, INT_MAX);
  r->Parameter("ViteCore.internal_nbest_size", o.internal_nbest_size, 100, kMin, INT_MAX);
  r->Parameter("ViteCore.generate_lattice", o.generate_lattice, 0, kMin, INT_MAX);
  // The later key wins.
  r->Parameter("ViteCore.apost_generate_lattice", o.generate_lattice, 0, kMin, INT_MAX);
  return o;
}

// ---- text pool ----

HostTextPool::HostTextPool() {
  // Reset keeps this block too, so Add can index blocks_[current_] without testing for an empty
  // pool.
  blocks_.push_back({std::make_unique<char[]>(kFirstBlock), kFirstBlock});
}

// Stores a copy behind a two-byte length and returns the address of the text itself. Null is
// stored as an empty string, and text beyond 32767 bytes is cut. The pointer holds until Reset,
// because growing blocks_ moves only the owners, not the bytes.
char* HostTextPool::Add(const char* text) {
  if (text == nullptr) text = "";
  const size_t length = std::min<size_t>(std::strlen(text), 0x7FFF);
  // Length prefix, text and terminator, rounded up to an even size so the next prefix stays
  // aligned: 4 characters need 7 bytes and take 8, 5 characters need exactly 8.
  const int32_t need = static_cast<int32_t>((length + 3 + 1) & ~size_t{1});
  // Blocks kept from earlier rounds may be too small for this text, so the search goes on until
  // one fits. A new block has room for at least 16 such texts, which ends the loop.
  while (used_ + need > blocks_[static_cast<size_t>(current_)].room) {
    ++current_;
    used_ = 0;
    if (current_ == static_cast<int32_t>(blocks_.size())) {
      const int32_t room = 16 * need + 200 + kFirstBlock / 2;
      blocks_.push_back({std::make_unique<char[]>(static_cast<size_t>(room)), room});
    }
  }
  char* at = blocks_[static_cast<size_t>(current_)].bytes.get() + used_;
  const auto n = static_cast<uint16_t>(length);
  std::memcpy(at, &n, 2);
  std::memcpy(at + 2, text, length);
  at[2 + length] = '\0';
  used_ += need;
  return at + 2;
}

// Rewinds without freeing, so earlier pointers now refer to bytes that will be overwritten. Every
// kReleaseEvery-th call also drops all blocks but the first, which bounds what one large result
// can hold on to.
void HostTextPool::Reset() {
  current_ = 0;
  used_ = 0;
  if (++resets_ % kReleaseEvery == 0) blocks_.resize(1);
}

// ---- host ----

ViterbiHost::ViterbiHost(Resolve* resolve, HostRankTables* ranks, HostLabelFrames* frames,
                         HostCores* cores)
    : opt_(ViterbiHostOptions::Read(resolve)), ranks_(ranks), frames_(frames), cores_(cores) {
  vmap_.Reset(kMapTable);
  arena_.init(kArenaBucket);
  // share_ points into this host, and DefineVitGraph passes it on to the cores, so the host must
  // stay at its address while they use it.
  share_.vmap = &vmap_;
  share_.arena = &arena_;
  load_rank_data();
}

ViterbiHost::~ViterbiHost() {
  // Cores outlive the host only when their vocabularies do; they must not
  // use the shared data afterwards.
  ReleaseArena();
}

// Entry 0 of rank_scores_ is the floor for labels not listed in a frame, and entry j + 1 belongs
// to rank j. Each score is log10(p) times ac_weight: p = 0.01 with weight 0.26 gives -0.52.
// Without tables there are no arcs and each score is 0.
void ViterbiHost::load_rank_data() {
  HostRankTables::Data d;
  session_ = ranks_ != nullptr ? ranks_->session() : nullptr;
  const bool loaded = ranks_ != nullptr && ranks_->Load(&d);
  const double a = opt_.ac_weight;
  rank_scores_.assign(1, 0.0f);
  trans_scores_.clear();
  trans_floor_scores_.clear();
  arc_count_ = loaded ? std::max(d.arc_count, 0) : 0;
  if (!loaded) {
    frame_scores_.assign(1, 0.0f);
    return;
  }
  rank_scores_[0] = static_cast<float>(std::log10(static_cast<double>(d.floor)) * a);
  for (float p : d.ranks) rank_scores_.push_back(static_cast<float>(std::log10(static_cast<double>(p)) * a));
  if (opt_.use_trans_probs != 0) {
    trans_scores_.assign(static_cast<size_t>(arc_count_), 0.0f);
    trans_floor_scores_.assign(static_cast<size_t>(arc_count_), rank_scores_[0]);
    for (int32_t i = 0; i < arc_count_; ++i) {
      // An arc without a transition entry gets probability 1, whose logarithm adds nothing.
      const float p = static_cast<size_t>(i) < d.transitions.size() ? d.transitions[static_cast<size_t>(i)] : 1.0f;
      const float t = static_cast<float>(std::log10(static_cast<double>(p)) * a);
      trans_scores_[static_cast<size_t>(i)] = t;
      trans_floor_scores_[static_cast<size_t>(i)] = t + rank_scores_[0];
    }
  }
  frame_scores_.assign(static_cast<size_t>(std::max(arc_count_, 1)), rank_scores_[0]);
}

int ViterbiHost::Set(int id, int value) {
  if (id == kSetNbestSize) {
    opt_.nbest_size = value;
    return 0;
  }
  if (id == ViteCore::kSetUnambigTimeout || id == ViteCore::kSetCommandTimeout ||
      id == ViteCore::kSetSpeedAccuracy) {
    // These values are not kept in the host; they reach only the cores enabled at this moment.
    cores_->Enabled(&enabled_);
    for (const HostCore& c : enabled_) c.core->Set(id, value);
    return 0;
  }
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s: %d. \n", "ViterbiHost::Set Error!",
            "Invalid parameter specified", id);
  return 1;
}

int32_t ViterbiHost::DefiningArcCount() {
  if (ranks_ == nullptr || ranks_->session() == session_) return arc_count_;
  // Another session's model: its arcs, read without touching the tables the
  // utterance under way scores with.
  HostRankTables::Data d;
  return ranks_->Load(&d) ? std::max(d.arc_count, 0) : 0;
}

// The score count is known only after loading, so a graph that needs more arcs than the model has
// is loaded, deleted again and reported by the exception.
void ViterbiHost::DefineVitGraph(ViteCore* core, const char* data, int flag, uint32_t length) {
  core->load_vocab(share_, data, flag, length);
  // Frame scores cover the defining model's arcs only.
  if (core->score_count() > DefiningArcCount()) {
    core->delete_vocab();
    throw VitError(kInvalidGraphText);
  }
}

void ViterbiHost::ReleaseArena() {
  // Pairs each release with one mark, so the finishing paths, the next start and the destructor
  // can all call this.
  if (!marked_) return;
  arena_.release();
  marked_ = false;
}

void ViterbiHost::start_utterance() {
  // The tables change only here, between utterances, so one utterance is scored with one model
  // throughout.
  if (ranks_ != nullptr && ranks_->session() != session_) load_rank_data();
  frame_count_ = 0;
  finished_ = 0;
  ReleaseArena();
  // Marked before the cores start, so that releasing takes back what the utterance puts into the
  // arena.
  arena_.mark();
  marked_ = true;
  words_.clear();
  bounds_.clear();
  scores_.clear();
  names_.clear();
  const int id = frames_ != nullptr ? frames_->utterance_number() : -1;
  cores_->Enabled(&enabled_);
  // A graph read without the host's check still finds a score per label.
  size_t wanted = frame_scores_.size();
  for (const HostCore& c : enabled_) wanted = std::max(wanted, static_cast<size_t>(c.core->score_count()));
  frame_scores_.resize(wanted, rank_scores_[0]);
  for (const HostCore& c : enabled_) c.core->start_utterance(id);
}

// Labels come best first, and their position selects the score: label 7 in position 0 gets
// rank_scores_[1], plus trans_scores_[7] if transitions are used. Arcs not named keep the floor.
// If a label occurs twice, the later position overwrites the earlier.
void ViterbiHost::ScoreFrame(const int16_t* labels, int ranks) {
  const int32_t n = arc_count_;
  float* s = frame_scores_.data();
  const bool trans = opt_.use_trans_probs != 0 && !trans_scores_.empty();
  if (trans) {
    std::copy(trans_floor_scores_.begin(), trans_floor_scores_.end(), s);
  } else {
    std::fill(s, s + n, rank_scores_[0]);
  }
  std::fill(s + n, s + frame_scores_.size(), rank_scores_[0]);
  // Positions beyond the loaded rank table are ignored: 8 labels against 5 ranks use the first 5.
  const int top = std::min<int>(ranks, static_cast<int>(rank_scores_.size()) - 1);
  for (int j = 0; j < top; ++j) {
    const int16_t l = labels[j];
    if (l < 0 || l >= n) continue;
    s[l] = (trans ? trans_scores_[static_cast<size_t>(l)] : 0.0f) + rank_scores_[static_cast<size_t>(j) + 1];
  }
}

void ViterbiHost::finish_utterance(ViteCore* core) {
  // A core without a lattice has neither lattice nor N-best to build.
  const bool lattice = core->lattice() != nullptr;
  if (lattice && (opt_.nbest_size >= 0 || opt_.generate_lattice != 0)) {
    // Lattice and N-best come before the core's own finish, after which its trace records are
    // gone. A negative nbest_size with generate_lattice set still builds both but skips the dump.
    core->compute_lattice(-1);
    core->nbest_det(std::max(opt_.nbest_size, 100));
  }
  core->finish_utterance();
  if (lattice && opt_.nbest_size >= 0) core->dump_nbest();
}

// The cores of enabled_, as the caller collected them.
void ViterbiHost::FinishAll() {
  for (const HostCore& c : enabled_) finish_utterance(c.core);
  finished_ = 1;
  ReleaseArena();
}

int ViterbiHost::match_frame(int frame, int* next) {
  *next = frame;
  const int16_t* labels = nullptr;
  int count = 0;
  const int status = frames_->Read(frame, &labels, &count);
  const bool got = status == HostLabelFrames::kRead || status == HostLabelFrames::kReadEnd;
  if (!got || labels == nullptr) count = 0;
  count = std::clamp(count, 0, kMaxFrames);
  // Moved past the whole batch at once, so a firm-up in the middle of it does not lead to the
  // remaining frames being read again.
  if (got) *next = frame + count;
  const int ranks = frames_->ranks_per_frame();
  cores_->Enabled(&enabled_);
  // Finished cores hold no trace records any more: nothing to advance until
  // the next utterance starts.
  const int scored = finished_ != 0 || ranks <= 0 ? 0 : count;
  for (int k = 0; k < scored; ++k) {
    ScoreFrame(labels + static_cast<ptrdiff_t>(k) * ranks, ranks);
    // Starts afresh for each frame; the last core to raise it holds the frame's best score and
    // becomes leader. Only the leader's request to firm up counts, and then it alone is finished.
    share_.best = kNoScore;
    const HostCore* leader = nullptr;
    int leader_asks = 0;
    for (const HostCore& c : enabled_) {
      const float before = share_.best;
      const int r = c.core->AdvanceFrame(frame_scores_.data(), frame + k);
      if (share_.best > before && share_.best > kNoScore) {
        leader = &c;
        leader_asks = r;
      }
    }
    if (leader != nullptr && leader_asks == 1) {
      KEL_TRACE(Logfile::SRCH, 1, "\nFirm up in vocabulary  %d\n", leader->number);
      finish_utterance(leader->core);
      finished_ = 1;
      ReleaseArena();
      return kFirmUp;
    }
  }
  frame_count_ += scored;
  if (status != HostLabelFrames::kSilence) return kNeedLabels;
  int at = frame;
  const int end = frames_->Skip(&at);
  *next = at;
  if (end == 1) {
    if (finished_ == 0) FinishAll();
    return kEndOfUtterance;
  }
  float best_before = kNoScore;
  bool first = true;
  for (const HostCore& c : enabled_) {
    const float best = c.core->frame_best();
    // The first core to ask settles the matter: after earlier bests of -50 and -40, one at -30
    // ends the utterance, while one at -45 does not.
    if (c.core->pause_firmup(at) == 1) {
      if (first || best > best_before) {
        KEL_TRACE(Logfile::SRCH, 1, "Firmup in a hole ");
        FinishAll();
        return kFirmUp;
      }
      return kNeedLabels;
    }
    best_before = first ? best : std::max(best_before, best);
    first = false;
  }
  return kNeedLabels;
}

}  // namespace vitdec

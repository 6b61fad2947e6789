// Letter-to-sound decision trees: the context of a letter, the walks to a
// leaf and the leaf distributions as normalised log probabilities.
//
// The trees were checked whole at load (awpclass_data.cpp), so the walks
// only guard against what a check cannot promise: a letter outside the
// root table, and values read past an image, which count as probability
// zero.

#include <algorithm>
#include <cstring>
#include <ctime>

#include "addword/awpclass.h"
#include "foundation/log_report.h"
#include "foundation/score.h"

namespace {

const char kLeafoff[] = "AWP_Class::leafoff";
const char kLeafoffT[] = "AWP_Class::leafoffT";

constexpr int kContextRun = 5;  // letters on each side, phones or outputs of the path
// A node starts with two 4-byte offsets, for yes at 0 and for no at 4. The question byte follows
// at 8 and the bit set of the answers that mean yes at 9.
constexpr int kNodeQuestion = 8;
constexpr int kNodeSet = 9;
// A question is an index into context, whose highest slot in use is 15: in format 0 the history
// starts at 11 and takes five.
constexpr int kMaxQuestion = 15;
constexpr uint32_t kClockEvery = 256;

int16_t LtsSaturate(int v) {
  return static_cast<int16_t>(std::clamp(v, int{kScoreMin}, int{kScoreMax}));
}

// Put together byte by byte, so the image needs no alignment and the host's byte order does not
// matter. The bytes FE FF FF FF give -2, the form in which leaves are stored.
int32_t LtsLe32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

double AWP_Class::Now() const {
  if (process_seconds) return process_seconds();
  // The process clock is a system call and the search asks at every step:
  // it is read every kClockEvery-th time, a few microseconds of search
  // apart, much finer than the hundredths the limits are counted in.
  if (clock_reads_++ % kClockEvery == 0)
    process_clock_ = static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
  return process_clock_;
}

// Called once at the start of a search, before the first Now(). Setting the counter to 1 makes the
// next 255 calls of Now() return this reading, and the call after them reads the clock again.
double AWP_Class::StartClock() const {
  if (process_seconds) return process_seconds();
  // What Now() kept may date from an earlier search, the engine's CPU time
  // having grown since: a search's limits count from a fresh reading.
  clock_reads_ = 1;
  process_clock_ = static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
  return process_clock_;
}

// The two acronym lists run in parallel from the letter's offset, and a zero output ends them.
// Both pointers are set to a single zero first, so callers may read element 0 without a null test
// even when the result is false.
bool AWP_Class::is_acronym(int letter, const int16_t** probs, const int16_t** outputs) const {
  static const int16_t kNone[1] = {0};
  *probs = kNone;
  *outputs = kNone;
  if (letter < 0 || letter >= map_size || acronym_offsets == nullptr) return false;
  const int at = acronym_offsets[letter];
  if (at < 0 || at >= acronym_list_length) return false;
  *probs = acronym_list1 + at;
  *outputs = acronym_list2 + at;
  return (*outputs)[0] != 0;
}

// True for a letter with a separator or the end of the word on both sides. In "a.bc", with '.' as
// separator, position 0 qualifies, but position 2 does not because a letter follows it.
bool AWP_Class::is_acro_context(int position) const {
  if (position < 0 || position >= letter_count) return false;
  const auto at = [this](int p) { return letters[static_cast<std::size_t>(p)]; };
  if (position == 0) return letter_count == 1 || is_separator(at(1));
  return is_separator(at(position - 1)) &&
         (position + 1 == letter_count || is_separator(at(position + 1)));
}

bool AWP_Class::is_acro_context(const tree* node) const {
  return node != nullptr && is_acro_context(static_cast<int>(node->position));
}

// The pointers are filled in whether or not the letter stands alone, because mixing in the acronym
// outputs also applies to letters inside a word. The result is narrower: true only for a lone
// letter that has such outputs.
bool AWP_Class::AcronymContext(int position, bool alone, const int16_t** probs,
                               const int16_t** outputs) const {
  const int letter =
      position >= 0 && position < letter_count ? letters[static_cast<std::size_t>(position)] : -1;
  const bool has = is_acronym(letter, probs, outputs);
  // A letter standing alone without acronym outputs is read as usual.
  return alone && has;
}

// Picks the list the search chooses from: the acronym outputs alone for an acronym context without
// mix-in, otherwise the letter's own list, whose element 0 is its length. A letter without a list
// gives count 0 and a null pointer.
int AWP_Class::LetterOutputs(int16_t letter, bool acronym_context, const int16_t* acro_outputs,
                             const int16_t** outputs) const {
  *outputs = nullptr;
  int count = 0;
  if (acronym_context && acronym_mix_in == 0) {
    *outputs = acro_outputs;
    // acronym_context is true only after is_acronym has checked the letter's range, so the index
    // is valid. The length test stops the count when no zero ends the list.
    const int at = acronym_offsets[letter];
    while (at + count < acronym_list_length && acro_outputs[count] != 0) ++count;
  } else if (const int16_t* list = los.getLoList(letter); list != nullptr) {
    *outputs = list + 1;
    count = list[0];
  }
  return count;
}

// Climbs from the node to the root, then joins the outputs' phones in reading order. The buffer
// must hold kPathBytes; a longer path is cut to leave room for the closing zero.
int AWP_Class::get_phones_norules(const tree* node, unsigned char* phones) const {
  std::vector<uint8_t> path;
  for (const tree* n = node; n != nullptr; n = n->parent) path.push_back(n->output);
  int length = 0;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const int output = *it;
    // Outputs are numbered from 1, so output 5 has its phones at index 4. Zero and null_output add
    // no phones.
    if (output == 0 || output == null_output || output > static_cast<int>(output_phones.size()))
      continue;
    const uint8_t* counted = output_phones[static_cast<std::size_t>(output - 1)];
    if (counted == nullptr) continue;
    for (int i = 1; i <= counted[0] && length < kPathBytes - 1; ++i) phones[length++] = counted[i];
  }
  phones[length] = 0;
  return length;
}

// Fills the slots the tree questions look at. Format 0 has left letters in 1 to 5, right letters
// in 6 to 10, both nearest first, and history from 11. Other formats have the left letters in 0 to
// 4 with the nearest at 4, right letters in 5 to 9 and history from 10. Slots not reached stay 0.
void AWP_Class::BuildContext(const tree* node, int position) {
  context.fill(0);
  const bool format0 = tree_format == 0;
  int left = 0;
  for (int k = 1; k <= kContextRun; ++k) {
    const int q = position - k;
    if (q < 0 || is_separator(letters[static_cast<std::size_t>(q)])) break;
    const int16_t id = letters[static_cast<std::size_t>(q)];
    // Format 0 stores the letter id plus one, so that 0 can mean no letter; the other formats
    // store the id itself.
    if (format0)
      context[static_cast<std::size_t>(k)] = static_cast<int16_t>(id + 1);
    else
      context[static_cast<std::size_t>(kContextRun - k)] = id;
    ++left;
  }
  for (int k = 1; k <= kContextRun; ++k) {
    const int q = position + k;
    if (q >= letter_count || is_separator(letters[static_cast<std::size_t>(q)])) break;
    const int16_t id = letters[static_cast<std::size_t>(q)];
    if (format0)
      context[static_cast<std::size_t>(kContextRun + k)] = static_cast<int16_t>(id + 1);
    else
      context[static_cast<std::size_t>(kContextRun - 1 + k)] = id;
  }
  const int history = format0 ? 11 : 10;
  // The last five phones keep their reading order, with the newest in the highest slot. Of the
  // phones 1 to 7, slots history to history + 4 get 3 to 7.
  if (questions_on_phones != 0) {
    unsigned char phones[kPathBytes];
    const int n = get_phones_norules(node, phones);
    for (int k = 0; k < kContextRun && k < n; ++k)
      context[static_cast<std::size_t>(history + kContextRun - 1 - k)] = phones[n - 1 - k];
  } else {
    // The node's own output belongs to the letter before position, and so
    // on up: no further than the left run reached.
    const tree* t = node;
    // Here the order is the reverse of the phone case: the newest output sits in the lowest slot.
    for (int k = 0; k < left && t != nullptr; ++k, t = t->parent)
      context[static_cast<std::size_t>(history + k)] = t->output;
  }
}

// The same layout as BuildContext for formats other than 0, but the history comes from
// path_phones, the path of the depth-first search, and not from tree nodes.
void AWP_Class::BuildContextT(int position) {
  context.fill(0);
  for (int k = 1; k <= kContextRun; ++k) {
    const int q = position - k;
    if (q < 0 || is_separator(letters[static_cast<std::size_t>(q)])) break;
    context[static_cast<std::size_t>(kContextRun - k)] = letters[static_cast<std::size_t>(q)];
  }
  for (int k = 1; k <= kContextRun; ++k) {
    const int q = position + k;
    if (q >= letter_count || is_separator(letters[static_cast<std::size_t>(q)])) break;
    context[static_cast<std::size_t>(kContextRun - 1 + k)] = letters[static_cast<std::size_t>(q)];
  }
  // path_phones has no separate length: its first zero ends the path, which is why getProb writes
  // one after each step and again when it steps back.
  const int n =
      static_cast<int>(strnlen(reinterpret_cast<const char*>(path_phones.data()), kPathBytes));
  for (int k = 0; k < kContextRun && k < n; ++k)
    context[static_cast<std::size_t>(10 + kContextRun - 1 - k)] =
        path_phones[static_cast<std::size_t>(n - 1 - k)];
}

// The image opens with one root offset per letter. A positive offset leads to a node, while zero
// or a negative one is a leaf whose sign is turned: -120 means byte 120 of the probability table.
// context must have been built for this position before.
int32_t AWP_Class::WalkTree(const uint8_t* image, int32_t size, int position,
                            bool acoustic_search) {
  const int letter = letters[static_cast<std::size_t>(position)];
  if (image == nullptr || letter < 0 || letter >= map_size || 4 * (letter + 1) > size)
    return kNoLeaf;
  // In the acoustic search a node cannot lie inside the root table, so a positive offset below its
  // end stops the walk and comes out as kNoLeaf.
  const int32_t first_node = acoustic_search ? 4 * static_cast<int32_t>(map_size) : 1;
  int32_t offset = LtsLe32(image + 4 * letter);
  // The load ruled out cycles; the bound only keeps a walk finite whatever.
  for (int32_t steps = 0; offset >= first_node; ++steps) {
    if (offset > size - kNodeSet || steps > size / kNodeSet) return kNoLeaf;
    const int q = image[offset + kNodeQuestion];
    if (q > kMaxQuestion) {
      if (acoustic_search) {
        LogMessage(KDZAE0227E, kLeafoff, "The question is not in the range 0-15.");
        question_fault = kNoMemory;
      } else {
        LogMessage(KDZAE0234W, kLeafoffT, "Invalid addword question found at offset %d\n",
                   static_cast<int>(offset));
      }
      return kNoLeaf;
    }
    // Read as unsigned, so the bit number cannot be negative. For value 10 the byte is node + 9 +
    // 1 and the mask 0x80 >> 2, which is 0x20.
    const int v = static_cast<uint16_t>(context[static_cast<std::size_t>(q)]);
    const int64_t byte = static_cast<int64_t>(offset) + kNodeSet + v / 8;
    // A set byte beyond the image counts as a clear bit and so answers no.
    const bool yes = byte < size && (image[byte] & (0x80 >> (v % 8))) != 0;
    offset = LtsLe32(image + offset + (yes ? 0 : 4));
  }
  return offset <= 0 ? -offset : kNoLeaf;
}

int32_t AWP_Class::leafoff(const tree* node, const uint8_t* roots, const uint8_t* data,
                           int build_context) {
  if (node == nullptr || node->position >= letter_count) return kNoLeaf;
  const int p = node->position;
  // Both trees ask about the same context, so read_lm has it built for the first tree and passes 0
  // for the second. Calling the second alone would walk with a stale context.
  if (build_context != 0) {
    const int letter = letters[static_cast<std::size_t>(p)];
    if (letter < 0 || letter >= map_size) {
      LogMessage(KDZAE0236W, kLeafoff, "The next letter sequence is not in the range 0-31.");
      return kNoLeaf;
    }
    BuildContext(node, p);
  }
  const uint8_t* image = data != nullptr ? data : roots;
  // The size is found by comparing pointers. An image that is neither tree gets size 0, and
  // WalkTree then answers kNoLeaf.
  const int32_t size = image == tree1_image ? tree1_size : image == tree2_image ? tree2_size : 0;
  return WalkTree(image, size, p, true);
}

int32_t AWP_Class::leafoffT(int position, int which_tree) {
  if (position < 0 || position >= letter_count) return kNoLeaf;
  BuildContextT(position);
  return which_tree == 0 ? WalkTree(tree1_image, tree1_size, position, false)
                         : WalkTree(tree2_image, tree2_size, position, false);
}

// The offset counts bytes and i counts 16-bit little-endian values: offset 120 with i 3 reads
// bytes 126 and 127. The sum is made in 64 bits so that a large offset cannot wrap past the size
// test.
int16_t AWP_Class::LeafValue(const uint8_t* probs, int32_t size, int32_t offset, int i) const {
  if (probs == nullptr || offset < 0 || i < 0) return kScoreMin;
  const int64_t at = static_cast<int64_t>(offset) + 2 * static_cast<int64_t>(i);
  if (at + 2 > size) return kScoreMin;
  return static_cast<int16_t>(static_cast<uint16_t>(probs[at] | probs[at + 1] << 8));
}

// Fills lm_probs for the candidates of the current node and returns their sum as a log value. The
// values stay unnormalised; normalization holds the correction, which also brings in the node's
// own score.
int16_t AWP_Class::read_lm(Expansion& buffer, bool acronym_context) {
  const tree* node = current;
  const int count = std::min<int>(buffer.count, static_cast<int>(buffer.outputs.size()));
  if (buffer.lm_probs.size() < static_cast<std::size_t>(count))
    buffer.lm_probs.resize(static_cast<std::size_t>(count));
  int16_t total = kScoreMin;
  if (node == nullptr || node->position >= letter_count) {
    std::fill(buffer.lm_probs.begin(), buffer.lm_probs.end(), kScoreMin);
    buffer.normalization = kScoreMin;
    return total;
  }
  const int p = node->position;
  const int16_t* acro_probs = nullptr;
  const int16_t* acro_outputs = nullptr;
  acronym_context = AcronymContext(p, acronym_context, &acro_probs, &acro_outputs);
  const bool has_acronyms = acro_outputs[0] != 0;

  const double started = Now();
  int32_t leaf1 = kNoLeaf, leaf2 = kNoLeaf;
  // Without mix-in, a lone letter takes its values from the acronym list and no tree is walked.
  // With mix-in the trees are walked but weighted with kScoreMin, so the acronym outputs decide.
  const bool from_trees = !acronym_context || acronym_mix_in != 0;
  int16_t weight = lts_log_weight;
  if (from_trees) {
    leaf1 = leafoff(node, tree1_roots, tree1_image, 1);
    if (tree_count == 2) leaf2 = leafoff(node, tree2_roots, tree2_image, 0);
    if (acronym_context) weight = kScoreMin;
  }
  const double walked = Now();
  timers[kTreeWalkTime] += walked - started;
  // When there are two trees, one missing leaf is enough to give every candidate probability zero.
  const bool no_distribution =
      from_trees && (leaf1 == kNoLeaf || (tree_count == 2 && leaf2 == kNoLeaf));
  // Only an acronym context (a letter in range with acronym outputs) reads
  // the acronym probabilities by candidate.
  const int acro_at = from_trees ? 0 : acronym_offsets[letters[static_cast<std::size_t>(p)]];
  auto value = [&](int i) -> int16_t {
    if (no_distribution) return kScoreMin;
    if (!from_trees) {
      const int16_t v = acro_at + i < acronym_list_length ? acro_probs[i] : kScoreMin;
      // With two trees the values are sums of two probabilities, so the acronym value is counted
      // twice to stay on the same scale.
      return tree_count == 2 ? logadd(v, v) : v;
    }
    int16_t v = LeafValue(prob1_image, prob1_size, leaf1, i);
    if (tree_count == 2) v = logadd(v, LeafValue(prob2_image, prob2_size, leaf2, i));
    return v;
  };

  // k moves along the acronym outputs and advances only on a match, so they must come in the same
  // order as the candidates. With acronym outputs 7, 12 and candidates 3, 7, 9, 12 the matches are
  // the second and the fourth.
  int k = 0;
  for (int i = 0; i < count; ++i) {
    // A candidate without a state gets probability zero and stays out of the total.
    if (static_cast<std::size_t>(i) >= buffer.fm_states.size() ||
        buffer.fm_states[static_cast<std::size_t>(i)] == 0) {
      buffer.lm_probs[static_cast<std::size_t>(i)] = kScoreMin;
      continue;
    }
    const int output = buffer.outputs[static_cast<std::size_t>(i)];
    int16_t v = value(i);
    if (acronym_mix_in != 0 && has_acronyms && acro_outputs[k] != 0 &&
        output == acro_outputs[k]) {
      v = logadd(iadd(v, weight), iadd(acro_log_weight, acro_probs[k]));
      ++k;
    } else {
      v = iadd(v, weight);
    }
    buffer.lm_probs[static_cast<std::size_t>(i)] = v;
    total = logadd(total, v);
    KEL_TRACE(Logfile::AW, 3, "Precomputed LM probability, no glottal, output %d = %10.10E\n",
              output, v / 256.0);
  }
  // Adding this to a candidate's value divides by the total and multiplies by the node's score: a
  // score of -100 with a total of -300 gives 200. The difference is taken as int and then limited
  // to the 16-bit range.
  buffer.normalization = LtsSaturate(node->lm_score - total);
  KEL_TRACE(Logfile::AW, 3, "Precomputed Normalization Factor                  = %10.10E\n",
            buffer.normalization / 256.0);
  timers[kTableTime] += Now() - walked;
  return total;
}

// The counterpart of read_lm for the depth-first search: it reads one tree, takes the candidates
// as a plain array and normalises the values in place.
void AWP_Class::read_lm_tree(int position, int count, const int16_t* outputs, int16_t* probs,
                             bool acronym_context, int which_tree) {
  if (count <= 0) return;
  // Filled first, so each early return below leaves probability zero for all outputs.
  std::fill(probs, probs + count, kScoreMin);
  if (position < 0 || position >= letter_count) return;
  const int16_t* acro_probs = nullptr;
  const int16_t* acro_outputs = nullptr;
  acronym_context = AcronymContext(position, acronym_context, &acro_probs, &acro_outputs);
  const bool has_acronyms = acro_outputs[0] != 0;
  const bool from_trees = !acronym_context || acronym_mix_in != 0;
  int16_t weight = lts_log_weight;
  int32_t leaf = kNoLeaf;
  const uint8_t* table = which_tree == 0 ? prob1_image : prob2_image;
  const int32_t table_size = which_tree == 0 ? prob1_size : prob2_size;
  if (from_trees) {
    leaf = leafoffT(position, which_tree);
    if (leaf == kNoLeaf) return;
    if (acronym_context) weight = kScoreMin;
  }
  const int acro_at =
      from_trees ? 0 : acronym_offsets[letters[static_cast<std::size_t>(position)]];
  int16_t total = kScoreMin;
  int k = 0;
  for (int i = 0; i < count; ++i) {
    int16_t v = from_trees ? LeafValue(table, table_size, leaf, i)
                : acro_at + i < acronym_list_length ? acro_probs[i]
                                                    : kScoreMin;
    // The merge follows read_lm and needs the same order of outputs.
    if (acronym_mix_in != 0 && has_acronyms && acro_outputs[k] != 0 &&
        outputs[i] == acro_outputs[k]) {
      v = logadd(iadd(v, weight), iadd(acro_log_weight, acro_probs[k]));
      ++k;
    } else {
      v = iadd(v, weight);
    }
    probs[i] = v;
    total = logadd(total, v);
  }
  // Probability zero stays zero: normalising it would give the impossible
  // outputs a share, and a letter with nothing possible certain outputs.
  if (total == kScoreMin) return;
  // Subtracting logs divides by the total: with a total of -50, a value of -127 becomes -77, about
  // one half.
  for (int i = 0; i < count; ++i)
    if (probs[i] != kScoreMin) probs[i] = LtsSaturate(probs[i] - total);
}

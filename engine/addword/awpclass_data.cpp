// The letter-to-sound data: loading, checking and the spelling's letter
// sequences. The files come from the task's data, so every table is checked
// whole when it is loaded; the walks of the search then trust them.

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>
#include <unordered_map>

#include "addword/awpclass.h"
#include "foundation/log_report.h"
#include "foundation/resolve.h"
#include "foundation/stored_file.h"
#include "foundation/sysvars.h"

namespace {

const char kReadDelayed[] = "AWP_Class::Read_Delayed";
const char kInitLo2ph[] = "AWP_Class::init_lo2ph";
const char kInitLseq[] = "AWP_Class::init_lseq";

// One entry per byte value, so a spelling's byte taken as unsigned char indexes the table
// directly.
constexpr int kLseqValues = 256;
constexpr int kQuestions = 16;
constexpr int kNodeHead = 9;  // yes offset, no offset, question

// Built byte by byte, so the offset may lie unaligned and the host's byte order does not matter.
// The shifts are done unsigned because a top byte of 0x80 or more would overflow a signed shift.
// The final cast brings back the sign that marks leaves: FE FF FF FF gives -2.
int32_t LoadLe32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

void FailedToResolve(const char* tag) {
  LogMessage(KDZAE0193W, kReadDelayed, "Failed to resolve %s", tag);
}

void BadData(const char* tag) { LogMessage(KDZAE0240W, kReadDelayed, "Bad data in %s.", tag); }

// count 16-bit values of image into out (the image may lie unaligned in a
// package).
void CopyShorts(const void* image, int count, std::vector<int16_t>& out) {
  out.resize(static_cast<std::size_t>(count));
  // An empty vector's data() may be null, so a count of 0 skips the copy. The values are taken in
  // the host's byte order, unlike the offsets LoadLe32 reads.
  if (count > 0) std::memcpy(out.data(), image, static_cast<std::size_t>(count) * sizeof(int16_t));
}

}  // namespace

// Gives every failure one shape, a null result with count 0, so callers test just the pointer and
// choose their own message and return code. count is in items of item_size: 16-bit values for the
// tables loaded with 2, bytes for those loaded with 1.
const void* AWP_Class::LoadImage(const char* tag, int item_size, int& count, bool optional) {
  const void* buffer = nullptr;
  count = 0;
  if (resolver == nullptr) return nullptr;
  const char* path = resolver->File(tag, item_size, buffer, count, optional);
  if (path == nullptr || buffer == nullptr || buffer == Resolve::InvalidBuffer() || count < 0) {
    count = 0;
    return nullptr;
  }
  // Noted after the checks above, so the list holds no null or invalid buffer. Tables such as
  // output_phones point straight into their image, which therefore has to outlive them.
  if (resolver->SavingBuffers() == 0) unkept_images_.push_back(buffer);
  return buffer;
}

// Runs the loaders in order of dependence and returns the first failing code. A finished load
// makes later calls return at once.
int AWP_Class::Read_Delayed() {
  if (loaded == 1) return kOk;
  if (resolver == nullptr) return kSettings;
  // These counts are cast to unsigned sizes further down, where a negative one would become a huge
  // allocation.
  if (letter_output_count < 0 || acro_output_count < 0 || map_size < 0) return kAllocation;
  const std::clock_t started = std::clock();
  resolver->SetStanza("Phonetic Baseform Builder");

  try {
    work_area.assign(kLeafCopies, FM_ScoreStruct{});
    work_area2.assign(kLeafCopies, 0);
    // Both lists get the larger of the two limits, and negative limits give empty lists.
    const int lists = std::max<int>(std::max(stack_limit, stack_limit2), 0);
    node_list1.assign(static_cast<std::size_t>(lists), nullptr);
    node_list2.assign(static_cast<std::size_t>(lists), nullptr);
  } catch (const std::bad_alloc&) {
    return kAllocation;
  }
  frontier = std::make_unique<AW_Queue>(frontier_limit);
  leaf_answers = std::make_unique<AW_Queue>(answer_limit);
  answers = std::make_unique<AW_Queue>(answer_limit);
  // Queues that cannot have their slots fail the load instead of the process.
  if (!frontier->valid() || !leaf_answers->valid() || !answers->valid()) return kAllocation;

  // Comes first because it fills output_phones and null_output, which LoadBigrams and the los
  // setup below read.
  if (const int rc = init_lo2ph(); rc != kOk) return rc;
  KEL_TRACE(Logfile::AW, 3, "\n\n     Nulloutput = %d\n", null_output);
  if (bigrams_present != 0)
    if (const int rc = LoadBigrams(); rc != kOk) return rc;
  if (const int rc = LoadLetterSequences(); rc != kOk) return rc;
  // Needs char_to_letter, so it has to follow LoadLetterSequences.
  if (const int rc = ConvertSeparators(); rc != kOk) return rc;
  if (const int rc = LoadTrees(); rc != kOk) return rc;
  if (const int rc = LoadLetterOutputList(); rc != kOk) return rc;
  // los is handed plain pointers into the vectors' storage, so the lists must be complete by now;
  // resizing a vector afterwards would leave such a pointer dangling.
  los.Initialize(letter_output_lists.data(), map_size, letter_output_count, acro_output_count);
  los.setOutputPhones(output_phones.data(), null_output);
  if (const int rc = LoadAcronyms(); rc != kOk) return rc;
  if (const int rc = LoadProbabilities(); rc != kOk) return rc;
  // The trees are checked last because the check combines three tables: the tree, its
  // probabilities and the letter output lists that say how many values each leaf needs.
  if (const int rc = CheckTree(tree1_image, tree1_size, prob1_image, prob1_size, 1); rc != kOk)
    return rc;
  if (tree_count == 2)
    if (const int rc = CheckTree(tree2_image, tree2_size, prob2_image, prob2_size, 2); rc != kOk)
      return rc;
  if (bigrams_present != 0) TraceBigrams();

  // Set once every table has passed, so a load that failed part way is not taken for a finished
  // one.
  loaded = 1;
  // std::clock measures processor time, so time spent waiting for the disk may not show here.
  KEL_TRACE(Logfile::AW, 1, "\n    Time to initialize phonetic addword data was %8.3f\n",
            static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC);
  OpenAutoaddLog();
  return kOk;
}

// Walks a packed run of counted strings, one per output, numbered from 1. With the bytes 2 5 9 0 1
// 7, output 1 is the phones 5 9 at position 0, output 2 is empty at position 3 and output 3 is the
// phone 7 at position 4; null_output becomes 2.
int AWP_Class::init_lo2ph() {
  if (mode_ != kPhonetic) return kOk;
  int size = 0;
  const void* image = LoadImage("Letter Outputs", 1, size, false);
  if (image == nullptr) {
    FailedToResolve("Letter Outputs");
    return kLetterOutputs;
  }
  letter_outputs_image = static_cast<const uint8_t*>(image);
  letter_outputs_size = size;
  const int total = letter_output_count + acro_output_count;
  if (static_cast<int>(output_phones.size()) < total)
    output_phones.assign(static_cast<std::size_t>(total), nullptr);
  int32_t pos = 0;
  for (int k = 1; k <= total; ++k) {
    // Each counted string lies whole inside the image, and its phones are
    // the model's: the searches index its phone scores with them.
    bool good = pos < size && pos + 1 + letter_outputs_image[pos] <= size;
    // Phone 0 is refused as well, because 0 ends the phone strings that are later built from these
    // outputs.
    for (int j = 1; good && j <= letter_outputs_image[pos]; ++j)
      good = letter_outputs_image[pos + j] >= 1 && letter_outputs_image[pos + j] < phone_count;
    if (!good) {
      const char* file = resolver->File("Letter Outputs", true);
      LogMessage(KDZAE0009W, kInitLo2ph, "Bad data in file '%s'.",
                 AsFileName(file != nullptr ? file : ""));
      return kLetterOutputs;
    }
    // Points at the count byte inside the image and copies nothing, so readers find the length at
    // [0] and the phones from [1] on.
    output_phones[static_cast<std::size_t>(k - 1)] = letter_outputs_image + pos;
    // If several outputs are empty, the last one wins.
    if (letter_outputs_image[pos] == 0) null_output = static_cast<int16_t>(k);
    pos += letter_outputs_image[pos] + 1;
  }
  if (LoggerP->Enabled(Logfile::AW, 3)) {
    // The lock is held over the whole table so that other threads' lines do not split it; nothing
    // may return before Unlock.
    LoggerP->Lock();
    LoggerP->SetCategory(Logfile::AW);
    LoggerP->Header("Add word: Letter Output Information -------------");
    LoggerP->Log("Letter Output     Phones\n");
    for (int k = 1; k <= total; ++k) {
      std::string names;
      phone_inventory.translate2External(output_phones[static_cast<std::size_t>(k - 1)], names);
      LoggerP->Log("%5d             %s \n", k, names.c_str());
    }
    LoggerP->Unlock();
  }
  return kOk;
}

// Notes the phones at both edges of each output, then loads the bit table. The vectors are indexed
// by output number, so entry 0 stays unused, and an empty output keeps 0 in both. For the counted
// string 3 12 7 30, first is 12 and last is counted[3], which is 30.
int AWP_Class::LoadBigrams() {
  const int total = letter_output_count + acro_output_count;
  first_phones.assign(static_cast<std::size_t>(total) + 1, 0);
  last_phones.assign(static_cast<std::size_t>(total) + 1, 0);
  for (int k = 1; k <= total; ++k) {
    const uint8_t* counted = output_phones[static_cast<std::size_t>(k - 1)];
    if (counted == nullptr || counted[0] == 0) continue;
    first_phones[static_cast<std::size_t>(k)] = counted[1];
    last_phones[static_cast<std::size_t>(k)] = counted[counted[0]];
  }
  int size = 0;
  // The image is optional for the resolver alone: this loader runs when bigrams_present is set,
  // and then a missing table fails the load.
  bigram_bits = static_cast<const uint8_t*>(LoadImage("Bigrams", 1, size, true));
  if (bigram_bits == nullptr) {
    FailedToResolve("Bigrams");
    return kBigrams;
  }
  // There is one row for each phone number from 0 to phone_count inclusive, hence the + 1. With 60
  // phones and 8 bytes a row, 61 rows need 488 bytes. The product is formed in 64 bits so that it
  // cannot wrap and pass the test.
  if (static_cast<int64_t>(size) < static_cast<int64_t>(phone_count + 1) * bigram_row_bytes) {
    BadData("Bigrams");
    // TraceBigrams takes a null pointer as having no table, so the short image must not stay
    // reachable.
    bigram_bits = nullptr;
    return kBigrams;
  }
  return kOk;
}

int AWP_Class::LoadLetterSequences() {
  int count = 0;
  const void* image = LoadImage("Lseq File", 2, count, false);
  if (image == nullptr) {
    FailedToResolve("Lseq File");
    return kLetterSequences;
  }
  // count is in 16-bit values, so the 256 entries needed below take 512 bytes.
  CopyShorts(image, count, char_to_letter);
  // One value per byte, each a letter sequence or negative.
  bool good = count >= kLseqValues;
  for (int c = 0; good && c < kLseqValues; ++c)
    good = char_to_letter[static_cast<std::size_t>(c)] < map_size;
  if (!good) {
    BadData("Lseq File");
    // Emptied so that the size test in init_lseq refuses spellings instead of using the bad table.
    char_to_letter.clear();
    return kLetterSequences;
  }
  return kOk;
}

// Replaces the separator characters by their letter sequences in place; separators[0] holds how
// many follow. From then on the entries compare with letters, as is_separator does, and no longer
// with characters.
int AWP_Class::ConvertSeparators() {
  for (int i = 1; i <= separators[0]; ++i) {
    // The mask brings a sign-extended character back into the table's range: -28 becomes 228.
    const int c = separators[static_cast<std::size_t>(i)] & 0xff;
    const int16_t letter = char_to_letter[static_cast<std::size_t>(c)];
    if (letter < 0) {
      LogMessage(KDZAE0401W, kReadDelayed, "Invalid separation character '%c' (0x%x).",
                 static_cast<char>(c), c);
      return kBadCharacter;
    }
    separators[static_cast<std::size_t>(i)] = letter;
  }
  return kOk;
}

// Loads the images without looking into them. CheckTree does that later, once the output lists and
// probabilities are there to check against.
int AWP_Class::LoadTrees() {
  int size = 0;
  tree1_image = static_cast<const uint8_t*>(LoadImage("Tree1 Compressed", 1, size, false));
  tree1_size = size;
  if (tree1_image == nullptr) {
    FailedToResolve("Tree1 Compressed");
    return kTrees;
  }
  // The root table opens the image, four bytes per letter, so the roots start at the image's own
  // address.
  tree1_roots = tree1_image;
  if (tree_count != 2) return kOk;
  tree2_image = static_cast<const uint8_t*>(LoadImage("Tree2 Compressed", 1, size, false));
  tree2_size = size;
  if (tree2_image == nullptr) {
    FailedToResolve("Tree2 Compressed");
    return kTrees;
  }
  tree2_roots = tree2_image;
  return kOk;
}

// Splits one run of counted lists into a pointer per letter. With a map_size of 2 and the values 2
// 4 7 1 3, letter 0 gets the outputs 4 and 7 at index 0, and letter 1 gets output 3 at index 0 + 2
// + 1 = 3.
int AWP_Class::LoadLetterOutputList() {
  int count = 0;
  const void* image = LoadImage("Letter Output List", 2, count, false);
  if (image == nullptr) {
    FailedToResolve("Letter Output List");
    return kLetterOutputList;
  }
  CopyShorts(image, count, letter_output_image);
  letter_output_lists.assign(static_cast<std::size_t>(map_size), nullptr);
  const int total = letter_output_count + acro_output_count;
  int32_t p = 0;
  for (int s = 0; s < map_size; ++s) {
    // A run that ends too early fails here before its count is read; n is then 0 and is not used.
    bool good = p < count;
    const int n = good ? letter_output_image[static_cast<std::size_t>(p)] : 0;
    good = good && n >= 0 && p + 1 + n <= count;
    for (int j = 1; good && j <= n; ++j) {
      const int output = letter_output_image[static_cast<std::size_t>(p + j)];
      good = output >= 1 && output <= total;
    }
    if (!good) {
      BadData("Letter Output List");
      return kLetterOutputList;
    }
    // Points into letter_output_image, so that vector must keep its size while the lists are in
    // use.
    letter_output_lists[static_cast<std::size_t>(s)] = letter_output_image.data() + p;
    p += n + 1;
  }
  return kOk;
}

// The table is map_size + 1 offsets followed by two lists of equal length. With a map_size of 3
// and 14 values, the first list starts at 4, each has (14 - 4) / 2 = 5 entries, and the second
// starts at (3 + 14 + 1) / 2 = 9. An odd value left over at the end is ignored.
int AWP_Class::LoadAcronyms() {
  int m = 0;
  const void* image = LoadImage("Acronym File", 2, m, false);
  if (image == nullptr) {
    FailedToResolve("Acronym File");
    return kAcronyms;
  }
  CopyShorts(image, m, acronym_image);
  bool good = m >= map_size + 1;
  const int l = good ? (m - map_size - 1) / 2 : 0;
  if (good) {
    acronym_offsets = acronym_image.data();
    acronym_list1 = acronym_image.data() + map_size + 1;
    acronym_list2 = acronym_image.data() + (map_size + m + 1) / 2;
    acronym_list_length = l;
  }
  // Each letter's outputs start inside the lists and end with 0 there.
  const int total = letter_output_count + acro_output_count;
  for (int s = 0; good && s < map_size; ++s) {
    int i = acronym_offsets[s];
    good = i >= 0 && i < l;
    // A letter's outputs run until a 0. Asking for i + 1 < l at each entry keeps the next read
    // inside the list, so a run without its 0 fails instead of running past the end. An offset
    // that points at a 0 is a letter without outputs.
    for (; good && acronym_list2[i] != 0; ++i) {
      good = acronym_list2[i] >= 1 && acronym_list2[i] <= total && i + 1 < l;
    }
  }
  if (!good) {
    BadData("Acronym File");
    // All three pointers and the length are dropped together, so none is left pointing into the
    // refused table.
    acronym_offsets = acronym_list1 = acronym_list2 = nullptr;
    acronym_list_length = 0;
    return kAcronyms;
  }
  return kOk;
}

// Takes the sizes in bytes and leaves the contents alone; CheckTree measures each leaf's values
// against them.
int AWP_Class::LoadProbabilities() {
  int size = 0;
  prob1_image = static_cast<const uint8_t*>(LoadImage("Prob1 Compressed", 1, size, false));
  prob1_size = size;
  if (prob1_image == nullptr) {
    FailedToResolve("Prob1 Compressed");
    return kProbabilities;
  }
  if (tree_count != 2) return kOk;
  prob2_image = static_cast<const uint8_t*>(LoadImage("Prob2 Compressed", 1, size, false));
  prob2_size = size;
  if (prob2_image == nullptr) {
    FailedToResolve("Prob2 Compressed");
    return kProbabilities;
  }
  return kOk;
}

// Every node reachable from a root lies inside the image with its whole
// question set, asks a question its format assigns, and leads nowhere in a
// cycle; every leaf's distribution (one value per output of the letter's
// list) lies inside the probability image. Node offsets lie behind the
// root table, leaves are 0 or negative, so both tree walks agree.
int AWP_Class::CheckTree(const uint8_t* image, int32_t size, const uint8_t* probs,
                         int32_t prob_size, int which) {
  const char* tree_tag = which == 1 ? "Tree1 Compressed" : "Tree2 Compressed";
  const char* prob_tag = which == 1 ? "Prob1 Compressed" : "Prob2 Compressed";
  // Sizes are held in 64 bits from here on, so adding to an offset near the 32-bit limit cannot
  // wrap.
  const int64_t root_bytes = 4 * static_cast<int64_t>(map_size);
  if (size < root_bytes) {
    BadData(tree_tag);
    return kTrees;
  }
  const int value_max = std::max<int>(map_size, 255);
  // The question set is one bit per value from 0 to value_max, rounded up to whole bytes. A
  // map_size up to 255 gives 9 + 31 + 1 = 41 bytes a node; 300 gives 9 + 37 + 1 = 47.
  const int64_t node_bytes = kNodeHead + value_max / 8 + 1;
  // Format 0 numbers its questions 1 to 15, the others 0 to 14.
  const int first_question = tree_format == 0 ? 1 : 0;
  const int last_question = tree_format == 0 ? kQuestions - 1 : kQuestions - 2;

  struct Node {
    int32_t offset;
    int32_t child[2];
    int state;  // 0 new, 1 on the walk, 2 done
    int need;   // most outputs of a letter whose root reaches it
  };
  std::vector<Node> nodes;
  // Maps an offset to its place in nodes, so a subtree shared by several parents or letters is
  // walked once.
  std::unordered_map<int32_t, int> index;
  // 0 leaf, 1 node, -1 neither.
  auto kind = [&](int32_t offset) {
    if (offset <= 0) return 0;
    return offset >= root_bytes && offset + node_bytes <= size ? 1 : -1;
  };
  auto node_of = [&](int32_t offset) -> int {
    auto [it, added] = index.try_emplace(offset, static_cast<int>(nodes.size()));
    if (added) {
      const uint8_t* p = image + offset;
      nodes.push_back({offset, {LoadLe32(p), LoadLe32(p + 4)}, 0, 0});
    }
    return it->second;
  };
  // A leaf's offset, negated, is the byte position of its values, two bytes each: leaf -100 with 6
  // outputs needs 112 bytes. Widening before the negation keeps the lowest 32-bit value from
  // overflowing.
  auto leaf_fits = [&](int32_t offset, int outputs) {
    return -static_cast<int64_t>(offset) + 2 * static_cast<int64_t>(outputs) <= prob_size &&
           probs != nullptr;
  };
  auto outputs_of = [&](int s) {
    const int16_t* list = letter_output_lists[static_cast<std::size_t>(s)];
    return list != nullptr ? static_cast<int>(list[0]) : 0;
  };

  // Depth-first from every root; order collects the nodes as they finish.
  std::vector<int> order;
  // An explicit stack in place of recursion, so a very deep tree in the data cannot exhaust the
  // call stack.
  std::vector<std::pair<int, int>> walk;  // node, next child
  for (int s = 0; s < map_size; ++s) {
    const int32_t root = LoadLe32(image + 4 * static_cast<int64_t>(s));
    const int k = kind(root);
    if (k < 0) {
      BadData(tree_tag);
      return kTrees;
    }
    // A letter without questions: its root is already the leaf, so it is measured at once with
    // this letter's own output count.
    if (k == 0) {
      if (!leaf_fits(root, outputs_of(s))) {
        BadData(prob_tag);
        return kProbabilities;
      }
      continue;
    }
    const int start = node_of(root);
    // Raised even if an earlier letter has already finished this node; the pass over order below
    // carries the larger count down.
    nodes[static_cast<std::size_t>(start)].need =
        std::max(nodes[static_cast<std::size_t>(start)].need, outputs_of(s));
    if (nodes[static_cast<std::size_t>(start)].state == 2) continue;
    walk.push_back({start, 0});
    nodes[static_cast<std::size_t>(start)].state = 1;
    while (!walk.empty()) {
      auto& [n, next] = walk.back();
      Node& node = nodes[static_cast<std::size_t>(n)];
      // next is 0 just once for each node, so its question is tested a single time.
      if (next == 0) {
        const int q = image[node.offset + 8];
        if (q < first_question || q > last_question) {
          BadData(tree_tag);
          return kTrees;
        }
      }
      if (next == 2) {
        node.state = 2;
        order.push_back(n);
        walk.pop_back();
        continue;
      }
      const int32_t child = node.child[next++];
      const int ck = kind(child);
      if (ck < 0) {
        BadData(tree_tag);
        return kTrees;
      }
      // Leaves wait for the second pass, because how many values they need is not known until all
      // roots have been seen.
      if (ck == 0) continue;
      const int c = node_of(child);  // may move nodes: no references across this
      Node& target = nodes[static_cast<std::size_t>(c)];
      if (target.state == 1) {
        BadData(tree_tag);  // a cycle would walk forever
        return kTrees;
      }
      // A child in state 2 was finished through another parent and is not walked again.
      if (target.state == 0) {
        target.state = 1;
        walk.push_back({c, 0});
      }
    }
  }
  // Parents before children: the largest output count reaching each node.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    // Reversed finishing order puts a parent before its children, so need is final when it is
    // passed on. If letters with 3 and 8 outputs share a node, its leaves must hold 8 values, 16
    // bytes.
    const Node node = nodes[static_cast<std::size_t>(*it)];
    for (const int32_t child : node.child) {
      if (kind(child) == 0) {
        if (!leaf_fits(child, node.need)) {
          BadData(prob_tag);
          return kProbabilities;
        }
        continue;
      }
      Node& target = nodes[static_cast<std::size_t>(index[child])];
      target.need = std::max(target.need, node.need);
    }
  }
  return kOk;
}

void AWP_Class::TraceBigrams() const {
  if (!LoggerP->Enabled(Logfile::AW, 3) || bigram_bits == nullptr) return;
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::AW);
  LoggerP->Header("Add word: Bigrams Information -------------------");
  for (int j = 0; j <= phone_count; ++j) {
    std::string row;
    char hex[4];
    for (int b = 0; b < bigram_row_bytes; ++b) {
      std::snprintf(hex, sizeof hex, "%02X",
                    bigram_bits[static_cast<std::size_t>(j) * bigram_row_bytes + b]);
      row += hex;
    }
    LoggerP->Log("     %d: %s\n", j, row.c_str());
  }
  LoggerP->Header("Add word: First and Last Phones Information -------------");
  LoggerP->Log("     Letter Output  First Phone  Last Phone\n");
  for (int k = 1; k < static_cast<int>(first_phones.size()); ++k)
    LoggerP->Log("%12d%14d%13d\n", k, first_phones[static_cast<std::size_t>(k)],
                 last_phones[static_cast<std::size_t>(k)]);
  LoggerP->Unlock();
}

// Returns no result, so a log that cannot be opened does not fail the load.
void AWP_Class::OpenAutoaddLog() {
  if (autoadd_log != nullptr) return;
  if (!LoggerP->Enabled(Logfile::AW, 1) && !LoggerP->Enabled(Logfile::ENG, 1)) return;
  const char* run = sysvget(SPCH_RUN);
  // Without a run directory there is no place for it.
  if (run == nullptr || *run == '\0') return;
  const std::string path = std::string(run) + "/autoadd.log";
  // Begun anew each run; a link there leading out of the run directory is
  // never written through.
  autoadd_log = OpenStoredWriteStream(path.c_str());
}

// Takes a letter, not a character, so it gives sense only after ConvertSeparators has run.
bool AWP_Class::is_separator(int16_t letter) const {
  for (int i = 1; i <= separators[0]; ++i)
    if (separators[static_cast<std::size_t>(i)] == letter) return true;
  return false;
}

// Turns the spelling into letters[0] to letters[letter_count - 1]. cleaned is optional and is
// written only where an invalid character is replaced, so the caller must have put the spelling
// there already.
int AWP_Class::init_lseq(const char* spelling, char* cleaned) {
  if (mode_ != kPhonetic) return kOk;
  if (spelling == nullptr || char_to_letter.size() < static_cast<std::size_t>(kLseqValues))
    return kBadCharacter;
  const std::size_t length = std::strlen(spelling);
  // The buffer grows but does not shrink; letter_count, not the vector's size, tells how much of
  // it is valid.
  if (letters.size() < length + 1) {
    try {
      letters.resize(length + 1);
    } catch (const std::bad_alloc&) {
      return kLettersAlloc;
    }
  }
  // Starting at 1 lets the test after the loop compare with length + 1: two separators give 1 + 2
  // = 3 and are refused, and so is an empty spelling with 1 against 0 + 1. Without cleaned the
  // test is off.
  std::size_t counter = cleaned != nullptr ? 1 : 0;
  letter_count = 0;
  for (std::size_t i = 0; spelling[i] != '\0' && spelling[i] != '\n'; ++i) {
    // Without the unsigned cast, a byte above 127 could become a negative index.
    const int c = static_cast<unsigned char>(spelling[i]);
    int16_t letter = char_to_letter[static_cast<std::size_t>(c)];
    if (letter < 0) {
      LogMessage(KDZAE0400W, kInitLseq, "Invalid character '%c' (0x%x) in sounds-like spelling.",
                 static_cast<char>(c), c);
      if (separators[0] == 0) return kBadCharacter;
      KEL_TRACE(Logfile::AW, 1, "Replacing invalid char with separator char and continuing...\n");
      // The first separator stands in for the bad character and counts as one below, so a spelling
      // of nothing but invalid characters is refused too.
      letter = separators[1];
      if (cleaned != nullptr) cleaned[i] = separator_char;
    }
    if (cleaned != nullptr && is_separator(letter)) ++counter;
    letters[static_cast<std::size_t>(letter_count++)] = letter;
  }
  if (cleaned != nullptr && counter == length + 1) {
    LogMessage(KDZAE0402W, kInitLseq, "String '%s' is composed of all separator characters.",
               AsText(spelling));
    return kBadCharacter;
  }
  KEL_TRACE(Logfile::AW, 2, "    Creating baseform for '%s' (len=%d)\n", spelling, letter_count);
  return kOk;
}

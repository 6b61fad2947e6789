/*
 * Copies the model's binary images into the translator and checks them against each other before
 * they are used. LoadPhones fixes the phone count; LoadTrees reads the questions and nodes, whose
 * first record is a header with the context bounds, question count and tree count. LoadRoots and
 * LoadPhoneArcs then tie arcs to trees and phones, and CheckArcRanges and LoadMaps finish the
 * checks. These steps share num_phones_, header_, nodes_ and roots_, so they depend on their
 * order. A bad image is logged or traced and ends the load with kBadData.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "vocab/bsf_trans.h"
#include "vocab/bsf_trans_image.h"

namespace {

constexpr char kRoutine[] = "BsfTrans::Initialize";
constexpr char kError[] = "BsfTrans::Initialize: Error!";

using bsf_trans_image::Load;

void FailedToLoad(const char* tag) { KEL_TRACE(Logfile::ENG, 1, "    Failed to load %s\n", tag); }

void BadData(const std::string& path) {
  LogMessage(KDZAE0009W, kRoutine, "Bad data in file '%s'.", AsFileName(path.c_str()));
}

}  // namespace

int BsfTrans::LoadPhones(Resolve& resolver) {
  resolver.SetStanza("Files");
  std::string path;
  if (bsf_trans_image::CopyImage(resolver, "Phone-Spellings", 1, phone_names_, path, false) !=
      Load::kOk) {
    FailedToLoad("Phone-Spellings");
    return kBadData;
  }
  std::vector<uint8_t> map;
  std::string map_path;
  if (bsf_trans_image::CopyImage(resolver, "Phone-SpellMap", 1, map, map_path, true) != Load::kOk) {
    FailedToLoad("Phone-SpellMap");
    return kBadData;
  }
  // The word list borrows an aligned 32-bit map: it stays in phone_map_.
  phone_map_.assign((map.size() + 3) / 4, 0);
  // The word count is rounded up, so a 5-byte map takes two words with the last three bytes zero.
  // Word_List still gets the true byte length.
  if (!map.empty()) std::memcpy(phone_map_.data(), map.data(), map.size());
  const int words = Word_List::Initialize(
      static_cast<int>(phone_names_.size()), phone_names_.data(), kWlSorted, 0, nullptr,
      static_cast<int>(map.size()), map.empty() ? nullptr : phone_map_.data(), nullptr);
  // Requiring at least one phone also keeps the later divisions by num_phones_ from dividing by
  // zero.
  if (words < 1) {
    LogMessage(KDZAE0022W, kRoutine, "Invalid number of phones in file '%s'.",
               AsFileName(path.c_str()));
    return kBadData;
  }
  num_phones_ = words;
  return kOk;
}

// Loads the alloarc labels, the question table and the nodes, in that order, because CheckNodes
// tests the nodes against the sizes of the other two. The "Files" stanza selected here stays in
// force for LoadRoots, LoadPhoneArcs and LoadMaps, which do not select one.
int BsfTrans::LoadTrees(Resolve& resolver) {
  resolver.SetStanza("Files");
  if (bsf_trans_image::CopyImage(resolver, "Alloarc->Arc", 2, alloarc_to_arc_, alloarc_path_,
                                 false) != Load::kOk) {
    FailedToLoad("Alloarc->Arc");
    return kBadData;
  }
  std::string questions_path;
  if (bsf_trans_image::CopyImage(resolver, "Questions", 1, questions_, questions_path, false) !=
      Load::kOk) {
    FailedToLoad("Questions");
    return kBadData;
  }
  const int length = static_cast<int>(questions_.size());
  // The table has one byte per question and phone. With 40 phones, 4810 bytes fail here; 4840
  // bytes pass but fail the product test below if the header says 120 questions, since 40 * 120 is
  // 4800.
  if (length % num_phones_ != 0) {
    LogMessage(KDZAE0026W, kRoutine,
               "Questions file '%s' length %d is not a multiple of the number of phones %d.",
               AsFileName(questions_path.c_str()), length, num_phones_);
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d %s %d %s.\n", kError, "Questions file length",
              length, "is not a multiple of", num_phones_, "(num phones)");
    return kBadData;
  }
  if (bsf_trans_image::CopyImage(resolver, "Decision-Tree", static_cast<int>(sizeof(Node)), nodes_,
                                 tree_path_, false) != Load::kOk) {
    FailedToLoad("Decision-Tree");
    return kBadData;
  }
  // Record 0 is read as the header, so an empty image must be refused first.
  if (nodes_.empty()) {
    BadData(tree_path_);
    return kBadData;
  }
  const Node& header = nodes_[0];
  header_[0] = header.no;
  header_[1] = header.yes;
  header_[2] = header.question;
  header_[3] = header.position;
  // The product is taken in 64 bits, as a large question count from the file could overflow an
  // int.
  if (int64_t{num_phones_} * header_[2] != length) {
    LogMessage(KDZAE0027W, kRoutine,
               "Questions file '%s' length %d is not a product of the number of phones %d and the "
               "number of "
               "questions %d.",
               AsFileName(questions_path.c_str()), length, num_phones_, header_[2]);
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d %s %d %s %d %s.\n", kError, "Questions file length",
              length, "is not product of", num_phones_, "(#phones) &", header_[2], "(#questions)");
    return kBadData;
  }
  num_questions_ = header_[2];
  return CheckNodes();
}

// Inner nodes ask within the header's context bounds, so a walk reads only
// what ContextBounds promises its caller; children never lead back to a
// node on the way, so every walk ends within the node count.
int BsfTrans::CheckNodes() {
  const int32_t count = static_cast<int32_t>(nodes_.size());
  const int32_t labels = static_cast<int32_t>(alloarc_to_arc_.size());
  for (int32_t i = 1; i < count; ++i) {
    const Node& n = nodes_[i];
    // A leaf is known by no == 0, which works because node 0 is the header and cannot be a child.
    // Its position is an alloarc number and must index alloarc_to_arc_.
    if (n.no == 0) {
      if (n.position < 0 || n.position >= labels) {
        KEL_TRACE(Logfile::ENG, 1, "BsfTrans::Initialize - Invalid Nodes[%d] (%d) limits (%d)\n", i,
                  n.position, labels);
        BadData(tree_path_);
        return kBadData;
      }
      continue;
    }
    // Both children must lie in 1 .. count - 1. The cycle check below indexes nodes_ and state
    // with them unchecked, so this loop has to finish first.
    if (n.no < 1 || n.no >= count || n.yes < 1 || n.yes >= count || n.question < 0 ||
        n.question >= num_questions_ || n.position < header_[0] || n.position > header_[1]) {
      KEL_TRACE(Logfile::ENG, 1,
                "BsfTrans::Initialize - Invalid Nodes[%d] (%d %d %d) limits (%d %d %d)\n", i, n.no,
                n.yes, n.question, count, count, num_questions_);
      BadData(tree_path_);
      return kBadData;
    }
  }
  // Cycle check: depth-first over the inner nodes, 1 = on the path, 2 = done.
  std::vector<uint8_t> state(static_cast<std::size_t>(count), 0);
  // Each entry holds a node and how many of its children were taken: 0 means the no child is next,
  // 1 the yes child, 2 that both are done. An explicit stack keeps a very deep tree from
  // exhausting the call stack.
  std::vector<std::pair<int32_t, int>> stack;
  for (int32_t start = 1; start < count; ++start) {
    if (state[start] != 0) continue;
    stack.push_back({start, 0});
    state[start] = 1;
    while (!stack.empty()) {
      auto& [node, next] = stack.back();
      const Node& n = nodes_[node];
      if (n.no == 0 || next == 2) {
        state[node] = 2;
        stack.pop_back();
        continue;
      }
      const int32_t child = next == 0 ? n.no : n.yes;
      // The count must go up before the push_back below, which may move the stack and invalidate
      // the references node and next.
      ++next;
      // A child still on the path closes a loop: if node 1 leads to 2 and 2 back to 1, state[1] is
      // 1 here. A child in state 2 is accepted, so two nodes may share a subtree.
      if (state[child] == 1) {
        KEL_TRACE(Logfile::ENG, 1,
                  "BsfTrans::Initialize - Invalid Nodes[%d] (%d %d %d) limits (%d %d %d)\n", node,
                  n.no, n.yes, n.question, count, count, num_questions_);
        BadData(tree_path_);
        return kBadData;
      }
      if (state[child] == 0) {
        state[child] = 1;
        stack.push_back({child, 0});
      }
    }
  }
  return kOk;
}

int BsfTrans::LoadRoots(Resolve& resolver) {
  std::string path;
  if (bsf_trans_image::CopyImage(resolver, "Tree-Roots", 4, roots_, path, false) != Load::kOk) {
    FailedToLoad("Tree-Roots");
    return kBadData;
  }
  const int trees = static_cast<int>(roots_.size());
  // There is one root per arc, so the header's tree count must equal the number of arcs.
  if (trees != header_[3]) {
    LogMessage(KDZAE0028W, kRoutine,
               "Number of trees %d in %s does not match number in header %d from %s.", trees,
               AsFileName(path.c_str()), header_[3], AsFileName(tree_path_.c_str()));
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d %s %d.\n", kError,
              "Number of trees doesn't match, nTrees=", trees, "HdrP->nTrees=", header_[3]);
    LoggerP->Flush();
    return kBadData;
  }
  const int32_t count = static_cast<int32_t>(nodes_.size());
  for (int32_t root : roots_) {
    // Root 0 passes, as it marks an arc without a tree; any other value must be the index of a
    // real node.
    if (root < 0 || root >= count) {
      LogMessage(KDZAE0029W, kRoutine, "A tree from '%s' exceeds the number of arcs %d.",
                 AsFileName(path.c_str()), count);
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s.\n", kError, "Exceeded number of arcs");
      return kBadData;
    }
  }
  return kOk;
}

// Up to three groups per phone: a -1 alone, or a run of one arc number.
int BsfTrans::LoadPhoneArcs(Resolve& resolver) {
  if (bsf_trans_image::CopyImage(resolver, "Phone->Arcs", 2, phone_arcs_, phone_arcs_path_,
                                 false) != Load::kOk) {
    FailedToLoad("Phone->Arcs");
    return kBadData;
  }
  const int32_t arcs = static_cast<int32_t>(roots_.size());
  const int32_t end = static_cast<int32_t>(phone_arcs_.size());
  arc_to_phone_.assign(static_cast<std::size_t>(arcs), 0);
  // The extra last offset lets phone p's entries be read as phone_index_[p] up to phone_index_[p +
  // 1], even for the last phone.
  phone_index_.assign(static_cast<std::size_t>(num_phones_) + 1, end);
  int32_t cur = 0;
  int32_t phone = 0;
  max_alloarcs_per_phone_ = 0;
  for (; phone < num_phones_ && cur < end; ++phone) {
    phone_index_[phone] = cur;
    // With two phones and entries 4 4 5 -1 6 7 8, phone 0 takes the groups 4 4, 5 and -1, and
    // phone 1 takes 6, 7 and 8. The offsets become 0, 4, 7 and the largest entry count is 4.
    for (int group = 0; group < 3 && cur < end; ++group) {
      const int16_t a = phone_arcs_[cur++];
      if (a < 0) continue;
      while (cur < end && phone_arcs_[cur] == a) ++cur;
      // CheckArcRanges has not run yet, so a too large arc number must be skipped here to avoid
      // writing past the vector. If several phones name the same arc, the last one is kept.
      if (a < arcs) arc_to_phone_[a] = static_cast<int16_t>(phone);
    }
    // Entries are counted rather than groups, so repeats and -1 entries add to the maximum.
    const int32_t entries = cur - phone_index_[phone];
    if (entries > max_alloarcs_per_phone_) max_alloarcs_per_phone_ = entries;
  }
  phone_index_[num_phones_] = cur;
  // The image must fit exactly: neither phones without entries at the end nor entries left over
  // are accepted.
  if (phone != num_phones_ || cur != end) {
    BadData(phone_arcs_path_);
    return kBadData;
  }
  return kOk;
}

int BsfTrans::CheckArcRanges() {
  const int32_t arcs = static_cast<int32_t>(roots_.size());
  for (int16_t a : alloarc_to_arc_) {
    if (a < 0 || a >= arcs) {
      LogMessage(KDZAE0030W, kRoutine, "Out-of-range arc number in '%s'.",
                 AsFileName(alloarc_path_.c_str()));
      return kBadData;
    }
  }
  for (int16_t a : phone_arcs_) {
    // Unlike the alloarc table, this one may hold -1, the mark of an empty group.
    if (a < -1 || a >= arcs) {
      LogMessage(KDZAE0030W, kRoutine, "Out-of-range arc number in '%s'.",
                 AsFileName(phone_arcs_path_.c_str()));
      return kBadData;
    }
  }
  return kOk;
}

int BsfTrans::LoadMaps(Resolve& resolver) {
  std::string path;
  const Load loaded =
      bsf_trans_image::CopyImage(resolver, "Phonology-Maps", 2, map_block_, path, true);
  if (loaded == Load::kMissing) return kOk;
  if (loaded != Load::kOk) {
    FailedToLoad("Phonology-Maps");
    return kBadData;
  }
  const std::size_t p = static_cast<std::size_t>(num_phones_);
  const std::size_t maps = map_block_.size() / p;
  // Each map has one entry per phone: with 40 phones, 120 entries make three maps and 160 make
  // four. An empty image gives zero maps and is refused, while a missing one is fine.
  if (map_block_.size() % p != 0 || (maps != 3 && maps != 4)) {
    BadData(path);
    return kBadData;
  }
  // The maps are slices of map_block_, so that vector must keep its storage for as long as maps_
  // is used.
  for (std::size_t k = 0; k < maps; ++k) maps_[k] = map_block_.data() + k * p;
  return kOk;
}

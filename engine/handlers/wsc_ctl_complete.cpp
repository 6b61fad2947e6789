/*
 * Completes a prefix to a list of spellings for the client. Auto_Complete first takes the active
 * words of the "text" vocabularies, sorted and without repeats, and then lets the session's
 * spelling tree fill the places left up to the requested depth. Vocabulary words therefore come
 * before tree words, whatever their length. All requests share one process-wide list that is
 * created on first use and cleared before each filling, so its strings hold only until the next
 * request fills it.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "foundation/log_report.h"
#include "foundation/str_list.h"
#include "handlers/handler_frame.h"
#include "handlers/wsc_ctl.h"
#include "handlers/wsc_ctl_back_end.h"
#include "handlers/wsc_ctl_internal.h"
#include "protocol/field_readers.h"
#include "protocol/return_codes.h"
#include "protocol/word_msgs.h"
#include "server/server_records.h"

namespace {

constexpr char kCtlCompletionsName[] = "Completions";
// Room the list is made with: strings and their average length.
constexpr int kCtlCompletionsStrings = 50;
constexpr int kCtlCompletionsAverage = 80;
// The reply counts in 16 bits.
constexpr int kCtlMostCompletions = INT16_MAX;

// One list for the process, refilled by every request.
std::unique_ptr<StrLst> g_ctl_completions;

// The list is stored only once Initialize has succeeded, so a failed attempt leaves nothing behind
// and the next request tries again.
StrLst* CtlCompletions() {
  if (g_ctl_completions) return g_ctl_completions.get();
  std::unique_ptr<StrLst> list(new (std::nothrow) StrLst());
  if (!list || list->Initialize(kCtlCompletionsStrings, kCtlCompletionsAverage) != 0)
    return nullptr;
  g_ctl_completions = std::move(list);
  return g_ctl_completions.get();
}

void CtlNoStorage(const char* routine) {
  LogMessage(KDZAE0001W, routine, "Failed to allocate storage for '%s'.", kCtlCompletionsName);
}

// Shorter spellings first, equal lengths in byte order.
bool CtlCompletionBefore(const char* a, const char* b) {
  // For example "ten" comes before "tent", and "tea" before "ten". Identical spellings end up next
  // to each other, which the duplicate check in Auto_Complete depends on.
  const std::size_t la = std::strlen(a);
  const std::size_t lb = std::strlen(b);
  if (la != lb) return la < lb;
  return std::memcmp(a, b, la) < 0;
}

}  // namespace

int Auto_Complete(_SPCH_MSG* msg) {
  static constexpr const char* kName = "Auto_Complete";
  RequestFrame frame(msg, kName);
  uint32_t flags = 0;
  const char* prefix_field = nullptr;
  int depth = 0;
  frame.Read(TqGetFlags(msg, &flags));
  frame.Read(TqGetSpelling(msg, &prefix_field));
  frame.Read(TqGetMaxDepth(msg, &depth));
  const char* prefix = TextOrEmpty(prefix_field);
  int rc = frame.ReadResult();
  if (rc == 0) rc = frame.Client({kStateRecognition});
  if (rc != 0)
    return spch_auto_complete_reply(wsi_current.reply_handle, ctl::Rc(rc), flags, prefix, 0,
                                    nullptr, frame.synch());
  frame.ReservedFlags(flags);

  StrLst* list = CtlCompletions();
  if (list == nullptr) {
    CtlNoStorage(kName);
    return spch_auto_complete_reply(wsi_current.reply_handle, TQ_RC_SERVER_MALLOC_ERROR, flags,
                                    prefix, 0, nullptr, frame.synch());
  }
  CtlBackEnd& back = Ctl_Back_End();
  // When a single completion is wanted and the prefix is itself a known word, the prefix is the
  // answer. If it is not known, the search below runs with a limit of one.
  if (depth == 1 && (back.Text_Word(prefix) || back.Tree_Match(prefix))) {
    const char* only[] = {prefix};
    return spch_auto_complete_reply(wsi_current.reply_handle, 0, flags, prefix, 1, only,
                                    frame.synch());
  }

  // A depth of 0 or less makes the loop stop at once and skips the tree, so the reply has an empty
  // list.
  const int most = std::min(depth, kCtlMostCompletions);
  std::vector<const char*> found;
  back.Text_Completions(prefix, &found);
  std::sort(found.begin(), found.end(), CtlCompletionBefore);
  list->Clear();
  rc = 0;
  const char* previous = nullptr;
  for (const char* spelling : found) {
    if (list->Size() >= most) break;
    // Comparing with the last spelling taken is enough, since sorting has put equal ones side by
    // side.
    if (previous != nullptr && std::strcmp(previous, spelling) == 0) continue;
    previous = spelling;
    // A failed add ends the loop, but the strings already in the list still go out along with the
    // error code.
    if (list->Add(spelling) != 0) {
      CtlNoStorage(kName);
      rc = TQ_RC_SERVER_MALLOC_ERROR;
      break;
    }
  }
  if (list->Size() < most) {
    // The tree is told what the list holds in copies: adding may move the
    // list's own strings.
    std::vector<std::string> held;
    for (int i = 0; i < list->Size(); ++i) held.emplace_back(list->Member(i));
    std::vector<const char*> known;
    for (const std::string& h : held) known.push_back(h.c_str());
    // The limit counts the known spellings too: with a depth of 5 and three vocabulary words, the
    // tree may add two.
    back.Tree_Complete(prefix, most, known, list);
  }
  return spch_auto_complete_reply(wsi_current.reply_handle, ctl::Rc(rc), flags, prefix,
                                  static_cast<int16_t>(list->Size()), list->List(), frame.synch());
}

/*
 * Writes a tag for a delivered firm word and, while the baseform-sequence file is open, the word's
 * arcs as a record in that file. The tag is defined first; the record is then rendered with the
 * preceding words as context, written and flushed, and only then is its place added to the tag.
 * Tag number, context and file offset live in dc_wordtags and carry over from word to word, so
 * words must arrive in delivery order and the counts be reset between utterances.
 */
#include "decoder/dc_wordtag.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "decoder/dc_search.h"
#include "decoder/deco_parms.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/tokenizer.h"
#include "match/baseform_view.h"
#include "server/search_records.h"
#include "server/session.h"
#include "server/tag_map.h"
#include "vocab/bsf_cloud.h"
#include "vocab/bsf_trans.h"

WordTagState dc_wordtags;

namespace {

constexpr char kSaveTimesRoutine[] = "dc_send::save_word_times";
constexpr int kWordTagFineTrace = 3;

// Boundary of a stack as the tag's three numbers.
struct BoundaryFrames {
  int lb;
  int mlb;
  int last;
};
// The last frame is inclusive: lb 100 with count 5 gives 104.
BoundaryFrames FramesOf(const stack* k) { return {k->bndy.lb, k->bndy.mlb, k->bndy.lb + k->bndy.count - 1}; }

// Quoted form of text for a tag value (quote '), in scratch.
const char* TagQuoted(const char* text, std::vector<char>& scratch) {
  // Leaves room for two bytes per character and three more, so a text of 4 characters gets 11. The
  // result lives in scratch and lasts until scratch is next changed.
  scratch.resize(2 * std::strlen(text) + 3);
  return strquote(text, scratch.data(), '\'');
}

// The null pointer makes later calls of save_word_times stop after the tag instead of writing to a
// closed file.
void CloseBsfFile() {
  std::fclose(dc_files.bsfsq_file);
  dc_files.bsfsq_file = nullptr;
}

// Writes the values little-endian; false on a write failure.
bool WriteUnits(std::FILE* f, const int16_t* values, int n) {
  // Splitting the values into bytes fixes the order on any host: 0x0102 is written as 02 01.
  std::vector<uint8_t> bytes(2 * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const auto v = static_cast<uint16_t>(values[i]);
    bytes[2 * static_cast<std::size_t>(i)] = static_cast<uint8_t>(v & 0xff);
    bytes[2 * static_cast<std::size_t>(i) + 1] = static_cast<uint8_t>(v >> 8);
  }
  return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}

// Room for the most arcs the cloud renders for one word: every phone of
// its work area at the model's most arcs per phone.
void SizeArcs(const BsfCloud* cloud) {
  const PhoneTranslatorView* translator = cloud->getBsfTrans();
  const int per_phone = translator != nullptr ? std::max(1, translator->MaxAlloarcsPerPhone()) : 1;
  const std::size_t room =
      std::max<std::size_t>(WordTagState::kArcs, static_cast<std::size_t>(BsfCloud::kWorkArea + 1) * per_phone);
  // The buffer grows and does not shrink; its old contents need not survive, as each word is
  // rendered afresh.
  if (dc_wordtags.alloarcs.size() < room) dc_wordtags.alloarcs.assign(room, 0);
}

// Takes the error as an argument because the logging done before the trace could change errno.
void ReportWriteFailure(int error) {
  Session* session = sessionState();
  const char* name = session != nullptr ? session->Recognition("bsf", deco_parms.utterance) : nullptr;
  LogMessage(KDZAE0019W, kSaveTimesRoutine, "Failed to write file '%s'.", AsFileName(name));
  KEL_TRACE(Logfile::ENG, 1, "save_word_times: Error! %s\n", std::strerror(error));
  CloseBsfFile();
}

// Feeds the words before the newest context entry to the cloud, newest
// first, until it has what it needs.
void FeedContext(BsfCloud* cloud) {
  WordTagState& st = dc_wordtags;
  int state = -1;
  // Entry context_index - 1 is the word being rendered, so the walk starts one before it. The
  // state from each call goes into the next, and a state of 0 or more ends the walk. For the first
  // stored word the loop does not run.
  for (int k = st.context_index - 2; k >= 0; --k) {
    state = cloud->Set_Context(state, st.context[k]);
    if (state >= 0) break;
  }
}

}  // namespace

void ResetWordTags() {
  dc_wordtags.tag = 0;
  dc_wordtags.context_index = 0;
}

void save_word_times(sel* w, const char* spelling, const char* vocabulary, short score) {
  WordTagState& st = dc_wordtags;
  const stack* before = w->from != nullptr ? w->from->stk : nullptr;
  const stack* own = w->stk;
  if (before == nullptr || own == nullptr) {
    if (before == nullptr) LogMessage(KDZAE0404W, kSaveTimesRoutine, "Missing start boundary.");
    if (own == nullptr) LogMessage(KDZAE0405W, kSaveTimesRoutine, "Missing end boundary.");
    if (LoggerP->Enabled(Logfile::SRCH, 1)) {
      dc_print(w, "BAD");
      if (LoggerP->Enabled(Logfile::SRCH, kWordTagFineTrace)) dc_print(static_cast<stack*>(nullptr));
    }
    return;
  }
  if (spelling == nullptr) spelling = "";
  if (vocabulary == nullptr) vocabulary = "";

  // Counted only after the boundary checks, so a word that is refused uses up no tag number.
  ++st.tag;
  std::vector<char> scratch;
  const BoundaryFrames b = FramesOf(before);
  const BoundaryFrames e = FramesOf(own);
  Tag_Setter.Define_Tag(st.tag, TagQuoted(spelling, scratch), vocabulary, w->from->time, w->time, b.lb,
                        b.mlb, b.last, w->start, e.lb, e.mlb, e.last, score);

  Session* session = sessionState();
  BsfCloud* cloud = session != nullptr ? session->getBaseformCloud() : nullptr;
  if (w->bsf != -1 && cloud != nullptr) {
    const char* like = cloud->SoundsLike(w->bsf);
    if (like != nullptr && *like != '\0' && std::strcmp(like, spelling) != 0)
      Tag_Setter.Set_SoundsLike(st.tag, TagQuoted(like, scratch));
  }

  std::FILE* f = dc_files.bsfsq_file;
  if (f == nullptr) return;
  // While no baseform is stored FeedContext has nothing to pass on, so the cloud's context is set
  // here.
  if (st.context_index == 0 && cloud != nullptr) cloud->Set_Context(0, 0);

  int n = 0;
  if (w->bsf != -1) {
    // When all 150 entries are used, the newest two move to the front and the new word becomes the
    // third. Later words therefore still find recent context.
    if (st.context_index > WordTagState::kContext - 1) {
      st.context[0] = st.context[st.context_index - 2];
      st.context[1] = st.context[st.context_index - 1];
      st.context_index = 2;
    }
    st.context[st.context_index++] = w->bsf;
    // Stays -1 without a cloud, so that case is reported below like a failed rendering.
    n = -1;
    if (cloud != nullptr) {
      FeedContext(cloud);
      SizeArcs(cloud);
      n = cloud->Copy_Baseform(w->bsf, st.alloarcs.data(), BaseformView::kAlloarcs, 0);
    }
    if (n < 1) {
      LogMessage(KDZAE0425W, kSaveTimesRoutine, "Found %d alloarcs for baseform %d, word '%s' in vocabulary '%s'.", n,
                 w->bsf, AsText(spelling), AsText(vocabulary));
      if (LoggerP->Enabled(Logfile::SRCH, 1)) dc_print(w, "BSFERR");
    }
    // A negative count would move the next offset back and garble every
    // later record; an empty record is written instead.
    if (n < 0) n = 0;
    // The record's count is 16 bits.
    n = std::min({n, static_cast<int>(st.alloarcs.size()), static_cast<int>(INT16_MAX)});
  }

  const auto count = static_cast<int16_t>(n);
  errno = 0;
  // A word without a baseform still gets a record, a lone count of 0. Flushing here brings a write
  // error to light before the tag is given the record's place.
  if (!WriteUnits(f, &count, 1) || (n > 0 && !WriteUnits(f, st.alloarcs.data(), n)) || std::fflush(f) != 0) {
    ReportWriteFailure(errno);
    return;
  }
  // ResetWordTags leaves the offset as it was, so the utterance's first tag starts it again.
  if (st.tag == 1) st.alloarc_offset = 0;
  Tag_Setter.Set_Alloarc_Info(st.tag, st.alloarc_offset, n);
  // The count itself takes one unit: a record of 5 arcs at offset 0 puts the next one at 6.
  st.alloarc_offset += n + 1;
}

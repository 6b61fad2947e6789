/*
 * Answers a client's two requests for alternates: those for a run of engine tags, and the next
 * whole-phrase alternative. Both handlers take the same path: the frame collects field errors, the
 * client must be in the recognition state, the back end asks the decoder, and one reply carries
 * the result. A refused request still gets its reply, without words. The decoder's word lists stay
 * the back end's until its next call of the same kind, so they go straight into the reply and are
 * not kept.
 */
#include <cstdint>
#include <vector>

#include "handlers/handler_frame.h"
#include "handlers/wsc_ctl.h"
#include "handlers/wsc_ctl_back_end.h"
#include "handlers/wsc_ctl_internal.h"
#include "protocol/correction_msgs.h"
#include "protocol/field_readers.h"
#include "protocol/return_codes.h"
#include "server/client_time.h"
#include "server/server_records.h"

int Query_Alternates(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Query_Alternates");
  int ntags = 0;
  const int32_t* tags = nullptr;
  frame.Read(TqGetEngineTags(msg, &ntags, &tags));
  int rc = frame.ReadResult();
  if (rc == 0) rc = frame.Client({kStateRecognition});
  // The tags are echoed even in a refusal, so their count is fixed before rc is looked at. A null
  // list counts as 0, and 40000 tags would be cut to 32767.
  const int16_t tag_count = tags ? ctl::Count16(ntags) : 0;
  if (rc != 0)
    return spch_query_alternates_reply(wsi_current.reply_handle, ctl::Rc(rc), tag_count, tags, 0,
                                       nullptr, 0, nullptr, frame.synch());

  int nphrases = 0;
  const int32_t* indices = nullptr;
  int count = 0;
  const _TQ_WORD* words = nullptr;
  rc = Ctl_Back_End().Query_Alternates(tag_count, tags, &nphrases, &indices, &count, &words);
  // Without words the index list means nothing, so neither is sent; the decoder's own code still
  // is.
  if (count == 0 || words == nullptr)
    return spch_query_alternates_reply(wsi_current.reply_handle, ctl::Rc(rc), tag_count, tags, 0,
                                       nullptr, 0, nullptr, frame.synch());
  return spch_query_alternates_reply(wsi_current.reply_handle, ctl::Rc(rc), tag_count, tags,
                                     ctl::Count16(nphrases), indices, ctl::Count16(count), words,
                                     frame.synch());
}

int Query_Phrase_Alternatives(_SPCH_MSG* msg) {
  RequestFrame frame(msg, "Query_Phrase_Alternatives");
  uint32_t flags = 0;
  frame.Read(TqGetFlags(msg, &flags));
  int rc = frame.ReadResult();
  if (rc == 0) rc = frame.Client({kStateRecognition});
  if (rc != 0)
    return spch_query_phrase_alternatives_reply(wsi_current.reply_handle, ctl::Rc(rc), 0, nullptr,
                                                0, nullptr, nullptr, nullptr, nullptr, 0,
                                                frame.synch());
  frame.ReservedFlags(flags);

  int count = 0;
  const _TQ_WORD* words = nullptr;
  uint32_t found = 0;
  const char* vocab = nullptr;
  const uint32_t* end_frames = nullptr;
  const uint32_t* begin_frames = nullptr;
  const int32_t* annotations = nullptr;
  int16_t score = 0;
  rc = Ctl_Back_End().Query_Phrase_Alternatives(&count, &words, &found, &vocab, &end_frames,
                                                &begin_frames, &annotations, &score);
  const int16_t n = ctl::Count16(count);
  // The found flags go out even without words, because their value 8 is how the client learns that
  // no alternative is left.
  if (n == 0 || words == nullptr)
    return spch_query_phrase_alternatives_reply(wsi_current.reply_handle, ctl::Rc(rc), 0, nullptr,
                                                found, nullptr, nullptr, nullptr, nullptr, 0,
                                                frame.synch());
  // Client milliseconds in copies: the decoder's frame arrays stay its own.
  std::vector<uint32_t> begin(n, 0);
  std::vector<uint32_t> end(n, 0);
  for (int i = 0; i < n; ++i) {
    // The decoder may hand back no frame array; the entries then stay 0.
    if (begin_frames) begin[i] = begin_frames[i];
    if (end_frames) end[i] = end_frames[i];
  }
  ExportTimes(begin.data(), end.data(), n);
  return spch_query_phrase_alternatives_reply(wsi_current.reply_handle, ctl::Rc(rc), n, words,
                                              found, vocab, end.data(), begin.data(), annotations,
                                              score, frame.synch());
}

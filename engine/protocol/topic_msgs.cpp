/*
 * Builds two topic messages, the reply to setting topics and the reply to querying them. Both
 * builders work the same way: they clamp the count, pair each value with its position from the
 * layout namespaces, and pass the fixed fields, the text lists and a reserve size to
 * spch_lists_reply, whose result they return. The trace descriptions of these messages read the
 * same layout constants, so a position changed in the header moves both writer and trace.
 */
#include "protocol/topic_msgs.h"

#include "protocol/msg_types.h"
#include "protocol/reply_frame.h"

namespace {

// Bytes the lists reserve for their arrays and alignment.
std::size_t MissingListReserve(int n) { return 4 * static_cast<std::size_t>(n); }
// With 3 topics this gives 8 * 3 + 6 = 30 bytes, and an empty list still reserves 6. n must not be
// negative, as the cast would turn it into a huge size; the builders clamp it first.
std::size_t TopicListReserve(int n) { return 8 * static_cast<std::size_t>(n) + 6; }

}  // namespace

int spch_set_topics_reply(int connection, int16_t rc, uint32_t flags, int16_t count,
                          const char* const* topics, int16_t synch) {
  namespace m = tq_set_topics_msg;
  // A negative count becomes 0 before it reaches the list length, the count field and the reserve,
  // so the three agree.
  int n = count > 0 ? count : 0;
  // The count field is written from the clamped n, not from count. Casting n back to int16_t loses
  // nothing, because it came from one. Two missing topics reserve 4 * 2 = 8 bytes.
  return spch_lists_reply(
      connection, rc, TQ_SET_TOPICS_REPLY, synch, n,
      {ReplyField::U32(m::kFlags, flags), ReplyField::I16(m::kCount, static_cast<int16_t>(n))},
      {ReplyList::Names(m::kTopics, topics)}, MissingListReserve(n));
}

int spch_query_topics_reply(int connection, int16_t rc, uint32_t flags, int16_t count,
                            int16_t preferred, const char* const* topics,
                            const char* const* descriptions, int16_t synch) {
  namespace m = tq_query_topics_reply_msg;
  int n = count > 0 ? count : 0;
  // Both lists share the length n, so topics and descriptions must run in parallel: the trace
  // prints element i of each as one pair. preferred is passed on as given, without a check against
  // n.
  return spch_lists_reply(
      connection, rc, TQ_QUERY_TOPICS_REPLY, synch, n,
      {ReplyField::U32(m::kFlags, flags), ReplyField::I16(m::kCount, static_cast<int16_t>(n)),
       ReplyField::I16(m::kPreferred, preferred)},
      {ReplyList::Names(m::kTopics, topics), ReplyList::Names(m::kDescriptions, descriptions)},
      TopicListReserve(n));
}

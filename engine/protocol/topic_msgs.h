#pragma once

#include <cstdint>

// Topics of a task: setting and querying them. Layouts (positions from the
// message start) and the engine's builders; every builder returns 0 once
// the message was handed to the socket, -11 for an invalid connection, -12
// when it cannot be allocated. Texts are names copied unchanged.

// TQ_SET_TOPICS (188) and TQ_SET_TOPICS_REPLY (189); the reply's list
// holds the topics reported missing.
namespace tq_set_topics_msg {
inline constexpr uint32_t kFlags = 40;  // u32; reserved in the request
inline constexpr uint32_t kCount = 44;  // i16
inline constexpr uint32_t kTopics = 48;
}  // namespace tq_set_topics_msg

// TQ_QUERY_TOPICS (190).
namespace tq_query_topics_msg {
inline constexpr uint32_t kFlags = 40;  // u32
inline constexpr uint32_t kTask = 44;
inline constexpr uint32_t kTopic = 48;
}  // namespace tq_query_topics_msg

// TQ_QUERY_TOPICS_REPLY (191).
namespace tq_query_topics_reply_msg {
inline constexpr uint32_t kFlags = 40;      // u32
inline constexpr uint32_t kCount = 44;      // i16
inline constexpr uint32_t kPreferred = 46;  // i16
inline constexpr uint32_t kTopics = 48;
inline constexpr uint32_t kDescriptions = 52;
}  // namespace tq_query_topics_reply_msg

// The data area reserves 4 * count bytes besides the texts.
int spch_set_topics_reply(int connection, int16_t rc, uint32_t flags, int16_t count,
                          const char* const* topics, int16_t synch);
// The data area reserves 8 * count + 6 bytes besides the texts.
int spch_query_topics_reply(int connection, int16_t rc, uint32_t flags, int16_t count,
                            int16_t preferred, const char* const* topics,
                            const char* const* descriptions, int16_t synch);

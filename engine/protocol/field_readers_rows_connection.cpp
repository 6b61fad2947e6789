// Reader rows of the attach, parameter and default-item messages.
#include "protocol/connection_msgs.h"
#include "protocol/field_table.h"
#include "protocol/msg_types.h"

namespace {

using R = FieldReader;
using K = FieldKind;

// TQ_QUERY_DEFAULT_REPLY: the item that selects what the value is.
constexpr int32_t kDefaultUser = 0;
// The rows below put these item values in when_equals, which is unsigned, so a negative constant
// would not compile there. With the whole-item mask all 32 bits must match: for an item of 1 the
// kEnrollId row holds, while the kUserId and kTask rows fail and a lookup for those two readers
// gives null.
constexpr int32_t kDefaultEnrollment = 1;
// The three values must stay distinct, because the singular rows all read the same text position
// and only the item tells what that text means. An item such as 3 matches none of them, yet the
// three list readers still accept the message, since their rows carry no condition.
constexpr int32_t kDefaultTask = 2;

// Slots split one reader over several fields. A TQ_SET message gives kItemValue its item from slot
// 0 and its value from slot 1, while TQ_QUERY has a slot 0 row only, so asking there for slot 1
// finds nothing. In TQ_SET_BINARY the length field serves twice: kDataLen reads it as a plain
// 16-bit number, and kData uses it as the count of its bytes. Both must keep pointing at the same
// field, or the reported length and the bytes would disagree. The count fields here keep the
// default width of two bytes.
constexpr FieldRow kRows[] = {
    // TQ_ROUTER, TQ_SERVER, TQ_CLIENT.
    {.reader = R::kStatus, .type = TQ_ROUTER, .kind = K::kU8, .offset = tq_router_msg::kCode},
    {.reader = R::kHost, .type = TQ_ROUTER, .kind = K::kText, .offset = tq_router_msg::kHost},
    {.reader = R::kApplication, .type = TQ_ROUTER, .kind = K::kText, .offset = tq_router_msg::kApp},
    {.reader = R::kHost, .type = TQ_SERVER, .kind = K::kText, .offset = tq_server_msg::kHost},
    {.reader = R::kApplication, .type = TQ_SERVER, .kind = K::kText, .offset = tq_server_msg::kApp},
    {.reader = R::kServices,
     .type = TQ_CLIENT,
     .kind = K::kI32,
     .offset = tq_client_msg::kServices},
    {.reader = R::kSocket, .type = TQ_CLIENT, .kind = K::kI32, .offset = tq_client_msg::kSocket},
    {.reader = R::kHost, .type = TQ_CLIENT, .kind = K::kText, .offset = tq_client_msg::kHost},
    {.reader = R::kApplication, .type = TQ_CLIENT, .kind = K::kText, .offset = tq_client_msg::kApp},
    {.reader = R::kApiVersion, .type = TQ_CLIENT, .kind = K::kText, .offset = tq_client_msg::kApi},
    {.reader = R::kSpchRun, .type = TQ_CLIENT, .kind = K::kText, .offset = tq_client_msg::kSpchRun},
    // Parameter items.
    {.reader = R::kItemValue, .type = TQ_SET, .kind = K::kI16, .offset = tq_item_msg::kItem},
    {.reader = R::kItemValue,
     .type = TQ_SET,
     .kind = K::kI32,
     .offset = tq_item_msg::kValue,
     .slot = 1},
    {.reader = R::kItemValue, .type = TQ_QUERY, .kind = K::kI16, .offset = tq_item_msg::kItem},
    {.reader = R::kItemValue, .type = TQ_SET_REPLY, .kind = K::kI16, .offset = tq_item_msg::kItem},
    {.reader = R::kItemValue,
     .type = TQ_SET_REPLY,
     .kind = K::kI32,
     .offset = tq_item_msg::kValue,
     .slot = 1},
    {.reader = R::kItemValue,
     .type = TQ_QUERY_REPLY,
     .kind = K::kI16,
     .offset = tq_item_msg::kItem},
    {.reader = R::kItemValue,
     .type = TQ_QUERY_REPLY,
     .kind = K::kI32,
     .offset = tq_item_msg::kValue,
     .slot = 1},
    // Binary items.
    {.reader = R::kItemValue,
     .type = TQ_SET_BINARY,
     .kind = K::kI16,
     .offset = tq_binary_msg::kItem},
    {.reader = R::kDataLen,
     .type = TQ_SET_BINARY,
     .kind = K::kI16,
     .offset = tq_binary_msg::kLength},
    {.reader = R::kData,
     .type = TQ_SET_BINARY,
     .kind = K::kBytes,
     .offset = tq_binary_msg::kValue,
     .count_at = tq_binary_msg::kLength},
    {.reader = R::kItemValue,
     .type = TQ_QUERY_BINARY,
     .kind = K::kI16,
     .offset = tq_binary_msg::kItem},
    {.reader = R::kBinaryItemValue,
     .type = TQ_SET_BINARY_REPLY,
     .kind = K::kI16,
     .offset = tq_binary_msg::kItem},
    {.reader = R::kBinaryItemValue,
     .type = TQ_SET_BINARY_REPLY,
     .kind = K::kBytes,
     .offset = tq_binary_msg::kValue,
     .count_at = tq_binary_msg::kLength,
     .slot = 1},
    {.reader = R::kBinaryItemValue,
     .type = TQ_QUERY_BINARY_REPLY,
     .kind = K::kI16,
     .offset = tq_binary_msg::kItem},
    {.reader = R::kBinaryItemValue,
     .type = TQ_QUERY_BINARY_REPLY,
     .kind = K::kBytes,
     .offset = tq_binary_msg::kValue,
     .count_at = tq_binary_msg::kLength,
     .slot = 1},
    // TQ_QUERY_DEFAULT_REPLY: the singular readers by item, the lists always.
    {.reader = R::kUserId,
     .type = TQ_QUERY_DEFAULT_REPLY,
     .kind = K::kText,
     .offset = tq_default_msg::kItemValue,
     .when_at = tq_default_msg::kItem,
     .when_equals = kDefaultUser},
    {.reader = R::kEnrollId,
     .type = TQ_QUERY_DEFAULT_REPLY,
     .kind = K::kText,
     .offset = tq_default_msg::kItemValue,
     .when_at = tq_default_msg::kItem,
     .when_equals = kDefaultEnrollment},
    {.reader = R::kTask,
     .type = TQ_QUERY_DEFAULT_REPLY,
     .kind = K::kText,
     .offset = tq_default_msg::kItemValue,
     .when_at = tq_default_msg::kItem,
     .when_equals = kDefaultTask},
    {.reader = R::kUserIds,
     .type = TQ_QUERY_DEFAULT_REPLY,
     .kind = K::kTextAsList,
     .offset = tq_default_msg::kItemValue},
    {.reader = R::kEnrollIds,
     .type = TQ_QUERY_DEFAULT_REPLY,
     .kind = K::kTextAsList,
     .offset = tq_default_msg::kItemValue},
    {.reader = R::kTasks,
     .type = TQ_QUERY_DEFAULT_REPLY,
     .kind = K::kTextAsList,
     .offset = tq_default_msg::kItemValue},
};

}  // namespace

// The span only views the array, and the registry keeps pointers to the single rows, so the array
// needs static storage. The function stands outside the unnamed namespace because the generated
// source list has to link to it.
FieldRowSpan field_readers_rows_connection() { return kRows; }

/*
 * Runs one set of rules over the whole table of field rows and readers, so that a new row is
 * tested without a test of its own. The first tests check the table itself: reader order, row
 * limits and overlaps. The later ones build a zeroed message for a type, spoil one field that a
 * row describes, and call the reader through kFieldReaderCalls. Outputs are filled with marks
 * before each of those calls, which lets Untouched and Cleared tell a slot that was never written
 * from one that was reset.
 */
#include "protocol/field_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/field_readers.h"
#include "protocol/message.h"
#include "protocol/msg_types.h"
#include "protocol/return_codes.h"

// The reader contract, checked for every reader of the table on every
// message type.

namespace {

constexpr int kReaders = static_cast<int>(FieldReader::kCount);
constexpr int kTypes = 256;
constexpr uint32_t kDataSize = 256;
// The marks must differ from zero, since zero is what a cleared slot holds.
constexpr int32_t kIntMark = 0x5A5A5A5A;
constexpr uint32_t kUintMark = 0xA5A5A5A5u;
// Only the addresses of these bytes are used. They are eight distinct non-null pointers, one for
// each pointer slot, so a pointer moved to the wrong slot is noticed too.
const char kPtrMarks[8] = {};

// The declared length covers the header and the full data area. Tests that want a field to fall
// outside the message must therefore change the offset or the length themselves.
SpchMsgPtr ZeroMessage(int type, uint32_t data_size = kDataSize) {
  SpchMsgPtr msg = make_spch_msg_with_data_area(data_size);
  build_spch_msg_hdr(msg.get(), nullptr, type, kMsgHeaderSize + data_size, 0);
  return msg;
}

// Call this again before each reader call that is to be judged, because an earlier call may have
// cleared some of the slots.
FieldReaderOutputs Marked() {
  FieldReaderOutputs o;
  for (int32_t& v : o.ints) v = kIntMark;
  for (uint32_t& v : o.uints) v = kUintMark;
  for (int i = 0; i < 8; ++i) o.ptrs[i] = &kPtrMarks[i];
  return o;
}

bool Untouched(const FieldReaderOutputs& o) {
  for (int32_t v : o.ints)
    if (v != kIntMark) return false;
  for (uint32_t v : o.uints)
    if (v != kUintMark) return false;
  for (int i = 0; i < 8; ++i)
    if (o.ptrs[i] != &kPtrMarks[i]) return false;
  return true;
}

// Every slot is either still marked or cleared, and at least one was cleared.
bool Cleared(const FieldReaderOutputs& o) {
  // Counting matters because a reader that failed without writing anything would leave nothing but
  // marks, and would otherwise pass as having cleared its outputs.
  int cleared = 0;
  for (int32_t v : o.ints) {
    if (v == 0)
      ++cleared;
    else if (v != kIntMark)
      return false;
  }
  for (uint32_t v : o.uints) {
    if (v == 0)
      ++cleared;
    else if (v != kUintMark)
      return false;
  }
  for (int i = 0; i < 8; ++i) {
    if (o.ptrs[i] == nullptr)
      ++cleared;
    else if (o.ptrs[i] != &kPtrMarks[i])
      return false;
  }
  return cleared > 0;
}

std::string Name(FieldReader r) { return field_reader_name(r); }

// Other tests here use a reader's id as an index into the call table, so entry i must belong to
// reader i or they would call the wrong function. Searching backwards from position 0 can only
// match at the start, which makes the rfind a prefix test.
TEST(FieldTable, CallTableFollowsTheReaderIds) {
  for (int i = 0; i < kReaders; ++i) {
    EXPECT_EQ(static_cast<int>(kFieldReaderCalls[i].reader), i);
    EXPECT_NE(kFieldReaderCalls[i].call, nullptr);
    EXPECT_EQ(Name(static_cast<FieldReader>(i)).rfind("TqGet", 0), 0u);
  }
  EXPECT_EQ(Name(FieldReader::kCount), "");
}

TEST(FieldTable, EveryRowFitsItsReader) {
  // An empty table would let the loops over its rows pass without checking anything.
  ASSERT_FALSE(field_rows_all().empty());
  for (const FieldRow* row : field_rows_all()) {
    EXPECT_TRUE(field_row_fits(*row))
        << Name(row->reader) << " type " << row->type << " slot " << int{row->slot};
    EXPECT_LE(row->first(), row->last()) << Name(row->reader);
    EXPECT_LT(row->last(), kTqNumMessageTypes) << Name(row->reader);
  }
}

// Two rows of one reader, type and slot must never both apply.
TEST(FieldTable, NoTwoRowsApplyAtOnce) {
  auto rows = field_rows_all();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = i + 1; j < rows.size(); ++j) {
      const FieldRow& a = *rows[i];
      const FieldRow& b = *rows[j];
      if (a.reader != b.reader || a.slot != b.slot) continue;
      // Two type ranges overlap unless one ends before the other begins: 3 to 5 and 6 to 8 are
      // apart because 5 is below 6, while 3 to 6 and 6 to 8 share type 6.
      if (a.last() < b.first() || b.last() < a.first()) continue;
      // Overlapping rows are allowed only if both test the same field under the same mask for
      // different values, since one masked value cannot equal both 1 and 2. A when_at of 0 means
      // the row has no condition, so it would always clash.
      bool exclusive = a.when_at != 0 && a.when_at == b.when_at && a.when_mask == b.when_mask &&
                       a.when_equals != b.when_equals;
      EXPECT_TRUE(exclusive) << Name(a.reader) << " types " << a.type << " and " << b.type;
    }
  }
}

// Every reader: 204 and no write without a message; on a zeroed message of
// a type it lists 0, of any other type 203 with its outputs cleared.
TEST(FieldTable, ReaderContractOverEveryType) {
  for (int r = 0; r < kReaders; ++r) {
    const FieldReaderCall& call = kFieldReaderCalls[r];
    FieldReaderOutputs o = Marked();
    tq_errno = 0;
    EXPECT_EQ(call.call(nullptr, &o), TQ_RC_REPLY_NULL) << Name(call.reader);
    EXPECT_EQ(tq_errno, TQ_RC_REPLY_NULL);
    EXPECT_TRUE(Untouched(o)) << Name(call.reader);

    for (int type = 0; type < kTypes; ++type) {
      SpchMsgPtr msg = ZeroMessage(type);
      // The lookup is given the message and not just its type, because a conditional row also
      // depends on the contents. In a zeroed message a row that wants a nonzero value does not
      // apply, and the reader must then refuse the type.
      bool accepts = field_row_for(call.reader, msg.get()) != nullptr;
      o = Marked();
      int rc = call.call(msg.get(), &o);
      // Success has to store its code as well; otherwise tq_errno could still hold the failure of
      // the call before.
      EXPECT_EQ(rc, tq_errno);
      if (accepts) {
        EXPECT_EQ(rc, TQ_RC_OK) << Name(call.reader) << " on type " << type;
      } else {
        EXPECT_EQ(rc, TQ_RC_TQ_EINVAL_MSG_TYPE) << Name(call.reader) << " on type " << type;
        EXPECT_TRUE(Cleared(o)) << Name(call.reader) << " on type " << type;
      }
    }
  }
}

// A row's offset or count that leaves the message is a reader failure (111)
// with the outputs cleared, never a read outside the message.
TEST(FieldTable, FieldsOutsideTheMessageFailWithBadValue) {
  // Far beyond any message built here, but still positive as a signed 32-bit number, so a check
  // for negative offsets alone would not catch it.
  constexpr uint32_t kFarOffset = 0x7FFFFF00;
  for (const FieldRow* row : field_rows_all()) {
    using K = FieldKind;
    bool has_offset =
        row->kind == K::kText || row->kind == K::kTextAsList || row->kind == K::kTextList ||
        row->kind == K::kFirstOfTextList || row->kind == K::kI32List || row->kind == K::kU32List ||
        row->kind == K::kI16List || row->kind == K::kIndexList || row->kind == K::kWordList ||
        row->kind == K::kVocWordList || row->kind == K::kEventWordList ||
        row->kind == K::kAnnotationList || row->kind == K::kBytes;
    if (!has_offset && row->kind != K::kInlineText) continue;
    SpchMsgPtr msg = ZeroMessage(row->type);
    // Writing the wanted value makes a conditional row apply; on a zeroed message another row
    // might be chosen, or none.
    if (row->when_at != 0) msg->SetU32(row->when_at, row->when_equals);
    if (row->kind == K::kInlineText) {
      // Inline text has no offset to spoil, so its area is filled to the last byte and no NUL is
      // left in it.
      std::memset(msg->bytes() + row->offset, 'x', row->size);
    } else {
      msg->SetU32(row->offset, kFarOffset);
      // A list with a count of zero can be read without following its offset, as zeroed messages
      // show. One entry forces the reader to use the bad offset.
      if (row->count_at != 0) {
        if (row->count_width == kCount32)
          msg->SetI32(row->count_at, 1);
        else
          msg->SetI16(row->count_at, 1);
      }
    }
    // Fields of other slots must still be sound for slot 0 to be reached.
    if (field_row_for(row->reader, msg.get(), row->slot) != row) continue;
    FieldReaderOutputs o = Marked();
    int rc = kFieldReaderCalls[static_cast<int>(row->reader)].call(msg.get(), &o);
    EXPECT_EQ(rc, TQ_RC_BAD_VALUE)
        << Name(row->reader) << " type " << row->type << " slot " << int{row->slot};
    EXPECT_EQ(tq_errno, TQ_RC_BAD_VALUE);
    EXPECT_TRUE(Cleared(o)) << Name(row->reader) << " type " << row->type;
  }
}

// A negative count is never taken as a length.
TEST(FieldTable, NegativeCountsFailWithBadValue) {
  for (const FieldRow* row : field_rows_all()) {
    // The message is otherwise zeroed, so the count of -1 is what the reader has to reject. Read
    // as unsigned, it would become 65535 or 4294967295 entries.
    if (row->count_at == 0 || row->kind == FieldKind::kConst) continue;
    SpchMsgPtr msg = ZeroMessage(row->type);
    if (row->when_at != 0) msg->SetU32(row->when_at, row->when_equals);
    // The width has to match the row, since a 32-bit write to a 16-bit count would also change the
    // two bytes next to it.
    if (row->count_width == kCount32)
      msg->SetI32(row->count_at, -1);
    else
      msg->SetI16(row->count_at, -1);
    if (field_row_for(row->reader, msg.get(), row->slot) != row) continue;
    FieldReaderOutputs o = Marked();
    EXPECT_EQ(kFieldReaderCalls[static_cast<int>(row->reader)].call(msg.get(), &o), TQ_RC_BAD_VALUE)
        << Name(row->reader) << " type " << row->type;
  }
}

// A declared length that ends inside the header leaves no type field.
TEST(FieldTable, ShortDeclaredLengthHidesTheTypeFields) {
  for (const FieldRow* row : field_rows_all()) {
    if (row->kind == FieldKind::kConst || row->kind == FieldKind::kConstText ||
        row->kind == FieldKind::kOwnLayout || row->slot != 0 || row->when_at != 0)
      continue;
    SpchMsgPtr msg = ZeroMessage(row->type);
    // The buffer keeps its full size and only the declared length shrinks, ending where the type
    // fields begin. A reader that trusted the buffer size would still find its field and return 0.
    msg->SetU32(msg_hdr::kLength, msg_hdr::kTypeFields);
    FieldReaderOutputs o = Marked();
    EXPECT_EQ(kFieldReaderCalls[static_cast<int>(row->reader)].call(msg.get(), &o), TQ_RC_BAD_VALUE)
        << Name(row->reader) << " type " << row->type;
  }
}

}  // namespace

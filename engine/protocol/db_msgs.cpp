/*
 * Builds the replies for database and administration sessions, the directory request and the
 * session list. Nearly all hand a message type and a short or empty field list to
 * spch_fields_reply. The session list instead goes through spch_lists_reply, with one count for
 * seven parallel arrays and an explicit reserve for their offsets.
 */
#include "protocol/db_msgs.h"

#include "protocol/msg_types.h"
#include "protocol/reply_frame.h"
#include "protocol/return_codes.h"

namespace {

// Bytes the session list reserves for its seven offset arrays and their
// alignment.
std::size_t SessionListReserve(int n) { return 28 * static_cast<std::size_t>(n) + 21; }

}  // namespace

// The only single-result reply here with a field: the user id, sent as a name.
int spch_init_database_reply(int connection, int16_t rc, const char* user_id, int16_t synch) {
  return spch_fields_reply(connection, rc, TQ_INIT_DATABASE_REPLY, synch,
                           {ReplyField::Name(tq_init_database_reply_msg::kUserId, user_id)});
}

int spch_terminate_database_reply(int connection, int16_t rc, int16_t synch) {
  return spch_fields_reply(connection, rc, TQ_TERMINATE_DATABASE_REPLY, synch, {});
}

int spch_init_admin_reply(int connection, int16_t rc, int16_t synch) {
  return spch_fields_reply(connection, rc, TQ_INIT_ADMIN_REPLY, synch, {});
}

int spch_terminate_admin_reply(int connection, int16_t rc, int16_t synch) {
  return spch_fields_reply(connection, rc, TQ_TERMINATE_ADMIN_REPLY, synch, {});
}

int spch_set_directory_reply(int connection, int16_t rc, int16_t synch) {
  return spch_fields_reply(connection, rc, TQ_SET_DIRECTORY_REPLY, synch, {});
}

int spch_detach_sessions_reply(int connection, int16_t rc, int16_t synch) {
  return spch_fields_reply(connection, rc, TQ_DETACH_SESSIONS_REPLY, synch, {});
}

// Entry i of all seven arrays describes the same session. The arrays have one type, so the
// compiler will not notice two swapped arguments.
int spch_query_sessions_reply(int connection, int16_t rc, int16_t count,
                              const char* const* applications, const char* const* application_types,
                              const char* const* user_ids, const char* const* enroll_ids,
                              const char* const* tasks, const char* const* languages,
                              const char* const* directories, int16_t synch) {
  namespace m = tq_query_sessions_reply_msg;
  // A negative count is treated as 0, which keeps the size_t conversion in SessionListReserve from
  // producing a huge value.
  int n = count > 0 ? count : 0;
  // Seven offsets of 4 bytes make 28 per session: 2 sessions reserve 2 * 28 + 21 = 77 bytes, and
  // an empty list still reserves 21. Adding a list here means raising that formula as well.
  return spch_lists_reply(
      connection, rc, TQ_QUERY_SESSIONS_REPLY, synch, n,
      {ReplyField::I16(m::kCount, static_cast<int16_t>(n))},
      {ReplyList::Names(m::kApplications, applications),
       ReplyList::Names(m::kApplicationTypes, application_types),
       ReplyList::Names(m::kUserIds, user_ids), ReplyList::Names(m::kEnrollIds, enroll_ids),
       ReplyList::Names(m::kTasks, tasks), ReplyList::Names(m::kLanguages, languages),
       ReplyList::Names(m::kDirectories, directories)},
      SessionListReserve(n));
}

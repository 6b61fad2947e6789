#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "engine_test_base.h"
#include "protocol/msg_types.h"

// Requests a session test sends through the client library, field by
// field, and what it reads back.
namespace engine_requests {

inline tq_request_field Text(uint32_t at, const char* text) { return {at, kTqFieldText, 0, text}; }
inline tq_request_field I32(uint32_t at, int32_t value) { return {at, kTqFieldI32, value, nullptr}; }
inline tq_request_field I16(uint32_t at, int32_t value) { return {at, kTqFieldI16, value, nullptr}; }

// Sends a request on client and waits for its reply: the reply (the
// connection's until its next reply), or null with a failure.
inline const _SPCH_MSG* Request(LibraryClient* client, int32_t type,
                                std::initializer_list<tq_request_field> fields = {}) {
  _SPCH_MSG* reply = nullptr;
  const int rc = spch_request(client->record(), type, fields.size() ? fields.begin() : nullptr,
                              static_cast<int>(fields.size()), LibraryClient::kReplySeconds, &reply);
  EXPECT_EQ(rc, kTqClientOk) << spch_message_name(type);
  return reply;
}

// Request, checking that the reply has the type expected.
inline const _SPCH_MSG* Ask(LibraryClient* client, int32_t type, int32_t reply_type,
                            std::initializer_list<tq_request_field> fields = {}) {
  const _SPCH_MSG* reply = Request(client, type, fields);
  // The raw type: the library's reader folds the initialisation replies.
  const int32_t got = reply != nullptr ? static_cast<int32_t>(reply->type()) : -1;
  EXPECT_EQ(got, reply_type) << spch_message_name(type);
  return reply;
}

// A reply's text by reader, or "(none)".
inline std::string ReadText(int (*reader)(const _SPCH_MSG*, const char**), const _SPCH_MSG* m) {
  const char* text = nullptr;
  if (m == nullptr || reader(m, &text) != 0 || text == nullptr) return "(none)";
  return text;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace engine_requests

#include "protocol/api_trace.h"

// The field-by-field trace is not written yet; these are the places it goes.

void log_api_message(const _SPCH_CONN_INFO* entry, const _SPCH_MSG* msg, int direction) {
  (void)entry;
  (void)msg;
  (void)direction;
}

void log_all_reply(const _SPCH_CONN_INFO* entry, int rc, int32_t type, int16_t synch) {
  (void)entry;
  (void)rc;
  (void)type;
  (void)synch;
}

void log_socket_send_error(const _SPCH_CONN_INFO* entry, int code, int error_number) {
  (void)entry;
  (void)code;
  (void)error_number;
}

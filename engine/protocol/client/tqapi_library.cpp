// The public header beside the library's own declarations: a call declared
// differently in both fails to compile here, before a client program could
// link against the wrong one.
#include "protocol/client_half.h"
#include "protocol/conn_table.h"
#include "protocol/field_readers.h"
#include "protocol/message.h"
#include "protocol/msg_types.h"
#include "protocol/param_items.h"
#include "protocol/return_codes.h"
#include "tqapi_client.h"

#pragma once

class _SPCH_MSG;

// A user's default enrollment, task and topics (and item 0, the database
// session's user).
int Set_User_Default(_SPCH_MSG* msg);
int Query_User_Default(_SPCH_MSG* msg);

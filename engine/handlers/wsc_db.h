#pragma once

class _SPCH_MSG;

// The database client and the queries of the user data store: languages,
// users, enrollments, tasks, topics and the information items.

// Opens a database session for the sender. 0 after its own reply, or a
// return code for the server's failure reply.
int Init_Database(_SPCH_MSG* msg);
// Not in the request table: the server ends database sessions itself.
int Terminate_Database(_SPCH_MSG* msg);
int Query_Languages(_SPCH_MSG* msg);
int Query_Users(_SPCH_MSG* msg);
int Query_Enrollids(_SPCH_MSG* msg);
int Query_Tasks(_SPCH_MSG* msg);
int Set_User_Info(_SPCH_MSG* msg);
int Query_User_Info(_SPCH_MSG* msg);
int Set_Topics(_SPCH_MSG* msg);
int Query_Topics(_SPCH_MSG* msg);

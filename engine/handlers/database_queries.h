#pragma once

class _SPCH_MSG;

// Requests on the user database that need no session: the users and the
// installed languages. Each reads the request's synch and replies on the
// current client's connection.
int Query_Users(_SPCH_MSG* msg);
int Query_Languages(_SPCH_MSG* msg);

// Puts the handlers above into the request table.
void Register_Database_Queries();

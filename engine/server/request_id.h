#pragma once

#include <cstddef>

class Connection;

// Request ids: "<session directory>~<application id in hex>~<synch>", written
// when a client's message arrives and carried with the work it starts, so
// that the answer finds its way back to the client.

// Writes the request id of the current session (session directory -1 when
// none is current), appid and synch into the connection. 0.
int SetRequestId(Connection* connection, int appid, short synch);

// Formats a request id into buf (size bytes). False when it does not fit.
bool FormatRequestId(char* buf, std::size_t size, int session_dir, int appid, short synch);

// Reads the three numbers of a request id. False when text does not hold
// them; the outputs are then unchanged.
bool ParseRequestId(const char* text, int* session_dir, int* appid, short* synch);

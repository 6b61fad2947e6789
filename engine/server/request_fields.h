#pragma once

#include <cstdint>
#include <initializer_list>

// A request whose field does not read (a reader result other than 0: the
// message is malformed, or its type does not carry the field) is a bad
// request. It is refused as a whole; it is never served as if the field
// were empty.

// The first reader result that is not 0, or 0 when every field read. The
// reads are the list's elements, which run left to right.
int FirstReadFailure(std::initializer_list<int> results);

// Traces (ENG level 1) that routine refused a request of type because a
// field read gave result.
void TraceBadField(const char* routine, int32_t type, int result);

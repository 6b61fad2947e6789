#pragma once

#include <cstddef>
#include <string>

// Internal to the Taskid sources.
namespace userdata::taskid {

// Path of <directory>/<name>.tid, or "" when name is not a valid id, the
// directory is null or the path is too long.
std::string TaskFilePath(const char* name, const char* directory);

// The start of a file's first line, at most max_chars characters (line
// end included when it fits). False when the file cannot be read.
bool FirstLine(const char* path, int max_chars, std::string* line);

}  // namespace userdata::taskid

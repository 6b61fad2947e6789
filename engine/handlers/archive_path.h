#pragma once

#include <string>

// Where speech user archives live. Clients name an archive; the engine
// reads and writes it only inside the archive directory: the "services"
// key archive_directory, else "archives" beside the users root
// (<parent of SPCH_USERS>/archives).
std::string Archive_Directory();

// Resolves a client's archive name: a relative name lies in the archive
// directory, an absolute one must have its real parent directory inside the
// archive directory's real path. The last component must be a file name
// (not empty, ".", "..", nor a writer's temporary name). With create set, a missing archive directory is
// made (that directory only, not its parents).
// 0 with *path set to <real parent>/<name>; else 62 after KDZAE0004W,
// logged for routine, and *path empty; the trace stream says why.
int Resolve_Archive_Path(const char* routine, const char* requested, bool create,
                         std::string* path);

// The reply carries only a code: the trace stream ("engine.log") gets one
// line naming the archive and what is wrong with it.
void Log_Archive_Refusal(const char* routine, const std::string& archive, const std::string& cause);

/*
 * Loads pools from files and directories and groups them into named sets that count their users.
 * AddPathPools records the borders in the pool numbering: first the base pools, then the
 * application pools of the path, then the task pools, whose end a later call with a null path
 * marks. GetPoolSet relies on these borders, so both calls belong before it. Sets and pools are
 * counted separately: the last release of a set drops one use of each pool it lists.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/file_list.h"
#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "vocab/bsf_cloud.h"

int BsfCloud::AddPools(const char* directory, PoolList* set) {
  FileList lister;
  const int rc = lister.Open(directory, FILELIST_FULL_PATHS, "p?l");
  if (rc < 0) return rc;
  std::vector<std::string> names;
  char* entry = nullptr;
  while (lister.Next(&entry) == 0) names.emplace_back(entry);
  lister.Close();
  // Sorting by bytes makes pool numbers, and with them search order, independent of the order in
  // which the directory is read.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return std::strcmp(a.c_str(), b.c_str()) < 0; });
  for (const std::string& name : names) {
    // A pool that fails to load is traced and skipped; the call still returns 0.
    const int n = Add_Pool(name.c_str(), -1, set);
    if (n >= 0) {
      KEL_TRACE(Logfile::ENG, 2, "    %-24s %s %s%s (%d) %s (%d bsfs).\n", "BsfCloud::AddPools", "Loaded",
                set != nullptr ? "private " : "", "application pool", n, name.c_str(), Pool(n)->Count());
    } else {
      KEL_TRACE(Logfile::ENG, 2, "    %-24s %s %s%s %s (rc %d).\n", "BsfCloud::AddPools", "!! Ignored",
                set != nullptr ? "private " : "", "application pool", name.c_str(), n);
    }
  }
  return 0;
}

int BsfCloud::AddPathPools(const char* pathList, const char* language) {
  if (pathList == nullptr) {
    last_task_pool_ = static_cast<int16_t>(pools_.size() - 1);
    return 0;
  }
  first_app_pool_ = static_cast<int16_t>(pools_.size());
  const std::string list = pathList;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    const std::size_t mark = dir.find("%L");
    // 'a:b/%L' with language 'en' loads from 'a' and 'b/en'; the first %L in each directory is
    // replaced, and empty pieces are skipped.
    if (mark != std::string::npos) dir.replace(mark, 2, language != nullptr ? language : "");
    if (!dir.empty()) AddPools(dir.c_str(), nullptr);
    start = end + 1;
  }
  app_pools_end_ = static_cast<int16_t>(pools_.size());
  return 0;
}

int BsfCloud::GetPoolSet(const char* name) {
  if (name == nullptr) return -1;
  for (std::size_t s = 1; s < sets_.size(); ++s) {
    if (sets_[s].users <= 0 || sets_[s].name != name) continue;
    ++sets_[s].users;
    KEL_TRACE(Logfile::ENG, 2, "Pool Set %d now has %d users\n", static_cast<int>(s), sets_[s].users);
    return static_cast<int>(s);
  }
  // Slot 0 is not handed out here. A slot with no users is reused before the table grows, and the
  // numbers of live sets do not change.
  std::size_t s = 1;
  while (s < sets_.size() && sets_[s].users > 0) ++s;
  if (s == sets_.size()) sets_.emplace_back();
  PoolSet& record = sets_[s];
  record.name = name;
  record.list = std::make_unique<PoolList>();
  record.list->reserve(10);
  record.users = 1;
  PoolList* list = record.list.get();
  // List order is search order: base pools, the private ones, then task pools. Pools of the shared
  // path, from first_app_pool_ up to app_pools_end_, are left out.
  for (int n = 0; n < first_app_pool_; ++n) {
    if (Pool(n) == nullptr) continue;
    list->push_back(static_cast<short>(n));
    AddUser(n);
  }
  struct stat st;
  if (stat(name, &st) == 0 && S_ISDIR(st.st_mode)) {
    AddPools(name, list);
  } else {
    const int n = Add_Pool(name, -1, list);
    if (n == -1) {
      LogMessage(KDZAE0003W, "BsfCloud::GetPoolSet", "Received invalid parameter for '%s'.", AsText("dir"));
      KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %s.\n", "BsfCloud::GetPoolSet: Error!",
                "Unknown type of pool file specified:", name);
    } else if (n >= 0) {
      KEL_TRACE(Logfile::ENG, 2, "    Loaded private application pool (%d) %s (%d bsfs)\n", n, name,
                Pool(n)->Count());
    }
  }
  for (int n = app_pools_end_; n <= last_task_pool_; ++n) {
    if (Pool(n) == nullptr) continue;
    list->push_back(static_cast<short>(n));
    AddUser(n);
  }
  KEL_TRACE(Logfile::ENG, 2, "    Created PoolSet %d for %s with %d pools\n", static_cast<int>(s), name,
            static_cast<int>(list->size()));
  return static_cast<int>(s);
}

void BsfCloud::ReleasePoolSet(int set) {
  if (set <= 0 || set >= static_cast<int>(sets_.size())) return;
  PoolSet& record = sets_[static_cast<std::size_t>(set)];
  // With two users the first release just lowers the count to 1; a set that is already free is
  // ignored.
  if (record.users <= 0 || --record.users > 0) return;
  for (short n : *record.list) {
    if (DropUser(n) >= 0) continue;
    LogMessage(KDZAE0014W, "BsfCloud::ReleasePoolSet", "Attempting to release missing pool %d.",
               static_cast<int>(n));
    KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d %s.\n", "BsfCloud::ReleasePoolSet: Error!", "Pool",
              static_cast<int>(n), "missing");
  }
  // The slot stays in the table, empty, for GetPoolSet to reuse.
  record.list.reset();
  record.name.clear();
}

// Takes away one use, so the pool lives on while a set still counts it; the result is the
// remaining users or -1.
int BsfCloud::Remove_Pool(int pool) {
  const int users = DropUser(pool);
  if (users >= 0) return users;
  LogMessage(KDZAE0033W, "BsfCloud::Remove_pool", "Attempting to remove missing pool %d.", pool);
  KEL_TRACE(Logfile::ENG, 1, "    %-24s %s %d %s.\n", "BsfCloud::Remove_Pool: Error!", "Pool", pool, "missing");
  return users;
}

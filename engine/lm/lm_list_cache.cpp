#include <string>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/message_ids.h"
#include "lm/cache_io.h"
#include "lm/lm_list.h"

int LM_List::Merge_Cache() {
  LM_Base* personal = nullptr;
  LM_Base* session = nullptr;
  for (Entry& e : entries_) {
    if (e.model == nullptr || e.model->LmType() != kLmCache) continue;
    if (e.model->CacheKind() == LmCacheKind::kPersonal) personal = e.model.get();
    if (e.model->CacheKind() == LmCacheKind::kSession) session = e.model.get();
  }
  if (personal == nullptr || session == nullptr) return 0;
  Cache_IO* to = personal->CacheCounts();
  Cache_IO* from = session->CacheCounts();
  if (to == nullptr || from == nullptr) return 0;

  int merged = 0;
  trigcnt t{};
  for (int i = 0; from->Read(i, t) != 0; ++i) {
    if (t.count > 0 && t.w1 >= 0 && t.w2 >= 0 && t.w3 >= 0) {
      to->Write(t);
      ++merged;
    }
  }
  session->Reset();
  KEL_TRACE(Logfile::ENG, 2, "    Merged %d trigrams into cache for V%d\n", merged, vocabulary_ + 1);

  const char* name = personal->CacheFileName();
  if (merged == 0 || name == nullptr) return 0;
  // WriteHash puts the new file in place by renaming a synced temporary
  // over it, so a failure at any step leaves the old file whole.
  const int e = to->WriteHash(name, "h");
  if (e != 0) {
    const std::string file = std::string(name) + "h";
    LogMessage(KDZAE0019W, "LM_List::Merge_Cache", "Failed to write file '%s'.", AsFileName(file.c_str()));
  }
  return e;
}

#pragma once

// What the server core asks of the language-model cache service. Until the
// language models exist a stand-in answers as a cache that learned nothing.
class LmCacheSide {
 public:
  virtual ~LmCacheSide() = default;
  // Discards what the caches learned in the session.
  virtual void Reset_Cache() = 0;
  // Merges the session's caches into the user's personal caches.
  virtual void Merge_Cache() = 0;
  // Drops what the service keeps for the client (handle appid), so a later
  // client given the same handle starts afresh.
  virtual void ForgetClient(int appid) { (void)appid; }
};

// The cache service in use: the installed one, else the stand-in.
LmCacheSide& LMC_Side();
// Installs side (null: back to the stand-in); returns the previous one.
LmCacheSide* InstallLmCacheSide(LmCacheSide* side);

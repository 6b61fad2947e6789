#pragma once

// What the server core asks of the language-model cache service; the
// language models install it at start-up.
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

// The installed cache service (a seam: start-up must fill it).
LmCacheSide& LMC_Side();
// Installs side (null empties the seam); returns the previous one.
LmCacheSide* InstallLmCacheSide(LmCacheSide* side);

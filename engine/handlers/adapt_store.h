#pragma once

#include <cstdint>

// The user's unsupervised-adaptation store as the speech-data handlers
// reach it; kelmond installs the handlers' store (Install_Adaptation_Store).
class AdaptStore {
 public:
  virtual ~AdaptStore() = default;
  // Keeps the words of a document (the tags, sorted ascending); flags bit 2:
  // every utterance of the session. 0 or a return code.
  virtual int SaveAdaptation(uint32_t document, int ntags, const uint32_t* tags,
                             uint32_t flags) = 0;
  // Empties the store of one enrollment. 0 or a return code.
  virtual int DiscardAdaptation(const char* user, const char* enrollment, int document, int ntags,
                                const uint32_t* tags, uint32_t flags) = 0;
};

// The installed store (a seam: start-up must fill it).
AdaptStore& Adapt_Store();
// Installs store (null empties the seam); returns the previous one.
// The caller keeps it alive while installed.
AdaptStore* InstallAdaptStore(AdaptStore* store);

// Installs a store for a scope and puts the previous one back.
class AdaptStoreScope {
 public:
  explicit AdaptStoreScope(AdaptStore* store) : previous_(InstallAdaptStore(store)) {}
  ~AdaptStoreScope() { InstallAdaptStore(previous_); }
  AdaptStoreScope(const AdaptStoreScope&) = delete;
  AdaptStoreScope& operator=(const AdaptStoreScope&) = delete;

 private:
  AdaptStore* previous_;
};

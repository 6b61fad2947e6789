#pragma once

#include <cstdint>

// The unsupervised-adaptation store: copies of dictated utterances whose
// words a client confirmed, kept under the training directory for the
// user's unsupervised script, one index per enrollment.

// Keeps the document's confirmed words (tags sorted ascending; flags bit
// 2: every utterance of the session). 0 stored; 1 no unsupervised script;
// 60 directory or index not made; 61 memory; 62 a tag map not copied; or
// the script listing's code.
int SaveAdaptation(uint32_t document, int ntags, const uint32_t* tags, uint32_t flags);
// Empties the store of user and enrollment (document and tags are not
// used); flags bit 1 leaves the script's status record alone. 0; 1 no
// unsupervised script; 60 no index; 61 memory; or the listing's code.
int DiscardAdaptation(const char* user, const char* enrollment, int document, int ntags,
                      const uint32_t* tags, uint32_t flags);

// Makes the store the one the speech-data handlers reach and the one a
// removed user's enrollments are emptied from.
void Install_Adaptation_Store();

// Copies a regular file (never through a link) to to, written under a
// temporary name and renamed; mode and times are kept, and the owner when
// running as root. False after KDZAE0019W.
bool CopyTrainingFile(const char* from, const char* to);

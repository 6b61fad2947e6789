#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace adapt {

// The bytes of a read-only model file, shared by every trainer that read
// the same file: sessions of one model then hold its secondary model and
// priors once. Freed with the last holder.
using SharedModelImage = std::shared_ptr<const std::vector<unsigned char>>;

// The regular file at path (opened without blocking), shared when a live
// holder read the very same file: same device, inode, size and change
// times, so a file replaced or rewritten since is read anew. 0; -1 when it
// cannot be opened or is not a regular file; -2 when it cannot be read or
// is larger than kMaxModelFileBytes (*out then empty).
int SharedModelFile(const char* path, SharedModelImage* out);

// Files held by live holders.
std::size_t SharedModelFilesHeld();

}  // namespace adapt

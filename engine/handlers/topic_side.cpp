/*
 * Keeps the one process-wide slot that InstallTopicSide fills and Topic_Side reads.
 */
#include "handlers/topic_side.h"

#include "foundation/seam.h"

namespace {
// constinit has the seam ready before any dynamic initialiser can use it.
constinit Seam<TopicSide> g_topic_side_seam("handlers' topic side (TopicSide)");
const SeamEntry g_topic_side_entry(g_topic_side_seam);
}  // namespace

TopicSide& Topic_Side() { return g_topic_side_seam.Get(); }

TopicSide* InstallTopicSide(TopicSide* side) { return g_topic_side_seam.Install(side); }

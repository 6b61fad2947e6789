/*
 * Writes an add-word data set into a toy task, initializes a decoder session over it, then checks
 * which builder the session's service holds and that its auto-addword setting can be read and
 * changed.
 */
#include <gtest/gtest.h>

#include <string>

#include "addword/addword_install.h"
#include "addword/awpclass.h"
#include "addword_fixture/addword_set.h"
#include "decoder/dc_session_fixture.h"
#include "fixtures/log_capture.h"
#include "fixtures/trace_levels.h"
#include "vocab/bsi_direct.h"

// A decoder session over a task that names add-word data opens the
// pronunciation service with the real builder, as kelmond does.
namespace addword_decoder_session_test {

using dc_session_fixture::kClientId;
using dc_session_fixture::TaskSetup;
using dc_session_fixture::ToyTask;

// Ties the installation to a scope, so the builder is removed even when a failed ASSERT returns
// early from the test.
class RealBuilderInstalled {
 public:
  RealBuilderInstalled() { InstallAddwordBuilder(); }
  ~RealBuilderInstalled() { RemoveAddwordBuilder(); }
  // A copy's destructor would remove the builder while the first object still counts on it.
  RealBuilderInstalled(const RealBuilderInstalled&) = delete;
  RealBuilderInstalled& operator=(const RealBuilderInstalled&) = delete;
};

TEST(AddwordDecoderSession, ATaskWithAddwordDataGetsTheBuilder) {
  // Declared first and so destroyed last: the builder stays installed until the task is gone.
  RealBuilderInstalled real;
  fixtures::TraceLevels levels;
  levels.Set(Logfile::AW, 2);
  fixtures::LogCapture cap;
  ToyTask task;
  addword_fixture::AddwordSetLayout layout;
  ASSERT_TRUE(addword_fixture::WriteAddwordSet(
      task.tree.language_dir(dc_session_fixture::kLanguage) + "/addword",
      addword_fixture::AddwordSetOptions{}, &layout));
  TaskSetup setup;
  // Uses the path WriteAddwordSet put in layout, so the data set must be written first.
  setup.task_extra = {{"Files", "Addword-File", layout.addword}};
  ASSERT_TRUE(task.Write(setup));
  ASSERT_EQ(DC_Dir.Initialize(kClientId, 0, 0), 0) << fixtures::Dump(cap);

  BSI_Direct* service = task.session.getBSI_Dir();
  ASSERT_NE(service, nullptr);
  // The cast yields null for a builder of another class, which the next check catches.
  auto* builder = dynamic_cast<AWP_Class*>(service->Builder());
  ASSERT_NE(builder, nullptr);
  EXPECT_EQ(builder->loaded, 1);
  EXPECT_NE(task.session.getAcadwo(), nullptr);
  EXPECT_TRUE(fixtures::Traced(cap, "Add Word:  Run-Time Parameters")) << fixtures::Dump(cap);
  // What TQ_QUERY and TQ_SET of item 44 reach.
  int value = -1;
  EXPECT_EQ(service->QueryAutoAddword(&value), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(service->SetAutoAddword(0), 0);
  EXPECT_EQ(service->QueryAutoAddword(&value), 0);
  EXPECT_EQ(value, 0);
}

}  // namespace addword_decoder_session_test

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixtures/run_program.h"
#include "fixtures/temp_dir.h"
#include "tqcli_run.h"

// scripts/build.sh beside a ctest of the same build tree, as the demo's
// build runs beside the tests' run: a tree already configured with the same
// arguments is not configured again (cmake rewrites the test lists ctest
// reads), so the tests in the other shell all run and pass. A scratch
// project with the real script keeps it cheap.
namespace build_script_e2e_test {

using tqcli_run::CliRun;
using tqcli_run::Has;

TEST(BuildScript, ABuildBesideCtestLeavesTheTestListsAlone) {
  fixtures::TempDir dir;
  namespace fs = std::filesystem;
  const fs::path project = dir.path();
  fs::create_directories(project / "scripts");
  fs::copy_file(fs::path(DEMO_ENGINE_SCRIPT).parent_path() / "build.sh",
                project / "scripts" / "build.sh");
  // Each configure leaves a line in configured.txt.
  ASSERT_TRUE(fixtures::WriteFile(
      (project / "CMakeLists.txt").string(),
      "cmake_minimum_required(VERSION 3.16)\n"
      "project(scratch NONE)\n"
      "enable_testing()\n"
      "set(given ${KEL_BENCH} ${CMAKE_CXX_FLAGS_RELWITHDEBINFO} ${CMAKE_C_FLAGS_RELWITHDEBINFO})\n"
      "file(APPEND ${CMAKE_BINARY_DIR}/configured.txt \"configured\\n\")\n"
      "add_custom_target(cheap COMMAND ${CMAKE_COMMAND} -E touch cheap.stamp)\n"
      "add_test(NAME trivial COMMAND ${CMAKE_COMMAND} -E true)\n"
      "set_tests_properties(trivial PROPERTIES LABELS trivial)\n"));
  // Five builds in the background while ctest runs ten times; then a build
  // with other arguments, and one after a CMakeLists.txt changed (ninja's
  // own configure).
  const std::string script = R"sh(set -u
for tool in cmake ctest ninja flock; do
  command -v $tool >/dev/null || { echo "missing $tool"; exit 1; }
done
export KEL_BENCH=OFF
bash scripts/build.sh release cheap >/dev/null || { echo "first build failed"; exit 1; }
lists=$(stat -c '%i %y' build/release/CTestTestfile.cmake)
( for i in 1 2 3 4 5; do bash scripts/build.sh release cheap >/dev/null 2>&1 || exit 1; done ) &
builds=$!
for i in $(seq 10); do
  ctest --test-dir build/release -L trivial >ctest.txt 2>&1
  rc=$?
  if [ $rc -ne 0 ] || ! grep -q "100% tests passed, 0 tests failed out of 1" ctest.txt; then
    echo "ctest $i: rc $rc"; cat ctest.txt; exit 1
  fi
done
wait $builds || { echo "a build beside ctest failed"; exit 1; }
[ "$(stat -c '%i %y' build/release/CTestTestfile.cmake)" = "$lists" ] || echo "test lists rewritten"
echo "configured $(wc -l <build/release/configured.txt) times"
KEL_BENCH=ON bash scripts/build.sh release cheap >/dev/null 2>&1 || echo "build with other arguments failed"
echo "with other arguments: $(wc -l <build/release/configured.txt)"
echo "# changed" >>CMakeLists.txt
KEL_BENCH=ON bash scripts/build.sh release cheap >/dev/null 2>&1 || echo "build after a change failed"
echo "after a change: $(wc -l <build/release/configured.txt)"
)sh";
  ASSERT_TRUE(fixtures::WriteFile(dir.file("beside.sh"), script));
  const CliRun run = tqcli_run::RunProgram("/bin/bash", {dir.file("beside.sh")}, project.string());
  SCOPED_TRACE(run.out);
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(Has(run.out, "failed"));
  EXPECT_FALSE(Has(run.out, "test lists rewritten"));
  EXPECT_TRUE(Has(run.out, "configured 1 times\n")) << "the builds beside ctest did not configure";
  EXPECT_TRUE(Has(run.out, "with other arguments: 2\n"));
  EXPECT_TRUE(Has(run.out, "after a change: 3\n"));
}

}  // namespace build_script_e2e_test

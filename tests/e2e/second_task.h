#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fixtures/run_program.h"
#include "fixtures/temp_dir.h"
#include "tqcli_run.h"

// What the tests of several users and sessions on one engine add to the
// demo tree: a second task, a script monitored by the toy task, more users,
// and a long sentence to dictate at its own pace.
namespace second_task {

inline ::testing::AssertionResult WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (!out) return ::testing::AssertionFailure() << "cannot write " << path;
  return ::testing::AssertionSuccess();
}

// Replaces every "from" of text by "to"; false when there was none.
inline bool ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  bool found = false;
  for (std::size_t at = text->find(from); at != std::string::npos;
       at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
    found = true;
  }
  return found;
}

// The toy task again as "toy2", its static vocabulary a copy of "text"
// named "text2" (files text2.*), over the same pool and model.
inline ::testing::AssertionResult WriteToy2(const std::string& base) {
  const std::string tasks = base + "/ro/langs/en_US/tasks/";
  for (const char* kind : {"bnm", "flg", "fmt", "l2w", "map", "spl", "vof"}) {
    const std::string from = tasks + "text." + kind;
    if (!WriteText(tasks + "text2." + kind, fixtures::ReadFile(from)))
      return ::testing::AssertionFailure() << "cannot copy " << from;
  }
  std::string vocabulary = fixtures::ReadFile(tasks + "text.vid");
  // The file names only: the vocabulary's type stays "text".
  if (!ReplaceAll(&vocabulary, "= text.", "= text2.") ||
      !ReplaceAll(&vocabulary, "Vocabulary-Name = toyv1", "Vocabulary-Name = toyv2"))
    return ::testing::AssertionFailure() << vocabulary;
  if (auto r = WriteText(tasks + "text2.vid", vocabulary); !r) return r;
  std::string task = fixtures::ReadFile(tasks + "toy.tid");
  if (!ReplaceAll(&task, "\ttext\t= text.vid", "\ttext2\t= text2.vid"))
    return ::testing::AssertionFailure() << task;
  return WriteText(tasks + "toy2.tid", task);
}

// The demo script again as "demot", monitored by the toy task: recognizers
// may not join an enrollment that reads it.
inline ::testing::AssertionResult WriteMonitoredScript(const std::string& base) {
  const std::string scripts = base + "/ro/langs/en_US/scripts/";
  std::string text = fixtures::ReadFile(scripts + "demo.scr");
  if (!ReplaceAll(&text, "\ttaskid\t= default_task", "\ttaskid\t= toy"))
    return ::testing::AssertionFailure() << text;
  return WriteText(scripts + "demot.scr", text);
}

// Users "bob" (enrollments bob02 to bob06, default task toy) and "carol"
// (demo01), made through the engine as a client makes them.
inline ::testing::AssertionResult AddUsers(const std::string& run_dir) {
  std::vector<std::string> args = {"--run",    run_dir, "--services", "0x203",
                                   "add-user", "bob",   "Bob"};
  for (const char* enrollid : {"bob02", "bob03", "bob04", "bob05", "bob06"}) {
    for (const char* word : {";", "add-enrollid", "bob", enrollid, "en_US", "Bob", "22"})
      args.emplace_back(word);
  }
  for (const char* word : {";", "set-default", "bob", "task", "toy", ";", "add-user", "carol",
                           "Carol", ";", "add-enrollid", "carol", "demo01", "en_US", "Carol", "22"})
    args.emplace_back(word);
  const tqcli_run::CliRun run = tqcli_run::RunCli(args);
  if (run.status != 0) return ::testing::AssertionFailure() << run.out;
  return ::testing::AssertionSuccess();
}

// The words of the long sentence: forty toy words, about eighteen seconds
// in the demo's tones.
inline std::vector<std::string> LongWords() {
  static const char* const kPattern[] = {"dab", "bad", "cab", "a", "cab", "dab", "a", "bad"};
  std::vector<std::string> words;
  for (int i = 0; i < 40; ++i) words.emplace_back(kPattern[i % 8]);
  return words;
}

// Says LongWords() into <run>/audio/long.wav with acoustic_fixture --say.
inline ::testing::AssertionResult SayLong(const std::string& run_dir) {
  std::vector<std::string> args = {"--say", run_dir + "/audio/long.wav"};
  for (const std::string& w : LongWords()) args.push_back(w);
  const tqcli_run::CliRun run = tqcli_run::RunProgram(ACOUSTIC_FIXTURE_PATH, args);
  if (run.status != 0) return ::testing::AssertionFailure() << run.out;
  return ::testing::AssertionSuccess();
}

}  // namespace second_task

// Resolving client-named audio files inside the audio directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "audio/audio_paths.h"
#include "fixtures/temp_dir.h"

namespace pap_bind_paths_test {

using audio_paths::SettingCheck;

// An empty string comes back when realpath fails, for example because the path does not exist.
// With a null second argument realpath allocates the result, so it is copied and then freed here;
// freeing null after a failure does nothing.
std::string Real(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  std::string text = r != nullptr ? r : "";
  free(r);
  return text;
}

// <tmp>/audio with in.wav, sub/deep.wav, a link inside, links out of it
// (to a file and dangling), a FIFO; <tmp>/secret.wav beside it.
class AudioPaths : public ::testing::Test {
 protected:
  // The order matters: a directory has to exist before files and links are put in it, and real_ is
  // taken last because Real gives an empty string for a directory that is not there yet. A failed
  // ASSERT here keeps the test body from running on a half-built tree.
  void SetUp() override {
    ASSERT_EQ(mkdir(dir().c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir() + "/sub").c_str(), 0755), 0);
    ASSERT_TRUE(fixtures::WriteFile(dir() + "/in.wav", "x"));
    ASSERT_TRUE(fixtures::WriteFile(dir() + "/sub/deep.wav", "x"));
    ASSERT_TRUE(fixtures::WriteFile(tmp_.file("secret.wav"), "x"));
    // A relative link target is read from the directory holding the link, so alias.wav leads to
    // audio/in.wav and stays inside.
    ASSERT_EQ(symlink("in.wav", (dir() + "/alias.wav").c_str()), 0);
    ASSERT_EQ(symlink(tmp_.file("secret.wav").c_str(), (dir() + "/leak.wav").c_str()), 0);
    // new.wav is never created, so this link dangles. Creating a file through it would put that
    // file beside the audio directory, which is why the sink test expects a refusal too.
    ASSERT_EQ(symlink(tmp_.file("new.wav").c_str(), (dir() + "/dangling.wav").c_str()), 0);
    // With this link "up/secret.wav" reaches the outside file although the text has no ".." in it,
    // so looking at the text alone would not catch it.
    ASSERT_EQ(symlink(tmp_.path().c_str(), (dir() + "/up").c_str()), 0);
    // A FIFO lies inside the directory but is not a regular file, and a plain open of one for
    // reading can block until a writer appears.
    ASSERT_EQ(mkfifo((dir() + "/pipe").c_str(), 0644), 0);
    real_ = Real(dir());
  }
  std::string dir() const { return tmp_.file("audio"); }

  fixtures::TempDir tmp_;
  // The directory with its links resolved. Tests pass dir() in and expect real_ out, so they also
  // hold where the temporary directory is itself reached through a link.
  std::string real_;
};

// Being inside is judged after links and ".." are followed: "sub/../in.wav" is accepted as real_ +
// "/in.wav", while "leak.wav" is refused although the link itself sits in the directory. A source
// must also exist and be a regular file, which rules out "sub", "pipe" and ".".
TEST_F(AudioPaths, SourcesResolveOnlyToRegularFilesInside) {
  struct Case {
    std::string path;
    std::string resolved;  // empty: refused
  };
  const Case cases[] = {
      {"in.wav", "/in.wav"},
      {"sub/deep.wav", "/sub/deep.wav"},
      {"sub/../in.wav", "/in.wav"},
      {"alias.wav", "/in.wav"},
      {"", ""},
      {"../secret.wav", ""},
      {"/etc/passwd", ""},
      {"leak.wav", ""},
      {"up/secret.wav", ""},
      {"dangling.wav", ""},
      {"missing.wav", ""},
      {"sub", ""},
      {"pipe", ""},
      {".", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The marker text shows that a refusal leaves the caller's string as it was.
    std::string resolved = "untouched";
    const bool ok = audio_paths::ResolveSource(dir(), c.path, &resolved);
    EXPECT_EQ(ok, !c.resolved.empty());
    if (ok) {
      EXPECT_EQ(resolved, real_ + c.resolved);
    }
    if (!ok) {
      EXPECT_EQ(resolved, "untouched");
    }
  }
  // An absolute path is accepted when it lies inside, so "/etc/passwd" in the table is refused for
  // where it is and not for its leading slash.
  std::string resolved;
  EXPECT_TRUE(audio_paths::ResolveSource(dir(), dir() + "/in.wav", &resolved));
  EXPECT_EQ(resolved, real_ + "/in.wav");
}

// The file itself may be missing but its directory may not: "sub/new.wav" is accepted and
// "nodir/new.wav" is refused. An existing regular file such as in.wav is accepted as a sink as
// well, and a link inside resolves to its target, so "alias.wav" gives "/in.wav".
TEST_F(AudioPaths, SinksMayBeNewButNeverLeadOut) {
  struct Case {
    std::string path;
    std::string resolved;
  };
  const Case cases[] = {
      {"out.wav", "/out.wav"},
      {"in.wav", "/in.wav"},
      {"sub/new.wav", "/sub/new.wav"},
      {"alias.wav", "/in.wav"},
      {"../out.wav", ""},
      {"/tmp/out.wav", ""},
      {"leak.wav", ""},
      {"dangling.wav", ""},
      {"up/new.wav", ""},
      {"nodir/new.wav", ""},
      {"sub/", ""},
      {"..", ""},
      {"pipe", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string resolved;
    const bool ok = audio_paths::ResolveSink(dir(), c.path, &resolved);
    EXPECT_EQ(ok, !c.resolved.empty());
    if (ok) {
      EXPECT_EQ(resolved, real_ + c.resolved);
    }
  }
}

// A sink may be new, but that leniency does not stretch to the audio directory: with "none"
// missing, even the plain name "out.wav" is refused.
TEST_F(AudioPaths, NothingResolvesWithoutTheDirectory) {
  std::string resolved;
  EXPECT_FALSE(audio_paths::ResolveSource(tmp_.file("none"), "in.wav", &resolved));
  EXPECT_FALSE(audio_paths::ResolveSink(tmp_.file("none"), "out.wav", &resolved));
}

// A connection text is a source followed by comma-separated options. File names in it are replaced
// by resolved paths and the rest is kept, so "file:in.wav,realtime,play=o.wav" changes in two
// places and keeps "realtime" between them. Repeating an option refuses the whole text, and prompt
// and then-silence are refused after null.
TEST_F(AudioPaths, ConnectionTextsAreCheckedAndRewritten) {
  struct Case {
    std::string text;
    std::string out;  // empty with refused
    bool ok;
  };
  const Case cases[] = {
      {"", "", true},
      {"null", "null", true},
      {"alsa", "alsa", true},
      {"alsa:hw", "alsa:hw", true},
      {"pcmfast", "pcmfast", true},
      {"file:in.wav", "file:" + real_ + "/in.wav", true},
      {"file:in.wav,realtime,play=o.wav",
       "file:" + real_ + "/in.wav,realtime,play=" + real_ + "/o.wav", true},
      {"null,play=o.wav", "null,play=" + real_ + "/o.wav", true},
      {"file:in.wav,prompt=1500,realtime", "file:" + real_ + "/in.wav,prompt=1500,realtime", true},
      {"file:in.wav,realtime,then-silence", "file:" + real_ + "/in.wav,realtime,then-silence", true},
      {"file:in.wav,then-silence,then-silence", "", false},
      {"null,then-silence", "", false},
      {"file:in.wav,prompt=", "", false},
      {"file:in.wav,prompt=12345678", "", false},
      {"file:in.wav,prompt=1e3", "", false},
      {"file:in.wav,prompt=5,prompt=6", "", false},
      {"null,prompt=5", "", false},
      {"file:../secret.wav", "", false},
      {"file:/etc/passwd", "", false},
      {"file:leak.wav", "", false},
      {"file:a,b", "", false},
      {"file:", "", false},
      {"alsa:", "", false},
      {"alsa,realtime", "", false},
      {"file:in.wav,realtime,realtime", "", false},
      {"null,play=a.wav,play=b.wav", "", false},
      {"null,play=../x.wav", "", false},
      {"pcmfastx", "", false},
      {"alsa:hw:0", "alsa:hw:0", true},
      {"alsa:file:/tmp/x", "", false},
      {"alsa:tee:x", "", false},
      {"alsa:hw:../x", "", false},
      {"/etc/passwd", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting from a non-empty string gives the first row its meaning: an accepted empty text has
    // to clear the output, not just return true.
    std::string out = "untouched";
    EXPECT_EQ(audio_paths::ConfineConnectionText(dir(), c.text, &out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.out);
    }
  }
}

// A refused connection text says which part was refused and why, for the
// log: a misspelt name, a file outside, a playback file that cannot be
// made, a source or option of another form.
TEST_F(AudioPaths, ARefusedConnectionTextSaysWhy) {
  struct Case {
    std::string text;
    std::string why;
  };
  // Input refusals quote the resolved directory, real_, while the playback refusal quotes dir() as
  // it was passed in. A missing input carries the system's error text instead, so a misspelt name
  // reads differently from one that leads outside.
  const Case cases[] = {
      {"file:mispelt.wav", "refused input 'mispelt.wav': No such file or directory"},
      {"file:../secret.wav,realtime",
       "refused input '../secret.wav': not inside the audio directory " + real_},
      {"file:leak.wav", "refused input 'leak.wav': not inside the audio directory " + real_},
      {"file:pipe", "refused input 'pipe': not a regular file"},
      {"file:", "refused input '': no file named"},
      {"file:in.wav,play=../o.wav",
       "refused playback file '../o.wav': no file can be made there inside the audio "
       "directory " + dir()},
      {"speaker", "refused source 'speaker': not null, alsa, alsa:DEVICE or file:NAME"},
      {"null,realtime", "refused option 'realtime' of source 'null'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out;
    std::string why;
    EXPECT_FALSE(audio_paths::ConfineConnectionText(dir(), c.text, &out, &why));
    EXPECT_EQ(why, c.why);
  }
  // After an accepted text the reason stays empty, so a caller can log it without mixing up the
  // two outcomes.
  std::string out;
  std::string why;
  EXPECT_TRUE(audio_paths::ConfineConnectionText(dir(), "file:in.wav", &out, &why));
  EXPECT_EQ(why, "");
}

// A resolved path with a comma would split differently in the library.
TEST_F(AudioPaths, ResolvedPathWithACommaIsRefused) {
  // The file exists under its full name, comma included, so a lookup of the whole name would
  // succeed. Both the connection text and the setting text have to be refused all the same.
  ASSERT_TRUE(fixtures::WriteFile(dir() + "/a,b.wav", "x"));
  std::string out;
  EXPECT_FALSE(audio_paths::ConfineConnectionText(dir(), "file:a,b.wav", &out));
  EXPECT_EQ(audio_paths::ConfineSettingText(dir(), "SD:Input_File=a,b.wav", &out),
            SettingCheck::kRefused);
}

// There are three outcomes: a text naming no file is unchanged, one whose files all resolve is
// rewritten, and one with a bad name or option is refused. A play= part is found without the "SD:"
// prefix and also after another setting, as in "SD:New_Call=1,play=o.wav".
TEST_F(AudioPaths, SettingTextsNamingFiles) {
  struct Case {
    std::string text;
    SettingCheck check;
    std::string out;
  };
  const Case cases[] = {
      {"SD:Log_Level=2", SettingCheck::kUnchanged, ""},
      {"SD:Speech_Start=120", SettingCheck::kUnchanged, ""},
      {"SD:Input_File=in.wav", SettingCheck::kRewritten, "SD:Input_File=" + real_ + "/in.wav"},
      {"SD:Input_File=../secret.wav", SettingCheck::kRefused, ""},
      {"SD:Input_File=/etc/passwd", SettingCheck::kRefused, ""},
      {"SD:Input_File=", SettingCheck::kRefused, ""},
      // A switch takes a file source's options, each once, and no sink.
      {"SD:Input_File=in.wav,realtime,prompt=300", SettingCheck::kRewritten,
       "SD:Input_File=" + real_ + "/in.wav,realtime,prompt=300"},
      {"SD:Input_File=in.wav,then-silence", SettingCheck::kRewritten,
       "SD:Input_File=" + real_ + "/in.wav,then-silence"},
      {"SD:Input_File=in.wav,loud", SettingCheck::kRefused, ""},
      {"SD:Input_File=in.wav,realtime,realtime", SettingCheck::kRefused, ""},
      {"SD:Input_File=in.wav,play=o.wav", SettingCheck::kRefused, ""},
      {"SD:play=o.wav", SettingCheck::kRewritten, "SD:play=" + real_ + "/o.wav"},
      {"play=o.wav", SettingCheck::kRewritten, "play=" + real_ + "/o.wav"},
      {"SD:New_Call=1,play=o.wav", SettingCheck::kRewritten,
       "SD:New_Call=1,play=" + real_ + "/o.wav"},
      {"SD:play=../o.wav", SettingCheck::kRefused, ""},
      {"SD:New_Call=1,play=/tmp/o.wav", SettingCheck::kRefused, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out;
    std::string why;
    EXPECT_EQ(audio_paths::ConfineSettingText(dir(), c.text, &out, &why), c.check);
    // The output is compared just for rewritten texts; an unchanged one tells the caller to go on
    // using the text it already has.
    if (c.check == SettingCheck::kRewritten) {
      EXPECT_EQ(out, c.out);
    }
    // A reason accompanies a refusal and nothing else, so unchanged and rewritten texts must both
    // leave it empty.
    EXPECT_EQ(why.empty(), c.check != SettingCheck::kRefused) << why;
  }
  // The reason names the option and what a switch takes.
  std::string out;
  std::string why;
  audio_paths::ConfineSettingText(dir(), "SD:Input_File=in.wav,loud", &out, &why);
  EXPECT_EQ(why,
            "refused option 'loud' of input 'in.wav': a switch takes realtime, then-silence and "
            "prompt=MS, each once, as a file: source does");
}

// Fields are split at semicolons and counted from 0: field 3 of "pcm;lib.so;x;file:a;rest" is
// "file:a", ending at the next semicolon. A field past the end and a null text both give an empty
// string, so callers cannot tell a missing field from an empty one.
TEST(AudioStringFields, SplitLikeTheServerCore) {
  EXPECT_EQ(audio_paths::AudioStringField("pcm;lib.so;x;file:a", 3), "file:a");
  EXPECT_EQ(audio_paths::AudioStringField("pcm;lib.so;x;file:a;rest", 3), "file:a");
  EXPECT_EQ(audio_paths::AudioStringField("pcm;lib.so", 1), "lib.so");
  EXPECT_EQ(audio_paths::AudioStringField("pcm", 1), "");
  EXPECT_EQ(audio_paths::AudioStringField(nullptr, 0), "");
  EXPECT_TRUE(audio_paths::IsBareLibraryName("audlinux.so"));
  // A bare name has no slash and no two dots in a row, so "a..so" is refused even though it would
  // not leave a directory.
  for (const char* name : {"", "/lib/a.so", "sub/a.so", "..", "a..so"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(audio_paths::IsBareLibraryName(name));
  }
}

}  // namespace pap_bind_paths_test

// grammarc: the grammar compiler from a shell.
//
//   grammarc [-o FILE | -d DIR] [name=value ...] FILE.bnf   compile
//   grammarc -dump [-v LEVEL] FILE.fsg                      list a grammar file
//   grammarc -test FILE.fsg WORD ...                        2 sentence, +1 may go on
//   grammarc -translate FILE.fst WORD ...                   the translation (status 1
//                                                           and why, when none)
//   grammarc -enumerate [-t] [-p] [-a] [-visits N] [-depth N] FILE.fsg
//   grammarc -print [-t] FILE.fsg WORD ...                  every parse
//   grammarc package -task FILE.tid -aid FILE.aid [-lang LANG] -o FILE.pkg FILE.bnf
//                                     graph and parse image for the grammar
//                                     decoder, over the task's pools and the
//                                     model's phone translator
//   grammarc --help                                         the usage
//
// Compile options are the flat interface's names; values that read as
// integers (decimal or 0x) are passed as integers, the file and locale
// options as texts.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/resolve.h"
#include "foundation/stanza.h"
#include "grammar/grammar_actions.h"
#include "grammar/grammar_diag.h"
#include "grammar/grammar_support.h"
#include "grammar/tfsg.h"
#include "grammar/zv.h"
#include "grammarc/grammar_package.h"
#include "server/session.h"
#include "vocab/bsf_cloud.h"
#include "vocab/bsf_trans.h"

namespace {

using namespace grammar;

constexpr int kUsageError = 2;
constexpr char kGrammarcUsage[] =
    "usage: grammarc [-o FILE | -d DIR] [name=value ...] FILE.bnf\n"
    "         compiles a grammar; name=value are compile options (integers, or texts for\n"
    "         bnfFile, fsgFile, fsgDirectory, locale)\n"
    "       grammarc -dump [-v LEVEL] FILE.fsg\n"
    "         lists a compiled grammar\n"
    "       grammarc -test FILE.fsg WORD ...\n"
    "         prints 2 when the words are a sentence of the grammar, +1 when it may go on\n"
    "       grammarc -translate FILE.fst WORD ...\n"
    "         prints the words' translation (status 1 and why, when there is none)\n"
    "       grammarc -print [-t] FILE.fsg WORD ...\n"
    "         prints every parse of the words (-t: with translations)\n"
    "       grammarc -enumerate [-t] [-p] [-a] [-visits N] [-depth N] FILE.fsg\n"
    "         lists the sentences of a grammar, one a line: -t with each word's tag\n"
    "         (word:tag), -p with each sentence's probability first; without -a, a state\n"
    "         is left once for each state it leads to (one sentence of each shape), -a\n"
    "         takes every arc (every sentence); -visits N: a state entered at most N\n"
    "         times on one sentence's path (loops; 1 when not given); -depth N: at most\n"
    "         N arcs a sentence (100 when not given)\n"
    "       grammarc package -task FILE.tid -aid FILE.aid [-lang LANG] -o FILE.pkg FILE.bnf\n"
    "         writes the graph and parse image of a grammar for the grammar decoder, over\n"
    "         the task's pools and the acoustic model's phone translator\n"
    "       grammarc --help\n"
    "         this text\n"
    "The BNF grammarc reads:\n"
    "  <name> = ALTERNATIVE | ALTERNATIVE ... .   a rule: its alternatives, then a period\n"
    "  <<name>> = ... .   a sentence's rule (the grammar's root; with none, the first rule)\n"
    "  An alternative is words and <rules>; after one, ? makes it optional, * repeats it\n"
    "  any number of times, + once or more. ( ... | ... ) groups alternatives in place,\n"
    "  { ... } groups them and marks them for the translation. word:\"text\" (or word:N)\n"
    "  gives a word a tag that comes back with it (an annotation). +N before an\n"
    "  alternative weights it. -> TEXT at an alternative's end is its translation, $1,\n"
    "  $2 ... standing for its items' own; a grammar has tags or translations, not both.\n"
    "  // or ; starts a comment to the end of the line; \\ escapes a character (\\.).\n"
    "  Example: <<order>> = <thing> <thing> .  <thing> = bad:\"$=1\" | cab:\"$=2\" .\n";

// A command line grammarc cannot take: the reason, then the usage, status 2.
struct UsageError {
  std::string why;
};

[[noreturn]] void BadUsage(const std::string& why) { throw UsageError{why}; }

// The option reader's own complaints (a missing value) are usage errors too.
template <typename Parse>
void ParseOptions(Parse parse) {
  try {
    parse();
  } catch (const GrammarError& e) {
    BadUsage(e.what());
  }
}

bool IsTextOption(const std::string& name) {
  return name == "bnfFile" || name == "fsgFile" || name == "fsgDirectory" || name == "locale";
}

// Prints the interface's message; the exit status of result.
int Report(int result) {
  if (ZvMsgBuf[0] != '\0') std::fprintf(stderr, "%s%s", ZvMsgBuf, result == kZvFailed ? "\n" : "");
  return result == kZvFailed ? 1 : 0;
}

int CompileCommand(int argc, char** argv) {
  TArgs args(argc, argv);
  std::vector<std::string> names;
  std::vector<std::string> texts;
  names.reserve(static_cast<std::size_t>(argc) * 2);
  texts.reserve(static_cast<std::size_t>(argc) * 2);
  std::vector<ZvArg> options;
  auto add = [&](const std::string& name, const std::string& value) {
    names.push_back(name);
    texts.push_back(value);
    char* end = nullptr;
    const long number = std::strtol(value.c_str(), &end, 0);
    intptr_t v = !IsTextOption(name) && !value.empty() && *end == '\0'
                     ? static_cast<intptr_t>(number)
                     : reinterpret_cast<intptr_t>(texts.back().c_str());
    options.push_back({names.back().c_str(), v});
  };
  ParseOptions([&] {
    while (!args.Done()) {
      const char* value = nullptr;
      if (args.Arg("-o", value)) {
        add("fsgFile", value);
      } else if (args.Arg("-d", value)) {
        add("fsgDirectory", value);
      } else if (args.Arg(nullptr, value)) {
        const char* eq = std::strchr(value, '=');
        if (value[0] == '-') BadUsage(std::string("unknown option '") + value + "'");
        if (eq != nullptr) {
          add(std::string(value, eq), eq + 1);
        } else {
          add("bnfFile", value);
        }
      }
    }
  });
  return Report(ZvCompileGrammar(static_cast<int>(options.size()), options.data()));
}

std::vector<const char*> Words(TArgs& args, int argc, char** argv, int from) {
  (void)args;
  std::vector<const char*> words;
  for (int i = from; i < argc; ++i) words.push_back(argv[i]);
  words.push_back(nullptr);
  return words;
}

// Matches the words (a null-ended list, kept in list) against the
// grammar; true, with the parse's actions, when the grammar takes them.
bool MatchWords(TFSG& g, const std::vector<const char*>& words, TStringList* list,
                TStringList* actions) {
  for (const char* w : words)
    if (w != nullptr) list->Add(w);
  int more = 0;
  return g.Match(*list, nullptr, *actions, &more) > 0.0;
}

// The texts the parse's actions leave on stack: one for a translation.
void TextsOf(TStringList& actions, TStringList* stack) {
  for (int i = 0; i < actions.count(); ++i) DoActions(*stack, actions[i].c_str());
}

// -translate: the translation of the words, or why there is none, with
// status 1: the grammar does not take them, it gives them no translation,
// or their word annotations stay separate texts that no "->" joins.
int TranslateCommand(TFSG& g, const std::vector<const char*>& words) {
  TStringList list;
  TStringList actions;
  if (!MatchWords(g, words, &list, &actions)) {
    std::fprintf(stderr, "grammarc: the grammar does not take these words\n");
    return 1;
  }
  TStringList stack;
  TextsOf(actions, &stack);
  if (stack.count() == 0) {
    std::fprintf(stderr,
                 "grammarc: the words match, but the grammar gives them no translation: an "
                 "alternative needs \"-> TEXT\", or its words annotations (WORD:TEXT)\n");
    return 1;
  }
  if (stack.count() > 1) {
    std::fprintf(stderr,
                 "grammarc: the words match, but their annotations give %d separate texts and "
                 "none joins them: the last can take the others in (WORD:\"{1} {2} TEXT\"), or "
                 "the alternative can end in \"-> TEXT\" instead of annotations\n",
                 stack.count());
    return 1;
  }
  std::printf("%s\n", stack[0].c_str() != nullptr ? stack[0].c_str() : "");
  return 0;
}

// -print: every parse of the words; status 1 and a message when there is
// none. -t prints each parse's translation; a grammar whose words' tags stay
// separate texts (one of tags, not translations) has none, so its parses
// are printed with their tags and a note says why.
int PrintCommand(TFSG& g, const std::vector<const char*>& words, bool translations) {
  TStringList list;
  TStringList actions;
  if (!MatchWords(g, words, &list, &actions)) {
    std::fprintf(stderr, "grammarc: no parse: the grammar does not take these words\n");
    return 1;
  }
  if (translations) {
    TStringList stack;
    TextsOf(actions, &stack);
    if (stack.count() > 1) {
      std::fprintf(stderr,
                   "grammarc: -t: the words' annotations give %d separate texts that no "
                   "translation joins (tags, not translations); their parses with the tags:\n",
                   stack.count());
      translations = false;
    }
  }
  std::fflush(stderr);
  int more = 0;
  g.Match(list, nullptr, translations ? 1 : 0, &more);
  return 0;
}

struct Unload {
  void operator()(TFSG* g) const { ZvUnloadFSG(g); }
};

std::unique_ptr<TFSG, Unload> Load(const char* path) {
  TFSG* g = nullptr;
  if (ZvLoadFSG(path, &g) != kZvOk) {
    Report(kZvFailed);
    return nullptr;
  }
  return std::unique_ptr<TFSG, Unload>(g);
}

// The package through a temporary file renamed over out_path: a failed
// write leaves the earlier package whole, and no link is followed.
bool WritePackageFile(const char* out_path, const std::string& bytes) {
  const std::string temporary = std::string(out_path) + ".tmp";
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  int error = done == bytes.size() ? 0 : (errno != 0 ? errno : EIO);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(temporary.c_str(), out_path) == 0) return true;
  if (error == 0) error = errno;
  ::unlink(temporary.c_str());
  errno = error;
  return false;
}

// Pools and translator set up as a session of the task has them.
int PackageCommand(int argc, char** argv) {
  TArgs args(argc, argv);
  const char* task_path = nullptr;
  const char* aid_path = nullptr;
  const char* out_path = nullptr;
  const char* bnf = nullptr;
  grammarc::PackageOptions options;
  ParseOptions([&] {
    while (!args.Done()) {
      const char* value = nullptr;
      if (args.Arg("-task", task_path) || args.Arg("-aid", aid_path) || args.Arg("-o", out_path)) {
      } else if (args.Arg("-lang", value)) {
        options.language = value;
      } else if (args.IsArg("-")) {
        const char* option = nullptr;
        args.Arg(nullptr, option);
        BadUsage(std::string("package: unknown option '") + option + "'");
      } else if (bnf == nullptr && args.Arg(nullptr, bnf)) {
      } else {
        const char* extra = nullptr;
        args.Arg(nullptr, extra);
        BadUsage(std::string("package: one grammar FILE.bnf only, not also '") + extra + "'");
      }
    }
  });
  std::string missing;
  const std::pair<const char*, const char*> needed[] = {{task_path, "-task FILE.tid"},
                                                        {aid_path, "-aid FILE.aid"},
                                                        {out_path, "-o FILE.pkg"},
                                                        {bnf, "the grammar FILE.bnf"}};
  for (const auto& [given, what] : needed)
    if (given == nullptr) missing += std::string(missing.empty() ? "" : ", ") + what;
  if (!missing.empty()) BadUsage("package: missing " + missing);
  options.bnf_path = bnf;
  Session session;
  Resolve aid("Parameters", 6, 6);
  if (aid.open(aid_path, kStanzaReadOnly) != 0) {
    std::fprintf(stderr, "cannot open %s\n", aid_path);
    return 1;
  }
  BsfTrans trans(&session);
  if (trans.Initialize(&session, aid, aid_path) != 0) {
    std::fprintf(stderr, "cannot load the phone translator of %s\n", aid_path);
    return 1;
  }
  Resolve task("Task", 6, 6);
  if (task.open(task_path, kStanzaReadOnly) != 0) {
    std::fprintf(stderr, "cannot open %s\n", task_path);
    return 1;
  }
  BsfCloud cloud(&session, nullptr);
  cloud.setBsfTrans(&trans);
  cloud.Add_Pool("", 1);
  task.SetStanza("Files");
  const char* pool = task.FileQ("Baseform-Pools");
  if (pool == nullptr || cloud.Add_Pool(pool, 0) < 0) {
    std::fprintf(stderr, "cannot load the pools of %s\n", task_path);
    return 1;
  }
  cloud.Set_Context(0, 0);
  grammarc::CloudPronunciations pronunciations(&cloud);
  std::string bytes, error;
  if (!grammarc::BuildGrammarPackage(options, pronunciations, &bytes, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (!WritePackageFile(out_path, bytes)) {
    std::fprintf(stderr, "cannot write %s: %s\n", out_path, std::strerror(errno));
    return 1;
  }
  return 0;
}

int Run(int argc, char** argv) {
  if (argc < 2) BadUsage("missing a grammar to compile, or a command");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "-help" ||
      (command == "package" && argc > 2 &&
       (std::strcmp(argv[2], "--help") == 0 || std::strcmp(argv[2], "-h") == 0))) {
    std::fputs(kGrammarcUsage, stdout);
    return 0;
  }
  if (command == "package") return PackageCommand(argc - 1, argv + 1);
  if (command == "-dump") {
    TArgs args(argc - 1, argv + 1);
    int verbose = 1;
    const char* path = nullptr;
    ParseOptions([&] {
      args.Arg("-v", verbose);
      if (args.IsArg("-")) {
        const char* option = nullptr;
        args.Arg(nullptr, option);
        BadUsage(std::string("-dump: unknown option '") + option + "'");
      }
      if (!args.Arg(nullptr, path)) BadUsage("-dump: missing the grammar FILE.fsg");
      if (!args.Done()) BadUsage("-dump: one grammar file only");
    });
    TFSG g(path, TSubFSG::kEqNone);
    g.ReadFile(path, verbose == 0 ? 1 : verbose);
    return 0;
  }
  if (command == "-test" || command == "-translate" || command == "-print") {
    int first = 2;
    int translations = 0;
    if (command == "-print" && argc > first && std::strcmp(argv[first], "-t") == 0) {
      translations = 1;
      ++first;
    }
    if (argc <= first) BadUsage(command + ": missing the grammar file");
    auto g = Load(argv[first]);
    if (g == nullptr) return 1;
    TArgs unused(argc, argv);
    std::vector<const char*> words = Words(unused, argc, argv, first + 1);
    if (command == "-test") {
      int status = 0;
      if (ZvTest(g.get(), words.data(), &status) == kZvFailed) return Report(kZvFailed);
      std::printf("%d\n", status);
    } else if (command == "-translate") {
      return TranslateCommand(*g, words);
    } else {
      return PrintCommand(*g, words, translations != 0);
    }
    return 0;
  }
  if (command == "-enumerate") {
    TArgs args(argc - 1, argv + 1);
    int translations = 0, probabilities = 0, all = 0, visits = 1, depth = 100;
    const char* path = nullptr;
    ParseOptions([&] {
      while (!args.Done()) {
        if (args.Arg("-t")) {
          translations = 1;
        } else if (args.Arg("-p")) {
          probabilities = 1;
        } else if (args.Arg("-a")) {
          all = 1;
        } else if (args.Arg("-visits", visits) || args.Arg("-depth", depth)) {
        } else if (path == nullptr && !args.IsArg("-") && args.Arg(nullptr, path)) {
        } else {
          const char* option = nullptr;
          args.Arg(nullptr, option);
          BadUsage(std::string("-enumerate: ") +
                   (option[0] == '-' ? "unknown option '" : "one grammar file only, not also '") +
                   option + "'");
        }
      }
      if (path == nullptr) BadUsage("-enumerate: missing the grammar FILE.fsg");
    });
    auto g = Load(path);
    if (g == nullptr) return 1;
    g->Enumerate(translations, probabilities, all, visits, depth);
    return 0;
  }
  return CompileCommand(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "grammarc: %s\n%s", e.why.c_str(), kGrammarcUsage);
    return kUsageError;
  } catch (const grammar::GrammarError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

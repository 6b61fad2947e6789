// grammarc: the grammar compiler from a shell.
//
//   grammarc [-o FILE | -d DIR] [name=value ...] FILE.bnf   compile
//   grammarc -dump [-v LEVEL] FILE.fsg                      list a grammar file
//   grammarc -test FILE.fsg WORD ...                        2 sentence, +1 may go on
//   grammarc -translate FILE.fst WORD ...                   the translation
//   grammarc -enumerate [-t] [-p] [-a] [-visits N] [-depth N] FILE.fsg
//   grammarc -print [-t] FILE.fsg WORD ...                  every parse
//
// Compile options are the flat interface's names; values that read as
// integers (decimal or 0x) are passed as integers, the file and locale
// options as texts.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "grammar/grammar_diag.h"
#include "grammar/grammar_support.h"
#include "grammar/tfsg.h"
#include "grammar/zv.h"

namespace {

using namespace grammar;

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
  while (!args.Done()) {
    const char* value = nullptr;
    if (args.Arg("-o", value)) {
      add("fsgFile", value);
    } else if (args.Arg("-d", value)) {
      add("fsgDirectory", value);
    } else if (args.Arg(nullptr, value)) {
      const char* eq = std::strchr(value, '=');
      if (value[0] == '-') Error("invalid option '%s'", value);
      if (eq != nullptr) {
        add(std::string(value, eq), eq + 1);
      } else {
        add("bnfFile", value);
      }
    }
  }
  return Report(ZvCompileGrammar(static_cast<int>(options.size()), options.data()));
}

std::vector<const char*> Words(TArgs& args, int argc, char** argv, int from) {
  (void)args;
  std::vector<const char*> words;
  for (int i = from; i < argc; ++i) words.push_back(argv[i]);
  words.push_back(nullptr);
  return words;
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

int Run(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: grammarc [-o FILE | -d DIR] [name=value ...] FILE.bnf\n"
                         "       grammarc -dump [-v LEVEL] FILE\n"
                         "       grammarc -test|-translate|-print [-t] FILE WORD ...\n"
                         "       grammarc -enumerate [-t] [-p] [-a] [-visits N] [-depth N] FILE\n");
    return 2;
  }
  const std::string command = argv[1];
  if (command == "-dump") {
    TArgs args(argc - 1, argv + 1);
    int verbose = 1;
    args.Arg("-v", verbose);
    const char* path = nullptr;
    if (!args.Arg(nullptr, path) || !args.Done()) args.Error();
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
    if (argc <= first) Error("missing grammar file");
    auto g = Load(argv[first]);
    if (g == nullptr) return 1;
    TArgs unused(argc, argv);
    std::vector<const char*> words = Words(unused, argc, argv, first + 1);
    if (command == "-test") {
      int status = 0;
      if (ZvTest(g.get(), words.data(), &status) == kZvFailed) return Report(kZvFailed);
      std::printf("%d\n", status);
    } else if (command == "-translate") {
      char* text = nullptr;
      if (ZvGetTranslation(g.get(), words.data(), &text) == kZvFailed) return Report(kZvFailed);
      std::printf("%s\n", text != nullptr ? text : "(no match)");
      ZvDelete(text);
    } else {
      TStringList list;
      for (const char* w : words) {
        if (w != nullptr) list.Add(w);
      }
      int more = 0;
      g->Match(list, nullptr, translations, &more);
    }
    return 0;
  }
  if (command == "-enumerate") {
    TArgs args(argc - 1, argv + 1);
    int translations = 0, probabilities = 0, all = 0, visits = 1, depth = 100;
    const char* path = nullptr;
    while (!args.Done()) {
      if (args.Arg("-t")) {
        translations = 1;
      } else if (args.Arg("-p")) {
        probabilities = 1;
      } else if (args.Arg("-a")) {
        all = 1;
      } else if (args.Arg("-visits", visits) || args.Arg("-depth", depth)) {
      } else if (path == nullptr && args.Arg(nullptr, path)) {
      } else {
        args.Error();
      }
    }
    if (path == nullptr) args.Error();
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
  } catch (const grammar::GrammarError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

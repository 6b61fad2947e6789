// Every file the engine opens goes through the stored-file opener: a raw
// open, fopen or file stream elsewhere in engine/ is a fault unless a
// comment beside it ("raw open: <why>") says why it must differ. Opens of
// directories (O_DIRECTORY, O_PATH) and of files made anew (O_CREAT with
// O_EXCL), which nothing planted can stand in for, pass as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace raw_open_check_test {

namespace fs = std::filesystem;

struct Finding {
  int line;
  // The whole source line as written, not just the call.
  std::string call;
};

// The text with comments and string or character literals blanked (line
// ends kept), so that a word in them is never taken for a call.
std::string CodeOnly(const std::string& text) {
  // Only characters are replaced, so offsets and line numbers in the result fit the original text
  // too.
  std::string out = text;
  enum { kCode, kLine, kBlock, kString, kChar } state = kCode;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (state) {
      case kCode:
        if (c == '/' && next == '/')
          state = kLine;
        else if (c == '/' && next == '*')
          state = kBlock;
        else if (c == '"')
          state = kString;
        else if (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1]))))
          state = kChar;  // not a digit separator
        else
          continue;
        if (state == kString || state == kChar) continue;  // the quote stays
        // Blanks the first slash; the rest of the comment is blanked in its own state.
        out[i] = ' ';
        break;
      case kLine:
        if (c == '\n')
          state = kCode;
        else
          out[i] = ' ';
        break;
      case kBlock:
        if (c == '*' && next == '/') {
          out[i] = out[i + 1] = ' ';
          // Steps over the slash, so it can't be taken for the start of another comment.
          ++i;
          state = kCode;
        } else if (c != '\n') {
          out[i] = ' ';
        }
        break;
      case kString:
      case kChar:
        if (c == '\\') {
          out[i] = ' ';
          // The escaped character goes together with its backslash, so \" doesn't end the string.
          // An escaped line end is kept for the line count.
          if (i + 1 < text.size() && text[i + 1] != '\n') out[++i] = ' ';
        } else if ((state == kString && c == '"') || (state == kChar && c == '\'')) {
          state = kCode;
        } else if (c != '\n') {
          out[i] = ' ';
        }
        break;
    }
  }
  return out;
}

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Raw opens in one source text that no comment explains.
std::vector<Finding> RawOpens(const std::string& text) {
  static const char* const kCalls[] = {"open",  "openat",  "open64", "openat64",
                                       "fopen", "freopen", "creat"};
  // Naming one of these types is enough for a finding, with no parenthesis needed.
  static const char* const kStreams[] = {"ifstream", "ofstream", "fstream", "basic_filebuf"};
  const std::string code = CodeOnly(text);
  const std::vector<std::string> raw_lines = Lines(text);
  std::vector<Finding> found;
  auto line_of = [&](std::size_t at) {
    return 1 +
           static_cast<int>(std::count(code.begin(), code.begin() + static_cast<long>(at), '\n'));
  };
  auto explained = [&](int line) {
    for (int l = line; l >= 1 && l >= line - 4; --l)
      if (raw_lines[static_cast<std::size_t>(l - 1)].find("raw open:") != std::string::npos)
        return true;
    return false;
  };
  for (std::size_t i = 0; i < code.size();) {
    // Only the start of a word is examined, so reopen and is_open never match open.
    if (!IsWordChar(code[i]) || (i > 0 && IsWordChar(code[i - 1]))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < code.size() && IsWordChar(code[end])) ++end;
    const std::string word = code.substr(i, end - i);
    const std::size_t at = i;
    // Moves past the word but not its arguments, so an open nested inside another call is still
    // seen.
    i = end;
    bool is_stream = false;
    for (const char* s : kStreams) is_stream = is_stream || word == s;
    bool is_call = false;
    for (const char* c : kCalls) is_call = is_call || word == c;
    if (!is_stream && !is_call) continue;
    std::string args;
    if (is_call) {
      std::size_t p = end;
      while (p < code.size() && std::isspace(static_cast<unsigned char>(code[p]))) ++p;
      // Without a parenthesis the name is not a call.
      if (p >= code.size() || code[p] != '(') continue;
      // A member (file->open, s.open) is the object's own door; a name
      // after a type is a declaration.
      std::size_t b = at;
      while (b > 0 && std::isspace(static_cast<unsigned char>(code[b - 1]))) --b;
      // At the start of the text a semicolon stands in, which none of the tests below rejects.
      const char before = b > 0 ? code[b - 1] : ';';
      if (before == '.' || before == '>') continue;  // s.open, p->open, T<X> open(...)
      if (before == ':' && b > 1 && code[b - 2] == ':') {
        // Class::open is the class's own; ::open and std::fopen are raw.
        std::size_t w = b - 2;
        while (w > 0 && IsWordChar(code[w - 1])) --w;
        // The word before the colons: empty for ::open and std for std::fopen, which both go on,
        // but Stanza for Stanza::open, which is skipped.
        const std::string scope = code.substr(w, b - 2 - w);
        if (!scope.empty() && scope != "std") continue;
      }
      if (IsWordChar(before) || before == '*' || before == '&') {
        // In int open( the word before is a type, so it is a declaration; return open( is the one
        // case where a word before it still leaves a call. After * or & the word is empty, which
        // also counts as a declaration.
        std::size_t w = b;
        while (w > 0 && IsWordChar(code[w - 1])) --w;
        if (code.substr(w, b - w) != "return") continue;
      }
      // Follows the parentheses to the matching one, so flags on a later line are included and a
      // nested call such as p.c_str() doesn't end the arguments early. If none matches, the rest
      // of the text is taken.
      int depth = 0;
      std::size_t q = p;
      for (; q < code.size(); ++q) {
        if (code[q] == '(') ++depth;
        if (code[q] == ')' && --depth == 0) break;
      }
      args = code.substr(p, q - p);
      // Looks in the blanked code, so a flag named in a string or comment excuses nothing.
      const bool directory =
          args.find("O_DIRECTORY") != std::string::npos || args.find("O_PATH") != std::string::npos;
      // Both flags are required: O_CREAT alone may open a file that already exists.
      const bool fresh =
          args.find("O_CREAT") != std::string::npos && args.find("O_EXCL") != std::string::npos;
      if (directory || fresh) continue;
    }
    // The line where the name stands, even if its arguments run on below.
    const int line = line_of(at);
    if (explained(line)) continue;
    std::size_t first = raw_lines[static_cast<std::size_t>(line - 1)].find_first_not_of(" \t");
    if (first != std::string::npos && raw_lines[static_cast<std::size_t>(line - 1)][first] == '#')
      continue;  // #include <fstream>
    found.push_back({line, raw_lines[static_cast<std::size_t>(line - 1)]});
  }
  return found;
}

TEST(RawOpenCheck, FindsEveryUnexplainedOpenAndNothingElse) {
  const struct {
    const char* name;
    const char* text;
    // The output stream row expects 1: the type in the declaration counts, while out.open is a
    // member call and does not.
    int found;
  } rows[] = {
      {"plain open", "int f() { return ::open(p, O_RDONLY); }\n", 1},
      {"open after =", "const int fd = open(p.c_str(), O_WRONLY | O_TRUNC, 0644);\n", 1},
      {"openat of a file", "int fd = ::openat(dir, name,\n    O_RDONLY | O_NONBLOCK);\n", 1},
      {"stdio", "FILE* f = std::fopen(path, \"w\");\n", 1},
      {"stream", "std::ifstream in(path);\n", 1},
      {"output stream", "std::ofstream out;\nout.open(path);\n", 1},
      {"two in one", "a = open(x, O_RDONLY); b = fopen(y, \"r\");\n", 2},
      {"explained beside", "FILE* f = fopen(p, \"a\");  // raw open: the operator's log\n", 0},
      {"explained above", "// raw open: a device\n//\nint fd = open(\"/dev/x\", O_RDONLY);\n", 0},
      {"explained too far above", "// raw open: why\n\n\n\n\n\nint fd = open(p, O_RDONLY);\n", 1},
      {"directory", "int d = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);\n", 0},
      {"path handle", "int d = openat(r, n, O_PATH | O_NOFOLLOW);\n", 0},
      {"made anew", "int fd = open(t, O_WRONLY | O_CREAT | O_EXCL, 0600);\n", 0},
      {"created, not exclusive", "int fd = open(t, O_WRONLY | O_CREAT, 0600);\n", 1},
      {"member", "if (file->open(path, mode) == 0) s.open(p, 0);\n", 0},
      {"class's own", "int Stanza::open(const char* n) { return Stanza::open(n, 0); }\n", 0},
      {"global and std", "::open(p, O_RDONLY); std::fopen(p, \"r\");\n", 2},
      {"a lock named so", "std::lock_guard<std::mutex> open(lock());\n", 0},
      {"header", "#include <fstream>\n", 0},
      {"declaration", "int open(const char* name, int mode);\nbool open() const;\n", 0},
      {"door", "int fd = OpenStoredFile(p, O_RDONLY, StoredLinks::kFollow);\n", 0},
      {"in a comment", "// we open(p) here; /* fopen(q) */\n", 0},
      {"in a string", "trace(\"fopen(x) failed\", 'o');\n", 0},
      {"a word ending so", "reopen(x); is_open(y); fopen_s;\n", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(static_cast<int>(RawOpens(r.text).size()), r.found);
  }
}

// The engine's own sources: nothing opened outside the door unexplained.
TEST(RawOpenCheck, TheEngineOpensFilesOnlyThroughTheDoor) {
  const char* root = std::getenv("KEL_SOURCE_DIR");
  // Ends the test here, as a path can't be built from a null pointer.
  ASSERT_NE(root, nullptr) << "KEL_SOURCE_DIR names the source tree";
  const fs::path engine = fs::path(root) / "engine";
  // The directory walk below would throw if this were missing.
  ASSERT_TRUE(fs::is_directory(engine)) << engine;
  // The door itself.
  const fs::path door = engine / "foundation" / "stored_file.cpp";
  int files = 0;
  std::string report;
  for (const auto& entry : fs::recursive_directory_iterator(engine)) {
    const fs::path& p = entry.path();
    if (!entry.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h")) continue;
    // The opener has to make the raw call itself, so it is left out.
    if (p == door) continue;
    std::ifstream in(p);
    std::stringstream text;
    text << in.rdbuf();
    ++files;
    for (const Finding& f : RawOpens(text.str()))
      report +=
          p.lexically_relative(root).string() + ":" + std::to_string(f.line) + ": " + f.call + "\n";
  }
  // Guards against a wrong or nearly empty tree, where an empty report would prove nothing.
  EXPECT_GT(files, 100);
  // Compared as text, so a failure prints all the findings at once with path and line.
  EXPECT_EQ(report, "") << "open the file through foundation/stored_file.h, or say beside it "
                           "why it must differ (\"raw open: ...\")";
}

}  // namespace raw_open_check_test

/*
 * Scans, rewrites and evaluates action strings. GetActionArg is the one parser of numbered
 * references; the other scanners step over whatever it rejects one character at a time, so a trail
 * byte is not taken for a brace or separator. Merging and remapping build new strings and leave
 * their inputs alone. Evaluation works on a stack of texts, where the output of one segment is
 * available to the next.
 */
#include "grammar/grammar_actions.h"

#include <climits>
#include <cstring>
#include <vector>

#include "grammar/grammar_diag.h"

namespace grammar {

namespace {

bool AtSeparator(const char* p) { return *p != '\0' && _mbsnextc(p) == kActionSeparator; }

bool AtTopRef(const char* p) { return p[0] == '{' && p[1] == '}'; }

// Copies the character at p to out and returns the next position.
const char* CopyChar(std::string* out, const char* p) {
  const char* next = _mbsinc(p);
  out->append(p, static_cast<std::size_t>(next - p));
  return next;
}

// Copies text with every reference {j} rewritten as {j + shift}.
void CopyShifted(std::string* out, const char* text, int shift) {
  const char* p = text;
  while (*p != '\0') {
    int k = 0;
    if (GetActionArg(p, k)) {
      PutArg(out, k + shift);
    } else {
      p = CopyChar(out, p);
    }
  }
}

}  // namespace

bool GetActionArg(const char*& cursor, int& n) {
  const char* p = cursor;
  if (*p != '{') return false;
  p = _mbsinc(p);
  if (*p == '}') return false;
  long long value = 0;
  while (*p != '}') {
    if (*p == '\0' || AtSeparator(p)) return false;
    // Characters other than digits are skipped, so "{1x2}" reads as 12 and "{x}" as 0; a larger
    // number sticks at INT_MAX instead of overflowing.
    if (*p >= '0' && *p <= '9') value = std::min<long long>(value * 10 + (*p - '0'), INT_MAX);
    p = _mbsinc(p);
  }
  n = static_cast<int>(value);
  cursor = p + 1;
  return true;
}

int MaxActionArg(const char* action) {
  int max = 0;
  const char* p = action;
  while (*p != '\0' && !AtSeparator(p)) {
    int k = 0;
    if (GetActionArg(p, k)) {
      max = std::max(max, k);
    } else {
      p = _mbsinc(p);
    }
  }
  return max;
}

void PutArg(std::string* out, int n) { *out += "{" + std::to_string(n) + "}"; }

std::string MergeActions(const char* inner, const char* outer) {
  if (inner == nullptr) inner = "";
  if (outer == nullptr) outer = "";
  int n = MaxActionArg(outer);
  if (n == 0) {
    Warning("merging '%s' and '%s'", inner, outer);
    return outer;
  }
  std::string out;
  const char* p = outer;
  while (*p != '\0') {
    int k = 0;
    if (!GetActionArg(p, k)) {
      p = CopyChar(&out, p);
    } else if (k != n) {
      PutArg(&out, k);
    } else {
      // With outer "{1} x {2}" and inner "{1} y {2}", n is 2 and inner shifts by 1, giving "{1} x
      // {2} y {3}".
      CopyShifted(&out, inner, n - 1);
    }
  }
  return out;
}

std::string RemapArgs(const char* action, int max, int* used) {
  for (int k = 0; k <= max; ++k) used[k] = 0;
  const char* p = action;
  while (*p != '\0') {
    int k = 0;
    if (GetActionArg(p, k)) {
      if (k <= max) used[k] = 1;
    } else {
      p = _mbsinc(p);
    }
  }
  // Turns the presence flags into ranks: for "{3} {1}" and max 3, used goes from 0,1,0,1 to
  // 0,1,0,2 and the result reads "{2} {1}".
  int rank = 0;
  for (int k = 0; k <= max; ++k) {
    if (used[k] != 0) used[k] = ++rank;
  }
  std::string out;
  p = action;
  while (*p != '\0') {
    int k = 0;
    if (!GetActionArg(p, k)) {
      p = CopyChar(&out, p);
    } else {
      PutArg(&out, k <= max ? used[k] : k);
    }
  }
  return out;
}

void DoActions(TStringList& stack, const char* action) {
  if (action == nullptr) return;
  const char* segment = action;
  for (;;) {
    int n = MaxActionArg(segment);
    for (const char* q = segment; *q != '\0'; q = _mbsinc(q)) {
      if (AtTopRef(q)) {
        ++n;
        break;
      }
    }
    int size = stack.count();
    if (size < n) Error("need %d items on stack, have %d", n, size);
    std::string out;
    const char* p = segment;
    while (*p != '\0' && !AtSeparator(p)) {
      int k = 0;
      int index = -1;
      if (AtTopRef(p)) {
        index = size - 1;
        p += 2;
      } else if (GetActionArg(p, k)) {
        // With three entries and the action "{1}-{2}", n is 2, so the references read indexes 1
        // and 2 and the bottom entry stays.
        index = size - n + k - 1;
      } else {
        p = CopyChar(&out, p);
        continue;
      }
      // A reference "{0}" (digits absent) reaches below the entries taken.
      if (index < 0) Error("need %d items on stack, have %d", n + 1, size);
      const char* text = stack[index].c_str();
      if (text != nullptr) out += text;
    }
    // The entries go only now, since the output was copied from their text; even an empty segment
    // pushes one.
    stack.Delete(size - n, n);
    stack.Append(mbstring(out.c_str()));
    if (*p == '\0') break;
    segment = _mbsinc(p);
  }
}

mbstring DoActions(TStringList& actions) {
  TStringList stack;
  for (int i = 0; i < actions.count(); ++i) DoActions(stack, actions[i].c_str());
  if (stack.count() >= 2) {
    Debug("stack has %d elements\n", stack.count());
    Error("internal error: stack has %d elements", stack.count());
  }
  // Checked before indexing, because stack[0] on an empty list would create the element.
  if (stack.count() == 0) return mbstring();
  return mbstring(stack[0].c_str());
}

}  // namespace grammar

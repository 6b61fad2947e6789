/*
 * Builds a list of alternative phrases for a stretch of frames from a text file of timed words and
 * phrases. Get_List drives it: ReadFile collects the entries in range, setSilenceWord bridges gaps
 * between phrases, and IndexStarts sorts entries by start frame. A depth-first search then joins
 * entries whose end and start frames meet, first with phrases alone and then with single words
 * too, and retrievePhrases keeps the distinct results. The search keeps pointers into phrases_ and
 * words_, so both must be complete before it begins. The lists handed out are the object's own
 * buffers and are overwritten by the next query.
 */
#include "decoder/altmap.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/log_report.h"
#include "foundation/logfile.h"
#include "foundation/sort.h"
#include "foundation/stored_file.h"
#include "foundation/tokenizer.h"
#include "server/tag_map.h"
#include "vocab/dc_vocab.h"
#include "vocab/dc_vocab_list.h"

namespace {

constexpr char kGetListRoutine[] = "AltMap::Get_List";
constexpr char kDelims[] = " \t\r\n";
constexpr char kQuote[] = "~";
constexpr int kAltMapFineTrace = 3;
constexpr int kNodeBlock = 1024;
// Kept between queries: node blocks enough for ordinary files, and a line
// and a mark table of ordinary length.
constexpr std::size_t kKeptNodeBlocks = 4;
// Applies to marks_ as well, which uses one byte per frame.
constexpr std::size_t kKeptLineBytes = 1 << 16;
// Frames beyond this are no frame numbers; keeps end + 1 and the mark
// table's size in range.
constexpr long kMaxFrame = 1000000000L;
// 16777216 frames, which also bounds the bytes marks_ can take.
constexpr long kMaxRange = 1L << 24;

// Is the next token a quoted one?
bool NextIsQuoted(const char* cursor) {
  if (cursor == nullptr) return false;
  cursor += std::strspn(cursor, kDelims);
  return *cursor == kQuote[0];
}

char* NextToken(char*& cursor) {
  if (cursor == nullptr) return nullptr;
  return stretok(cursor, kDelims, kQuote);
}

// Accepts a token only if all of it is a decimal number within kMaxFrame: "+5" passes, "12a", "-"
// and an empty token do not. value is left unchanged on failure. ReadWord parses scores with it
// too, so they obey the same limit.
bool ParseFrame(const char* token, int& value) {
  if (token == nullptr || *token == '\0') return false;
  const char* p = token;
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return false;
  // strtol sets errno on overflow but never clears it, so an older error would otherwise look like
  // a failure here.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(token, &end, 10);
  if (errno != 0 || *end != '\0' || v > kMaxFrame || v < -kMaxFrame) return false;
  value = static_cast<int>(v);
  return true;
}

bool NextInt(char*& cursor, int& value) { return ParseFrame(NextToken(cursor), value); }

// The 32-bit FNV-1a hash. Different texts may share a value, so equal hashes are only a reason to
// compare the spellings.
uint32_t TextHash(const char* s) {
  uint32_t h = 2166136261u;
  for (; *s != '\0'; ++s) h = (h ^ static_cast<uint8_t>(*s)) * 16777619u;
  return h;
}

// Compares addresses, not text. Only copies of silence_ hold this pointer, so a word from the file
// counts as real even if it is spelled the same.
bool IsSilence(const altWord* w) { return w->spelling == AltMap::kSilenceText; }

// Scores come from the file: sums saturate instead of overflowing.
int32_t AddScores(int32_t a, int64_t b) {
  // The sum is made in 64 bits and then clamped: INT32_MAX plus 5 stays INT32_MAX.
  return static_cast<int32_t>(std::clamp<int64_t>(a + b, INT32_MIN, INT32_MAX));
}

int16_t Score16(int32_t v) {
  return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

// Baseform id of the first lexeme of spelling in the vocabulary of that
// name (any client's); 0 when not found.
uint32_t FirstBaseform(const char* vocab, const char* spelling) {
  for (int i = 0; i < DC_Vocab_List::kCapacity; ++i) {
    DC_Vocab* v = Vocab_List.Get(i);
    // A vocabulary of the right name that lacks the word is passed over, and the search goes on.
    // The first one that has the word decides, even when it has no lexeme and the answer is 0.
    if (v == nullptr || v->Spellings() == nullptr || std::strcmp(v->Get_Id(), vocab) != 0) continue;
    const int word = v->Wordnum(spelling);
    if (word <= 0 || !v->In_Vocab(word)) continue;
    const int lexeme = v->First_Lexeme(word);
    return lexeme >= 0 ? static_cast<uint32_t>(v->Bsfnum(lexeme)) : 0u;
  }
  return 0;
}

// Reads one line whole into line (newline dropped); false at the end.
bool ReadWholeLine(std::FILE* f, std::vector<char>& line) {
  line.clear();
  char chunk[1024];
  bool any = false;
  // fgets delivers at most 1023 characters at a time, so a line of 2500 takes three rounds. The
  // line break is copied along, but kDelims contains it, so it never becomes part of an unquoted
  // token.
  while (std::fgets(chunk, sizeof chunk, f) != nullptr) {
    any = true;
    const std::size_t n = std::strlen(chunk);
    line.insert(line.end(), chunk, chunk + n);
    if (n > 0 && chunk[n - 1] == '\n') break;
  }
  // Added even when nothing was read, so line is a valid string in every case.
  line.push_back('\0');
  return any;
}

}  // namespace

AltMap::AltMap() : phrases_(0, 64), words_(0, 256) {
  silence_.spelling = kSilenceText;
  silence_.hash = TextHash(kSilenceText);
}

AltMap::~AltMap() = default;

// Takes a flag prefix off the front of a word and moves *text past it. There are three forms:
// bytes 0x10..0x1f carry four bits each, lowest first, so 0x13 0x12 gives 0x23; byte 1 is followed
// by two bytes holding the complement of a 16-bit value, so 01 FF FE gives 1; a byte from 2 to 15
// is itself the value. Text with no prefix gives 0 and stays where it is.
uint32_t AltMap::stripFlag(char** text) {
  auto* p = reinterpret_cast<unsigned char*>(*text);
  uint32_t flags = 0;
  if ((p[0] & 0x10) != 0 && p[0] < 0x20) {
    int shift = 0;
    // At most eight bytes are taken, since a ninth would shift beyond the 32 bits of flags.
    while ((p[0] & 0xf0) == 0x10 && shift < 32) {
      flags |= static_cast<uint32_t>(p[0] & 0x0f) << shift;
      shift += 4;
      ++p;
    }
  } else if (p[0] == 1) {
    // A zero byte means the string ends inside the prefix. Testing p[1] first avoids reading past
    // that end, and *text is left unmoved.
    if (p[1] == 0 || p[2] == 0) return 0;
    flags = static_cast<uint16_t>(~((p[1] << 8) | p[2]));
    p += 3;
  } else if (p[0] >= 2 && p[0] <= 15) {
    flags = p[0];
    ++p;
  }
  *text = reinterpret_cast<char*>(p);
  return flags;
}

AltMap::AltNode* AltMap::newNode(altWord* w) {
  // Counts every node handed out in the query, recycled ones included, so the cap limits the work
  // of the search and not just its memory.
  if (nodes_made_ >= kNodeCap) return nullptr;
  AltNode* n;
  if (!free_nodes_.empty()) {
    n = free_nodes_.back();
    free_nodes_.pop_back();
  } else {
    const auto block = static_cast<std::size_t>(block_used_ / kNodeBlock);
    // The blocks are allocated separately, so nodes keep their addresses when node_blocks_ grows;
    // parent and next pointers rely on that.
    if (block == node_blocks_.size()) node_blocks_.push_back(std::make_unique<AltNode[]>(kNodeBlock));
    n = &node_blocks_[block][static_cast<std::size_t>(block_used_ % kNodeBlock)];
    ++block_used_;
  }
  ++nodes_made_;
  n->word = w;
  n->parent = nullptr;
  n->next = nullptr;
  n->children = 0;
  // Silence links two entries in time but is not a word, so it adds nothing to nwords and is left
  // out of results.
  n->real = !IsSilence(w);
  n->nwords = n->real ? 1 : 0;
  n->start = w->start;
  n->end = w->end;
  n->score = w->score;
  n->hash = w->hash;
  return n;
}

void AltMap::addOnTop(AltNode* n) { top_ = n; }

// Makes a node that continues parent's chain and inherits its place in the stack order, but does
// not touch top_; the caller does that. Returns null when the chain already has kMaxWords real
// words or the node cap is reached.
AltMap::AltNode* AltMap::extend(altWord* w, AltNode* parent) {
  if (parent == nullptr || parent->nwords >= altphrase::kMaxWords) return nullptr;
  AltNode* n = newNode(w);
  if (n == nullptr) return nullptr;
  n->parent = parent;
  n->next = parent->next;
  n->nwords = parent->nwords + (n->real ? 1 : 0);
  // The count keeps the parent alive as long as a chain runs through it; deleteNode takes it back.
  ++parent->children;
  return n;
}

// The parents of a node are never on the stack themselves (their first
// child took their place), so only the top moves.
void AltMap::deleteNode(AltNode* n) {
  if (n != top_ || n->children != 0) return;
  top_ = n->next;
  // Climbs toward the root, freeing each parent whose last child has just gone. If B follows A and
  // has children C and D, deleting D frees D alone, and deleting C then frees C, B and A.
  for (;;) {
    KEL_TRACE(Logfile::NBST, kAltMapFineTrace, "Delete a node at %d %s\n", n->word->start, n->word->spelling);
    AltNode* parent = n->parent;
    free_nodes_.push_back(n);
    if (parent == nullptr || --parent->children != 0) break;
    n = parent;
  }
}

// Drops all nodes at once while keeping the blocks for reuse. The free list must be emptied
// together with block_used_, or a node could be handed out twice. nodes_made_ is not reset, so the
// cap holds for the whole query.
void AltMap::FreeNodes() {
  top_ = nullptr;
  free_nodes_.clear();
  block_used_ = 0;
}

void AltMap::TrimKept() {
  // One pathological file may make every node the cap allows and hold a
  // huge line: what a query needed beyond the usual goes back afterwards.
  FreeNodes();
  // No node may be in use at this point, because the removed blocks take their nodes with them.
  if (node_blocks_.size() > kKeptNodeBlocks) node_blocks_.resize(kKeptNodeBlocks);
  // Swapping with an empty vector gives the memory back; clear would keep the capacity.
  if (free_nodes_.capacity() > kKeptNodeBlocks * kNodeBlock) std::vector<AltNode*>().swap(free_nodes_);
  if (line_.capacity() > kKeptLineBytes) std::vector<char>().swap(line_);
  if (marks_.capacity() > kKeptLineBytes) std::vector<uint8_t>().swap(marks_);
}

// Marks frames s to e, both included, as covered, after cutting them to the query's range. With
// from_ = 100, a word at 90..105 sets marks 0..5.
void AltMap::markTime(int s, int e) {
  const int a = std::max(s, from_);
  const int b = std::min(e, to_);
  for (int f = a; f <= b; ++f) marks_[static_cast<std::size_t>(f - from_)] = 1;
}

// Reads a text, an optional sounds-like text and a score; the caller fills in the times. "cat 40"
// has no sounds-like text, while "cat ~12~ 40" has "12", because the quotes stop it from being
// taken as the score. On false the word may be half filled and must be dropped.
bool AltMap::ReadWord(char*& cursor, altWord& w) {
  char* text = NextToken(cursor);
  if (text == nullptr) {
    KEL_TRACE(Logfile::NBST, 1, "AltMap: missing word text in line %d\n", lines_);
    return false;
  }
  w = altWord{};
  w.flags = stripFlag(&text);
  // A sounds-like text is quoted, or at least no number.
  const bool quoted = NextIsQuoted(cursor);
  char* next = NextToken(cursor);
  int score = 0;
  const char* like = nullptr;
  if (next == nullptr) return false;
  if (quoted || !ParseFrame(next, score)) {
    like = next;
    if (!NextInt(cursor, score)) return false;
  }
  // The tokens lie in line_, which the next line overwrites, so the word needs copies. The flag
  // prefix is already gone, so spellings compare equal whatever flags they carried.
  w.spelling = pool_->Store(text);
  w.soundslike = like != nullptr ? pool_->Store(like) : nullptr;
  if (w.spelling == nullptr || (like != nullptr && w.soundslike == nullptr)) return false;
  w.score = score;
  w.hash = TextHash(w.spelling);
  return true;
}

// Reads the rest of a phrase line: word count, start frame, then the words, with a boundary after
// each but the last, which ends at end. The phrase is cut to the query's range: words that start
// before from_ are skipped, and the first one ending after to_ stops it. Words recorded up to then
// are kept, also when the line breaks off.
void AltMap::ReadPhraseLine(char* cursor, int end) {
  int n = 0;
  int start = 0;
  if (!NextInt(cursor, n) || n <= 0 || !NextInt(cursor, start) || start > to_) return;
  int record = -1;
  for (int k = 0; k < n; ++k) {
    altWord w;
    if (!ReadWord(cursor, w)) return;
    int wordEnd = end;
    int nextStart = end;
    if (k < n - 1) {
      int v = 0;
      if (!NextInt(cursor, v)) return;
      // A plain number is both the end of this word and the start of the next. A negative one is
      // only the end, and the next start follows: "30" gives an end and start of 30, while "-28
      // 31" ends the word at 28 and starts the next at 31.
      if (v < 0) {
        wordEnd = -v;
        if (!NextInt(cursor, nextStart)) return;
      } else {
        wordEnd = nextStart = v;
      }
    }
    w.start = start;
    w.end = wordEnd;
    // Done before the range test, so a word reaching past to_ still keeps its frames from being
    // taken for silence.
    markTime(start, wordEnd);
    if (wordEnd > to_) return;
    if (record < 0 && start >= from_ && wordEnd <= to_) {
      phrases_.append(altphrase{});
      record = phrases_.size() - 1;
    }
    if (record >= 0) {
      altphrase& p = phrases_[record];
      if (p.count < altphrase::kMaxWords) {
        // Each word must end after it starts. Joining looks for entries that start where the last
        // one ended, so a word of no length could follow itself.
        if (w.end <= w.start) w.end = w.start + 1;
        p.words[p.count++] = w;
        p.score = AddScores(p.score, w.score);
      }
    }
    start = nextStart;
  }
}

// Reads the single words that share frames n1..n2. Returns false to end the whole reading once a
// line starts after from_max_ and ends after to_; lines that merely fall partly outside the range
// are skipped. These words do not mark frames, so gaps are judged by the phrases alone.
bool AltMap::ReadWordLine(char* cursor, int n1, int n2) {
  if (n1 > from_max_ && n2 > to_) return false;
  if (n1 < from_ || n2 > to_) return true;
  if (n2 <= n1) n2 = n1 + 1;
  int count = 0;
  if (!NextInt(cursor, count) || count <= 0) return true;
  for (int k = 0; k < count; ++k) {
    altWord w;
    // A malformed word ends the line, but the words before it stay.
    if (!ReadWord(cursor, w)) break;
    w.start = n1;
    w.end = n2;
    words_.append(w);
  }
  return true;
}

bool AltMap::ReadFile(std::FILE* f) {
  while (ReadWholeLine(f, line_)) {
    ++lines_;
    char* cursor = line_.data();
    int n1 = 0;
    int n2 = 0;
    // For a phrase line n2 is the end of the phrase, so this skips both kinds of line when they
    // end before the range.
    if (!NextInt(cursor, n1) || !NextInt(cursor, n2) || n2 < from_) continue;
    if (n1 == -99) {
      ReadPhraseLine(cursor, n2);
    } else if (!ReadWordLine(cursor, n1, n2)) {
      break;
    }
  }
  return true;
}

// Turns each run of unmarked frames between two marked ones into a phrase holding only silence, so
// that phrases on either side of a pause can be joined. Gaps touching either end of the range get
// none. Needs the marks of the whole file and must run before IndexStarts, which would otherwise
// miss the new phrases.
void AltMap::setSilenceWord() {
  const int frames = to_ - from_ + 1;
  int f = 1;
  while (f < frames - 1) {
    if (marks_[static_cast<std::size_t>(f)] != 0 || marks_[static_cast<std::size_t>(f - 1)] == 0) {
      ++f;
      continue;
    }
    int g = f;
    while (g < frames && marks_[static_cast<std::size_t>(g)] == 0) ++g;
    if (g < frames) {
      altphrase p{};
      p.words[0] = silence_;
      // Runs from the last marked frame before the gap to the first one after it, so its ends meet
      // its neighbours. With from_ = 100 and words at 100..110 and 115..130, f is 11 and g is 15,
      // giving silence at 110..115.
      p.words[0].start = from_ + f - 1;
      p.words[0].end = from_ + g;
      p.count = 1;
      phrases_.append(p);
    }
    f = g + 1;
  }
}

// Builds (start, index) pairs in sorted order, so gluePhrase can find all entries starting at a
// frame by binary search. Entries with the same start stay in the order they were added.
void AltMap::IndexStarts() {
  word_starts_.clear();
  phrase_starts_.clear();
  for (int i = 0; i < words_.size(); ++i) word_starts_.emplace_back(words_[i].start, i);
  for (int i = 0; i < phrases_.size(); ++i)
    if (phrases_[i].count > 0) phrase_starts_.emplace_back(phrases_[i].words[0].start, i);
  std::sort(word_starts_.begin(), word_starts_.end());
  std::sort(phrase_starts_.begin(), phrase_starts_.end());
}

// Fills the stack with every entry that starts in from_..from_max_. Single words take part when
// wordsToo is zero, and non-zero means phrases only; gluePhrase reads it the same way. Both loops
// run backwards, so the earliest phrase ends up on top, with the words beneath the phrases.
void AltMap::setEndNodeStack(int wordsToo) {
  auto inStart = [this](int s) { return s >= from_ && s <= from_max_; };
  if (wordsToo == 0) {
    for (int i = words_.size() - 1; i >= 0; --i) {
      if (!inStart(words_[i].start)) continue;
      AltNode* n = newNode(&words_[i]);
      if (n == nullptr) return;
      n->next = top_;
      addOnTop(n);
    }
  }
  for (int i = phrases_.size() - 1; i >= 0; --i) {
    altphrase& p = phrases_[i];
    if (p.count == 0 || !inStart(p.words[0].start)) continue;
    AltNode* n = newNode(&p.words[0]);
    if (n == nullptr) return;
    n->next = top_;
    addOnTop(n);
    for (int k = 1; k < p.count; ++k) {
      // Each further word takes the place of the one before it on the stack, so a phrase is
      // represented by its last node alone and the others are reached through parent.
      AltNode* c = extend(&p.words[k], top_);
      if (c == nullptr) break;
      addOnTop(c);
    }
  }
}

// Takes the top chain and continues it with every entry that starts exactly where it ends. A chain
// that cannot go on is handed to retrievePhrases if its end lies in to_min_..to_, and is then
// removed. The search ends when the stack is empty or a cap on nodes or retrievals is met, so the
// stack may still hold chains afterwards.
void AltMap::gluePhrase(int wordsToo) {
  while (top_ != nullptr && retrievals_ < kRetrievalCap && nodes_made_ < kNodeCap) {
    AltNode* n = top_;
    const int32_t e = n->end;
    bool first = true;
    // The first extension takes n's place on the stack, the others go on top.
    auto place = [&](AltNode* c) {
      c->next = first ? n->next : top_;
      top_ = c;
      first = false;
    };
    // The pairs enclose every index with start e, since sorting is by start first and by index
    // second.
    const std::pair<int32_t, int32_t> lo{e, INT32_MIN};
    const std::pair<int32_t, int32_t> hi{e, INT32_MAX};
    if (wordsToo == 0) {
      auto a = std::lower_bound(word_starts_.begin(), word_starts_.end(), lo);
      auto b = std::upper_bound(a, word_starts_.end(), hi);
      for (; a != b; ++a) {
        AltNode* c = extend(&words_[a->second], n);
        if (c != nullptr) place(c);
      }
    }
    auto a = std::lower_bound(phrase_starts_.begin(), phrase_starts_.end(), lo);
    auto b = std::upper_bound(a, phrase_starts_.end(), hi);
    for (; a != b; ++a) {
      altphrase& p = phrases_[a->second];
      AltNode* c = extend(&p.words[0], n);
      if (c == nullptr) continue;
      for (int k = 1; k < p.count; ++k) {
        AltNode* d = extend(&p.words[k], c);
        // A phrase that does not fit whole is still placed, as far as it got.
        if (d == nullptr) break;
        c = d;
      }
      place(c);
    }
    // A changed top means that n was continued and now lives on as a parent. Otherwise it is a
    // dead end, and it must be retrieved before it is deleted, because retrievePhrases walks the
    // chain from top_.
    if (top_ != n) continue;
    if (e >= to_min_ && e <= to_) retrievePhrases();
    deleteNode(n);
  }
}

// Takes every run of words in the top chain that starts by from_max_ and ends at to_min_ or later,
// and adds it to results_. With words at 10..20, 20..30 and 30..40, from_max_ = 20 and to_min_ =
// 30, that gives words 1-3, 1-2, 2-3 and 2 alone. This is why gluePhrase need not stop at chains
// that can still grow.
void AltMap::retrievePhrases() {
  ++retrievals_;
  const AltNode* chain[altphrase::kMaxWords];
  int m = 0;
  for (const AltNode* x = top_; x != nullptr && m < altphrase::kMaxWords; x = x->parent)
    if (x->real) chain[m++] = x;
  std::reverse(chain, chain + m);
  for (int i = 0; i < m && chain[i]->start <= from_max_; ++i) {
    for (int j = m - 1; j >= i && chain[j]->end >= to_min_; --j) {
      const int count = j - i + 1;
      int32_t score = 0;
      uint32_t hash = 0;
      for (int k = i; k <= j; ++k) {
        score = AddScores(score, chain[k]->score);
        // Multiplying by 31 makes the hash depend on word order. It is only a quick filter: equal
        // hashes are confirmed by comparing the spellings.
        hash = hash * 31u + chain[k]->hash;
      }
      // A result of the same spellings only keeps the better score.
      int same = -1;
      for (int r = 0; r <= last_result_ && same < 0; ++r) {
        const altphrase& p = results_[static_cast<std::size_t>(r)];
        if (p.count != count || result_hash_[r] != hash) continue;
        int k = 0;
        while (k < count && std::strcmp(p.words[k].spelling, chain[i + k]->word->spelling) == 0) ++k;
        if (k == count) same = r;
      }
      if (same >= 0) {
        altphrase& p = results_[static_cast<std::size_t>(same)];
        // Only the total is raised; the words keep the times, flags and single scores of the first
        // find.
        if (score > p.score) p.score = score;
        continue;
      }
      int slot = -1;
      // While there is room the phrase is appended. In a full table it replaces the first entry
      // with a lower score, and is dropped if there is none.
      if (last_result_ < kResults - 1) {
        slot = ++last_result_;
      } else {
        for (int r = 0; r < kResults && slot < 0; ++r)
          if (results_[static_cast<std::size_t>(r)].score < score) slot = r;
      }
      if (slot < 0) continue;
      altphrase& p = results_[static_cast<std::size_t>(slot)];
      // The words are copied, so results outlast the nodes and the changes made to the stack.
      for (int k = 0; k < count; ++k) p.words[k] = *chain[i + k]->word;
      p.count = count;
      p.score = score;
      result_hash_[slot] = hash;
    }
  }
}

// Writes the recognised words to the front of out_words_ as phrase 0. The spelling of a tag may
// hold several words, so it is split at spaces, with ' as the quote, and each part gets its own
// entry. Tags whose spelling or vocabulary can't be had are skipped.
void AltMap::BuildDecoded(TagMap* tags, int ntags, const int* tagList) {
  out_count_ = 0;
  if (tags == nullptr || tagList == nullptr) return;
  for (int t = 0; t < ntags && out_count_ < kDecodedWords; ++t) {
    const char* spelling = nullptr;
    const char* vocab = nullptr;
    const char* like = nullptr;
    if (tags->Get_Spelling(tagList[t], &spelling) != 0 || tags->Get_Vocab(tagList[t], &vocab) != 0 ||
        spelling == nullptr || vocab == nullptr)
      continue;
    if (tags->Get_SoundsLike(tagList[t], &like) != 0) like = nullptr;
    // The pool's copies are split in place.
    char* parts = const_cast<char*>(pool_->Store(spelling));
    char* likes = like != nullptr ? const_cast<char*>(pool_->Store(like)) : nullptr;
    const char* vocabName = pool_->Store(vocab);
    if (parts == nullptr || vocabName == nullptr) continue;
    while (out_count_ < kDecodedWords) {
      char* part = stretok(parts, " ", "'");
      if (part == nullptr) break;
      // Sounds-like parts are taken in step with the spelling parts; when they run out, the
      // spelling itself goes into vocab.
      char* likePart = likes != nullptr ? stretok(likes, " ", "'") : nullptr;
      _TQ_WORD& o = out_words_[static_cast<std::size_t>(out_count_++)];
      o = _TQ_WORD{};
      o.tag = static_cast<uint32_t>(tagList[t]);
      o.flags = FirstBaseform(vocabName, part);
      o.score = 0;
      o.spelling = part;
      o.vocab = likePart != nullptr ? likePart : part;
    }
  }
}

// out_indices_[1] is the number of decoded words, because phrase 0 starts at index 0, so it must
// be set before this is called. Only spellings count, not times or scores.
bool AltMap::SameAsDecoded(const altphrase& r) const {
  if (r.count != out_indices_[1]) return false;
  for (int k = 0; k < r.count; ++k)
    if (std::strcmp(r.words[k].spelling, out_words_[static_cast<std::size_t>(k)].spelling) != 0) return false;
  return true;
}

int AltMap::Get_List(const char* file, int from, int fromMax, int toMin, int to, TagMap* tags, int ntags,
                     int* tagList, int* nphrases, int** indices, int* nwords, _TQ_WORD** words) {
  KEL_TRACE(Logfile::NBST, kAltMapFineTrace, "AltMap: get alt_list from %d (%d) to (%d) %d\n", from, fromMax, toMin, to);
  *nphrases = 0;
  *indices = nullptr;
  *nwords = 0;
  *words = nullptr;
  if (out_words_ == nullptr) {
    out_words_.reset(new (std::nothrow) _TQ_WORD[kOutWords]);
    if (out_words_ == nullptr) {
      LogMessage(KDZAE0001W, kGetListRoutine, "Failed to allocate storage for '%s'.", "alternate_words");
      return -1;
    }
  }
  if (pool_ == nullptr) {
    pool_.reset(new (std::nothrow) SessionStringPool());
    if (pool_ == nullptr) {
      LogMessage(KDZAE0001W, kGetListRoutine, "Failed to allocate storage for '%s'.", "strings");
      return -1;
    }
  } else {
    // Spellings handed out by the last query point into this pool, so callers must not keep them
    // beyond this call.
    pool_->Reset();
  }
  if (out_indices_ == nullptr) {
    out_indices_.reset(new (std::nothrow) int[kOutIndices]);
    if (out_indices_ == nullptr) {
      LogMessage(KDZAE0001W, kGetListRoutine, "Failed to allocate storage for '%s'.", "phrase_indices");
      return -1;
    }
  }
  phrases_.clear();
  words_.clear();
  if (results_ == nullptr) results_ = std::make_unique<altphrase[]>(kResults);
  last_result_ = -1;
  lines_ = 0;
  // This and retrievals_ are reset once per query, so both search passes draw on the same caps.
  nodes_made_ = 0;
  retrievals_ = 0;
  FreeNodes();
  from_ = from;
  from_max_ = fromMax;
  to_min_ = toMin;
  to_ = to;

  const long range = static_cast<long>(to) - static_cast<long>(from) + 1;
  // Refused before marks_ is sized, because range becomes its length.
  if (from >= to || from > fromMax || toMin > to || range > kMaxRange || from < -kMaxFrame ||
      to > kMaxFrame) {
    LogMessage(KDZAE0002W, kGetListRoutine, "Received invalid parameter for start or end time.");
    return -1;
  }
  marks_.assign(static_cast<std::size_t>(range), 0);
  std::FILE* f =
      file != nullptr ? OpenStoredStream(file, StoredLinks::kFollow, kAltMapBound) : nullptr;
  if (f == nullptr) {
    LogMessage(KDZAE0004W, kGetListRoutine, "Failed to open file '%s'.", AsFileName(file));
    marks_.clear();
    return -1;
  }
  ReadFile(f);
  std::fclose(f);
  setSilenceWord();
  IndexStarts();

  // First pass, with phrases only. Its finds get kPhraseBonus below, which the second pass does
  // not add, and a phrase found again there must beat the score including the bonus to change it.
  setEndNodeStack(1);
  gluePhrase(1);
  for (int r = 0; r <= last_result_; ++r) {
    altphrase& p = results_[static_cast<std::size_t>(r)];
    p.score = AddScores(p.score, kPhraseBonus);
  }
  // Single words are tried only if phrases left room in the table. The stack is cleared first,
  // since a cap may have stopped the first pass with chains still on it.
  if (last_result_ < kResults - 1) {
    FreeNodes();
    setEndNodeStack(0);
    gluePhrase(0);
  }
  FreeNodes();
  // Sorting moves results_ but not result_hash_, so no phrase may be looked up or added after
  // this. A table that is not full stays in the order the phrases were found.
  if (last_result_ == kResults - 1)
    Qsortd<Descending<&altphrase::score>>(nullptr, kResults, results_.get());
  logPrint(kAltMapFineTrace);

  BuildDecoded(tags, ntags, tagList);
  // Phrase k covers the words from indices[k] up to, but not including, indices[k + 1], so there
  // is one more index than phrases. Two decoded words followed by alternatives of three words and
  // one give 0, 2, 5, 6 and nph = 3.
  int nph = 1;
  out_indices_[0] = 0;
  out_indices_[1] = out_count_;
  const uint32_t firstTag = ntags > 0 && tagList != nullptr ? static_cast<uint32_t>(tagList[0]) : 0u;
  for (int r = 0; r <= last_result_ && nph < kOutPhrases; ++r) {
    const altphrase& p = results_[static_cast<std::size_t>(r)];
    // The decoded phrase is already in the list, so a match isn't repeated; it only supplies the
    // word scores that BuildDecoded left at 0.
    if (SameAsDecoded(p)) {
      for (int k = 0; k < p.count; ++k) out_words_[static_cast<std::size_t>(k)].score = Score16(p.words[k].score);
      continue;
    }
    for (int k = 0; k < p.count && out_count_ < kOutWords; ++k) {
      _TQ_WORD& o = out_words_[static_cast<std::size_t>(out_count_++)];
      o = _TQ_WORD{};
      o.tag = firstTag;
      o.flags = p.words[k].flags;
      o.score = Score16(p.words[k].score);
      o.spelling = p.words[k].spelling;
      // Stays null when the file gave no sounds-like text, unlike the decoded words, which fall
      // back to their spelling.
      o.vocab = p.words[k].soundslike;
    }
    out_indices_[++nph] = out_count_;
  }
  marks_.clear();
  TrimKept();
  *nphrases = nph;
  *indices = out_indices_.get();
  *nwords = out_count_;
  *words = out_words_.get();
  return 0;
}

void AltMap::logPrint(unsigned level) {
  const int lv = static_cast<int>(level);
  // Asked before locking, so a disabled trace costs neither the lock nor the loops. The lock is
  // then held to the end, which keeps the pieces of each line together.
  if (!LoggerP->Enabled(Logfile::NBST, lv)) return;
  LoggerP->Lock();
  LoggerP->SetCategory(Logfile::NBST);
  LoggerP->Log("AltMap: %d lines, %d phrases, %d words, %d nodes, %d retrievals\n", lines_, phrases_.size(),
               words_.size(), nodes_made_, retrievals_);
  for (int i = 0; i < phrases_.size(); ++i) {
    const altphrase& p = phrases_[i];
    LoggerP->Log("  phrase %d:", i);
    for (int k = 0; k < p.count; ++k)
      LoggerP->Log(" %d %s %d", p.words[k].start, p.words[k].spelling, p.words[k].score);
    LoggerP->Log(" -> %d\n", p.count > 0 ? p.words[p.count - 1].end : 0);
  }
  for (int i = 0; i < words_.size(); ++i)
    LoggerP->Log("  word %d: %d %d %s %d\n", i, words_[i].start, words_[i].end, words_[i].spelling,
                 words_[i].score);
  for (int r = 0; r <= last_result_; ++r) {
    const altphrase& p = results_[static_cast<std::size_t>(r)];
    LoggerP->Log("  result %d (%d):", r, p.score);
    for (int k = 0; k < p.count; ++k) LoggerP->Log(" %s", p.words[k].spelling);
    LoggerP->Log("\n");
  }
  LoggerP->Unlock();
}

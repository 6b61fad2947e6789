/*
 * Implements the code-page stepping, owned texts, hash map, option reader and sub-string list used
 * by the grammar code. Texts and map entries sit in their own heap blocks, so pointers to them
 * survive growth of the container. The map finds and inserts through one probe routine. Option
 * reading advances a shared index only when an argument matches, so a caller can try one name
 * after another.
 */
#include "grammar/grammar_support.h"

#include <cstdlib>
#include <cstring>

#include "foundation/codepage.h"
#include "grammar/grammar_diag.h"

namespace grammar {

// p must not be at the terminator; stepping from there would leave the text.
const char* _mbsinc(const char* p) {
  if (dbcsleadbyte(static_cast<unsigned char>(p[0])) && p[1] != '\0') return p + 2;
  return p + 1;
}

unsigned _mbsnextc(const char* p) {
  auto lead = static_cast<unsigned char>(p[0]);
  if (dbcsleadbyte(lead) && p[1] != '\0') return lead * 256u + static_cast<unsigned char>(p[1]);
  return lead;
}

void Put(std::string* out, unsigned value) {
  if (value >= 256) out->push_back(static_cast<char>((value >> 8) & 0xFF));
  out->push_back(static_cast<char>(value & 0xFF));
}

mbstring::mbstring(const char* text) {
  if (text == nullptr) return;
  std::size_t n = std::strlen(text);
  p_ = std::make_unique<char[]>(n + 1);
  std::memcpy(p_.get(), text, n + 1);
}

mbstring::mbstring(const char* text, int n) {
  if (text == nullptr) return;
  std::size_t len = n > 0 ? static_cast<std::size_t>(n) : 0;
  p_ = std::make_unique<char[]>(len + 1);
  // Copies n bytes without looking for a terminator, so text must have that many; a negative n
  // gives an empty text.
  std::memcpy(p_.get(), text, len);
  p_[len] = '\0';
}

// Not repeatable: a second call finds the type byte, which is no digit, and puts a 4 in front of
// it.
void mbstring::formatAnnot() {
  if (p_ == nullptr) return;
  std::size_t n = std::strlen(p_.get());
  if (n >= 2 && p_[0] == '"' && p_[n - 1] == '"') {
    // Done in place, as the closing quote gives up its byte to the terminator.
    p_[0] = '\x04';
    p_[n - 1] = '\0';
    return;
  }
  bool digits = true;
  for (std::size_t i = 0; i < n; ++i) {
    if (p_[i] < '0' || p_[i] > '9') digits = false;
  }
  auto typed = std::make_unique<char[]>(n + 2);
  typed[0] = digits ? '\x02' : '\x04';
  std::memcpy(typed.get() + 1, p_.get(), n + 1);
  p_ = std::move(typed);
}

mbstring Copy(const char* text) { return mbstring(text); }

mbstring Copy(const char* text, int n) { return mbstring(text, n); }

const char* starts_with(const char* text, const char* prefix) {
  std::size_t n = std::strlen(prefix);
  if (std::strncmp(text, prefix, n) != 0) return nullptr;
  return text + n;
}

char* TStringList::Add(const char* text) { return Append(mbstring(text)).get(); }

char* TStringList::Add(const char* text, int n) { return Append(mbstring(text, n)).get(); }

uint32_t TMap::Entry::Key(const char* text) {
  if (text == nullptr) return 0xFFFFFFFFu;
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    h = *p + h * 65553u;
  }
  return h;
}

namespace {

bool SameKey(const char* a, const char* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  return std::strcmp(a, b) == 0;
}

}  // namespace

TMap::TMap() : slots_(64) {}

// Probing ends at an empty slot at the latest, which exists because Add keeps the table at most
// half full; masking needs a power-of-two capacity.
TMap::Slot& TMap::Probe(const char* key, uint32_t hash) {
  ++searches_;
  uint32_t i = hash & static_cast<uint32_t>(mask_);
  while (slots_[i].entry != nullptr) {
    if (slots_[i].hash == hash && SameKey(slots_[i].entry->key.get(), key)) break;
    i = (i + 1) & static_cast<uint32_t>(mask_);
    ++extras_;
  }
  return slots_[i];
}

int TMap::Add(const char* key, int value) {
  uint32_t hash = Entry::Key(key);
  Slot& slot = Probe(key, hash);
  if (slot.entry != nullptr) return slot.entry->value;
  slot.hash = hash;
  slot.entry = std::make_unique<Entry>();
  slot.entry->value = value;
  if (key != nullptr) {
    std::size_t n = std::strlen(key);
    slot.entry->key = std::make_unique<char[]>(n + 1);
    std::memcpy(slot.entry->key.get(), key, n + 1);
  }
  ++used_;
  // The 33rd key doubles 64 slots to 128. slot refers to the old storage and must not be used
  // after this.
  if (used_ > capacity_ / 2) {
    std::vector<Slot> old = std::move(slots_);
    capacity_ *= 2;
    mask_ = capacity_ - 1;
    slots_ = std::vector<Slot>(static_cast<std::size_t>(capacity_));
    for (Slot& s : old) {
      if (s.entry == nullptr) continue;
      // The stored hash is reused, and the keys are known to differ, so only an empty slot is
      // sought.
      uint32_t i = s.hash & static_cast<uint32_t>(mask_);
      while (slots_[i].entry != nullptr) i = (i + 1) & static_cast<uint32_t>(mask_);
      slots_[i] = std::move(s);
    }
  }
  return value;
}

TMap::Entry* TMap::Update(const char* key, int value) {
  Entry* entry = Find(key);
  if (entry != nullptr) entry->value = value;
  return entry;
}

TMap::Entry* TMap::Find(const char* key) { return Probe(key, Entry::Key(key)).entry.get(); }

bool TArgs::Arg(const char* name) {
  if (Done() || std::strcmp(argv_[index_], name) != 0) return false;
  ++index_;
  return true;
}

bool TArgs::Arg(const char* name, const char*& value) {
  if (Done()) return false;
  const char* rest = argv_[index_];
  if (name != nullptr) {
    rest = starts_with(argv_[index_], name);
    if (rest == nullptr) return false;
  }
  const char* current = argv_[index_];
  ++index_;
  // With name "-o", "-ofile" yields "file", while a bare "-o" takes the next argument. A longer
  // option sharing the prefix has to be tried first.
  if (*rest != '\0') {
    value = rest;
    return true;
  }
  // Qualified because the member Error would hide the function that takes a text.
  if (Done()) grammar::Error("missing argument for %s", current);
  value = argv_[index_++];
  return true;
}

bool TArgs::Arg(const char* name, int& value) {
  const char* text = nullptr;
  if (!Arg(name, text)) return false;
  value = std::atoi(text);
  return true;
}

bool TArgs::IsArg(const char* name) const {
  return !Done() && starts_with(argv_[index_], name) != nullptr;
}

void TArgs::Error() const {
  if (Done()) grammar::Error("invalid option(s)");
  grammar::Error("invalid option '%s'", argv_[index_]);
}

SubStrsHandler::~SubStrsHandler() {
  Node* node = last_;
  while (node != nullptr) {
    Node* next = node->next;
    delete node;
    node = next;
  }
}

void SubStrsHandler::add(int first, int last, double score) {
  // Each node links to the one added before it, so last_ heads the chain and first_ is its tail.
  Node* node = new Node{first, last, score, last_};
  if (first_ == nullptr) first_ = node;
  last_ = node;
  // Adding rewinds the iteration to the newest node.
  cursor_ = node;
}

SubStrsHandler::Node* SubStrsHandler::getNext() {
  Node* node = cursor_;
  if (node != nullptr) cursor_ = node->next;
  return node;
}

}  // namespace grammar

/*
 * Saves the current session's engine state as one package and feeds such a package back into the
 * sessions. Building collects each state from the component that holds it, works out the total
 * length and leaves the layout to the package builder. Restoring has the data checked as a whole
 * first, then walks the entries in table order and stops at the first refusal. That order matters:
 * the language entry selects the session that later normalisation, pitch and trainer entries go
 * to, while silence detection state goes to the audio source and needs no session.
 */
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/logfile.h"
#include "frontend/sig_pro.h"
#include "frontend/trainer.h"
#include "handlers/handler_frame.h"
#include "handlers/settings_back_end.h"
#include "handlers/state_package.h"
#include "handlers/wsc_binary.h"
#include "protocol/return_codes.h"
#include "protocol/wire.h"
#include "server/recording_end.h"
#include "server/server_records.h"
#include "server/session.h"
#include "server/session_pool.h"

namespace {

constexpr int kStateTraceLevel = 2;
constexpr int kStateErrorLevel = 1;
constexpr char kSilenceStateQuery[] = "SD:State";
constexpr char kSilenceStateSetting[] = "SD:State=";

// Sizes are summed in 64 bits but traced with %d, so they are clamped first: 3000000000 is shown
// as 2147483647 and not as a wrapped negative number.
int TraceInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// What one restore works on: the session the "loc" entry selected.
struct StateRestore {
  // Borrowed from the caller; entry offsets count from this byte, so it must stay valid for the
  // whole walk.
  const uint8_t* package;
  // Null until a language entry finds a session, and null again if a later one finds none.
  Session* selected = nullptr;
};

// The name field need not end in a zero byte, so it is copied into a zeroed buffer one byte
// longer. Control characters become '?' to keep the trace on one line.
void TraceUnknownEntry(const char* name, uint32_t size) {
  char shown[sizeof(StateEntry::name) + 1] = {};
  std::memcpy(shown, name, sizeof(StateEntry::name));
  for (char* c = shown; *c; ++c)
    if (static_cast<unsigned char>(*c) < 0x20) *c = '?';
  KEL_TRACE(Logfile::WSI, kStateErrorLevel, "\tERROR: Unknown fType '%s' (%d)\n", shown,
            static_cast<int>(size));
}

// Compares the whole name field, so the bytes after a shorter name count as well; the parameter
// type admits only four-character arrays.
bool NameIs(const StateEntry& e, const char (&name)[4]) {
  return std::memcmp(e.name, name, sizeof e.name) == 0;
}

// One entry of a checked package; 0 or the code that stops the walk.
int RestoreEntry(StateRestore& r, const StateEntry& e) {
  // The front end takes its state by a non-const pointer: it gets a copy.
  std::vector<uint8_t> bytes(r.package + e.offset, r.package + e.offset + e.size);
  const int16_t size = static_cast<int16_t>(e.size);  // e.size < L <= 32767
  if (NameIs(e, kStateEntryLanguage)) {
    if (e.size != kStateLanguageSize) return TQ_RC_BAD_VALUE;
    // A name that fills the entry has no terminator, so the scan is bounded by the entry's size.
    const std::string language(reinterpret_cast<const char*>(bytes.data()),
                               strnlen(reinterpret_cast<const char*>(bytes.data()), e.size));
    // A language without a session is no error here: the entry still returns 0, and the next entry
    // that needs a session then falls through to the unknown-entry refusal.
    r.selected = sessionPile.findSession(language.c_str());
    KEL_TRACE(Logfile::WSI, kStateTraceLevel, "\tRestoring for language %s\n",
              r.selected ? TextOrEmpty(r.selected->getLanguage()) : language.c_str());
    return 0;
  }
  if (NameIs(e, kStateEntrySilence)) {
    KEL_TRACE(Logfile::WSI, kStateTraceLevel, "\tRestoring Silence Detection state (%d)\n",
              static_cast<int>(size));
    std::string setting(kSilenceStateSetting);
    // Appended by count and not as a C string, so zero bytes inside the state survive.
    setting.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The prefix takes 9 bytes, so a state of up to 32758 bytes fits the 16-bit length; a longer
    // one would change value in the cast below.
    if (setting.size() > INT16_MAX) return TQ_RC_BAD_VALUE;
    return Settings_Back_End().Set_Audio_Source(static_cast<int16_t>(setting.size()),
                                                setting.data()) != 0
               ? TQ_RC_BAD_VALUE
               : 0;
  }
  // The session's own states need the session "loc" selected.
  if (r.selected && NameIs(e, kStateEntryNormalisation)) {
    KEL_TRACE(Logfile::WSI, kStateTraceLevel, "\tRestoring MNR state (%d)\n",
              static_cast<int>(size));
    SigPro* front_end = FrontEndOf(r.selected);
    return front_end ? front_end->Set_Mnr_Value(size, bytes.data()) : TQ_RC_BAD_AP;
  }
  if (r.selected && NameIs(e, kStateEntryPitch)) {
    KEL_TRACE(Logfile::WSI, kStateTraceLevel, "\tRestoring Pitch state (%d)\n",
              static_cast<int>(size));
    SigPro* front_end = FrontEndOf(r.selected);
    return front_end ? front_end->restorePitchState(size, bytes.data()) : TQ_RC_BAD_AP;
  }
  if (r.selected && NameIs(e, kStateEntryTrainer)) {
    KEL_TRACE(Logfile::WSI, kStateTraceLevel, "\tRestoring FMAPLR state (%d)\n",
              static_cast<int>(size));
    Trainer* trainer = r.selected->getTrainer();
    return trainer && trainer->restoreState(size, bytes.data()) == 0 ? 0 : TQ_RC_BAD_VALUE;
  }
  // Reached by unfamiliar names, and also by normalisation, pitch or trainer entries while no
  // session is selected.
  TraceUnknownEntry(e.name, e.size);
  return TQ_RC_BAD_ITEM;
}

// Data without a package names no language, so it goes to the current session. The front end's own
// code is returned, and the caller reduces any failure to 1.
int RestorePlain(const uint8_t* data, int length) {
  KEL_TRACE(Logfile::WSI, kStateTraceLevel, "\tRestoring unpkgd MNR state (%d)\n", length);
  SigPro* front_end = FrontEndOf(sessionState());
  if (!front_end) return TQ_RC_BAD_AP;
  std::vector<uint8_t> bytes(data, data + length);
  return front_end->Set_Mnr_Value(static_cast<int16_t>(length), bytes.data());
}

// A failed check's trace line and reply code.
int RefusedPackage(StatePackageCheck check, const StatePackageView& view, int length) {
  // Length, CRC and table failures all give the client the same code; only the trace tells them
  // apart.
  switch (check) {
    case StatePackageCheck::kBadLength:
      KEL_TRACE(Logfile::API, kStateErrorLevel,
                "ERROR: Invalid MNR pkg -- expect %d but got %d bytes\n",
                TraceInt(view.expected_length), length);
      return TQ_RC_BAD_VALUE;
    case StatePackageCheck::kBadCrc:
      KEL_TRACE(Logfile::API, kStateErrorLevel,
                "ERROR: Invalid MNR pkg -- crc %08x != computed %08x\n", view.stored_crc,
                view.computed_crc);
      return TQ_RC_BAD_VALUE;
    case StatePackageCheck::kBadTable:
    case StatePackageCheck::kBadOrder:
      KEL_TRACE(Logfile::API, kStateErrorLevel,
                "ERROR: Invalid MNR pkg -- bad entry table (%d bytes)\n", length);
      return TQ_RC_BAD_VALUE;
    case StatePackageCheck::kNoMemory:
      return TQ_RC_SERVER_MALLOC_ERROR;
    // The caller deals with kPlain and kOk before it comes here.
    default:
      return 0;
  }
}

}  // namespace

// Normalisation is the one state that must be usable: bad lengths there refuse the query, while a
// pitch, silence or trainer state that cannot be fetched is simply left out.
int Build_Engine_State(std::vector<uint8_t>* package) {
  package->clear();
  Session* s = sessionState();
  SigPro* front_end = FrontEndOf(s);
  if (!front_end) return TQ_RC_BAD_AP;

  int16_t m = 0;
  void* mnr = nullptr;
  front_end->Query_Mnr_Value(&m, &mnr);
  int16_t p = 0;
  void* pitch = nullptr;
  // A failed save, or a length without data, counts as no pitch state. A negative length from a
  // successful save is kept, so that the check below refuses the query.
  if (front_end->savePitchState(&p, &pitch) != 0 || (p > 0 && !pitch)) p = 0;
  int16_t sl = 0;
  char query[sizeof kSilenceStateQuery];
  // The question goes in through the same non-const pointer that brings back the answer, so it is
  // a writable copy of the constant.
  std::memcpy(query, kSilenceStateQuery, sizeof query);
  void* silence = query;
  if (Settings_Back_End().Query_Audio_Source(&sl, &silence) != 0 || (sl > 0 && !silence)) sl = 0;
  int32_t f = 0;
  const uint8_t* blob = nullptr;
  Trainer* trainer = s->getTrainer();
  // Unlike the pitch and silence lengths, a negative trainer length is treated as no state and
  // does not refuse the query.
  if (!trainer || trainer->saveState(&f, &blob) != 0 || f < 0 || (f > 0 && !blob)) f = 0;

  StateParts parts;
  parts.language = s->getLanguage();
  parts.normalisation = {mnr, m};
  parts.pitch = {pitch, p};
  parts.silence = {silence, sl};
  parts.trainer = {blob, f};
  // Language and normalisation are always entered, even with m at 0. With pitch and trainer but no
  // silence state, n is 4 and the table takes 5 rows of kStateEntrySize.
  const int n = 2 + (p >= 1) + (sl >= 1) + (f >= 1);
  const int64_t table_end = int64_t{kStateEntrySize} * (n + 1);
  int64_t length = table_end + kStateLanguageSize + m + std::max<int64_t>(p, 0) +
                   std::max<int64_t>(sl, 0) + f + kStateCrcSize;
  KEL_TRACE(Logfile::WSI, kStateTraceLevel,
            "  Query_Binary: MNR pkg size = %d (Hdr %d Lang %d Mnr %d Pitch %d SilDet %d Fmaplr %d "
            "Crc %d)\n",
            TraceInt(length), TraceInt(table_end), static_cast<int>(kStateLanguageSize), m, p, sl,
            static_cast<int>(f), static_cast<int>(kStateCrcSize));
  // Checked only after the size trace, so the log shows the lengths that led to the refusal.
  if (m < 0 || sl < 0 || p < 0 || (m > 0 && !mnr)) {
    KEL_TRACE(Logfile::API, kStateErrorLevel, ">> Query-MNR: Invalid length(s) %d %d %d %d\n",
              TraceInt(length), m, sl, p);
    return TQ_RC_BAD_AP;
  }
  // A reply's length is 16 bits: the adaptation state goes first.
  if (length > kStatePackageMaxBytes && f > 0) {
    KEL_TRACE(Logfile::WSI, kStateErrorLevel, "    %-24s %s (%d bytes)\n", "Query_Binary: Warning!",
              "Engine state package too long, adaptation state left out", TraceInt(length));
    parts.trainer = {};
    // Dropping the trainer state also removes its table row, so subtracting f alone would leave
    // the length too large.
    length = State_Package_Size(parts);
  }
  if (length > kStatePackageMaxBytes) return TQ_RC_BAD_AP;
  if (!Build_State_Package(parts, package)) return TQ_RC_SERVER_MALLOC_ERROR;
  // The CRC is the last field of the package, hence the read from its end.
  KEL_TRACE(Logfile::WSI, kStateTraceLevel, "  Query_Binary: MNR pkg crc = %08x\n",
            wire::LoadU32(package->data() + package->size() - kStateCrcSize));
  return 0;
}

int Restore_Engine_State(const uint8_t* data, int length) {
  // Tested before anything is touched: with the microphone on, not even the new-call marks change.
  if (Mic_On()) return TQ_RC_NOT_WHILE_MIC_ON;
  // The pool has no count here; the first null session ends the walk. The marks are set before the
  // data is checked, so they stay set when the package is refused.
  for (int i = 0;; ++i) {
    Session* s = sessionPile.getSession(i);
    if (!s) break;
    s->setNewCall(1);
  }
  // Pointer and length are emptied together; a negative length would otherwise become a huge
  // size_t in the check.
  if (length <= 0 || !data) data = nullptr, length = 0;

  StatePackageView view;
  const StatePackageCheck check =
      Check_State_Package(data, static_cast<std::size_t>(length), &view);
  if (check == StatePackageCheck::kPlain) return RestorePlain(data, length) != 0 ? 1 : 0;
  if (check != StatePackageCheck::kOk) return RefusedPackage(check, view, length);
  KEL_TRACE(Logfile::WSI, kStateTraceLevel, "\tMNR pkg crc = %08x\n", view.stored_crc);

  StateRestore restore{data};
  // Table order is kept because a language entry governs those after it. Whatever code an entry
  // returns, the client sees only TQ_RC_NOT_VALID_REQUEST.
  for (int i = 0; i < view.count; ++i)
    if (RestoreEntry(restore, view.entries[i]) != 0) return TQ_RC_NOT_VALID_REQUEST;
  return 0;
}

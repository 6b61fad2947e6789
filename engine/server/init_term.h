#pragma once

#include <cstdint>

class _SPCH_MSG;

// The frame around the requests that open and close a client's session
// (recognizer, enrollment, database): the checks and settings common to
// them, the failure reply, the navigator, the automatic focus of the first
// client with a session, the connect exit program, termination and the
// data-discard request. The real work of opening a session, and of ending
// an enrollment, belongs to the request handlers (InitHandlers).

// Option bits of a termination request.
enum : uint32_t {
  kTermEraseSession = 0x1,     // erase the recognition session's data
  kTermResetCaches = 0x2,      // discard what the caches learned
  kTermKeepSessionData = 0x4,  // keep the session data; also a transport drop
  kTermKeepAdaptation = 0x8,   // keep the caches' learning; also a transport drop
  kTermTransportDrop = kTermKeepSessionData | kTermKeepAdaptation,
};

// The session-opening work of the request handlers. Each Init_* either
// sends its own success reply and returns 0, or returns a TQ return code
// without replying; on success it has set the client's record (session
// kind, open session) and wsi_status' initialisation state.
// Terminate_Enrollment replies itself. The handlers install theirs at
// start-up.
class InitHandlers {
 public:
  virtual ~InitHandlers() = default;
  virtual int Init_Recognizer(_SPCH_MSG* msg) = 0;
  virtual int Init_Enrollment(_SPCH_MSG* msg) = 0;
  virtual int Init_Database(_SPCH_MSG* msg) = 0;
  virtual int Terminate_Enrollment(_SPCH_MSG* msg) = 0;
};

// The installed handlers (a seam: start-up must fill it).
InitHandlers& Init_Handlers();
// Installs handlers (null empties the seam); returns the previous
// ones. The caller keeps them alive while installed.
InitHandlers* InstallInitHandlers(InitHandlers* handlers);

// Handler of TQ_INIT_RECOGNIZER, TQ_INIT_ENROLLMENT, TQ_INIT_DATABASE and
// TQ_INIT_ADMIN (the last only logs KDZAE0302W). A non-zero log level in
// the request becomes the trace log's whole level mask. A failure freezes
// the client (only its detach is served) and sends the failure reply; a
// recognizer or enrollment success counts the session, sets the navigator
// and gives the first client the focus. The connect exit program runs
// after each of the three (when configured). A request whose field does not
// read gets the failure reply with 111 (TQ_RC_BAD_VALUE) and changes
// nothing else. Returns 0.
int Process_Initialization_Request(_SPCH_MSG* msg);
// Stores the connection id, window-system flag and navigator flag in the
// current reply handle's connection entry: 0, or TQ_RC_NAV_ALREADY_DEFINED
// (174) when a navigator is asked for and one exists.
int Prepare_Initialization(int connection_id, int window_enable, int navigator);
// After a successful recognizer or enrollment initialisation of the client
// at record.
void Complete_Initialization(_SPCH_MSG* msg, int record, int navigator);
// The failure reply of an initialisation type (9, 42, 44) on the current
// reply handle: the code, empty texts and zero numbers.
int Init_Failed(int32_t type, int return_code, int16_t synch);

// Handler of TQ_TERMINATE_RECOGNIZER, TQ_TERMINATE_ENROLLMENT,
// TQ_TERMINATE_DATABASE and TQ_TERMINATE_ADMIN. The client gives up the
// focus; a recognizer termination settles the language-model caches and
// the front end's state under the user's session lock (97 when another
// application holds the user) and may erase the session's data, but the
// recognizer stays open until the client leaves. A request whose options
// do not read gets its reply with 111 (TQ_RC_BAD_VALUE) and changes
// nothing. Returns 0.
int Process_Termination_Request(_SPCH_MSG* msg);

// Handler of TQ_DISCARD_DATA: erases the recorded data of the client's
// utterances except the one being decoded. 1 for a client without a
// recognition or enrollment session, else 0 (the reply's code). Returns
// the builder's result.
int Discard_Data(_SPCH_MSG* msg);

#pragma once

#include <cstdint>
#include <string>
#include <vector>

class _SPCH_MSG;

// The enrollment session: opening or joining it (TQ_INIT_ENROLLMENT, reached
// through the server's initialisation frame) and the script and sentence
// requests of a running enrollment.

// The handlers' initialisation of TQ_INIT_ENROLLMENT: 0 after its own
// success reply; otherwise the code, which the server's frame sends back
// (nothing was replied).
int Init_Enrollment(_SPCH_MSG* msg);

// Option bits of TQ_TERMINATE_ENROLLMENT. End wins over the others; train
// with clean-up, or none of the three, is refused.
enum : uint32_t {
  kTerminateEnd = 0x1,      // end the enrollment, run nothing
  kTerminateTrain = 0x2,    // complete it and start the training program
  kTerminateCleanUp = 0x4,  // start the program in its clean-up form
};

// The handlers' TQ_TERMINATE_ENROLLMENT, called by the server's termination
// frame once the sender gave up the focus; it always replies itself. A
// started training program becomes wsi_parms' training child (the server
// watches it and restores the services when it ends) and the client is left
// in state 2; refusals after the options leave it in its enrollment.
// Returns the reply builder's result, or 0.
int Terminate_Enrollment(_SPCH_MSG* msg);

// The training program's command: SPCH_BIN/<program> user enrollment script
// enrollment first last language [cleanup].
struct TrainingCommand {
  std::string bin;
  std::string program;
  std::string user;
  std::string enrollment;
  std::string script;
  int first = 0;
  int last = 0;
  std::string language;
  std::string cleanup;  // empty: left out
};
std::vector<std::string> Training_Arguments(const TrainingCommand& command);
// Bytes a training needs: fixed megabytes, the multiplied cep and baseform
// bytes and the adaptation counts still to be written.
long double Training_Required_Space(double fixed_megabytes, double cep_multiplier,
                                    int64_t cep_bytes, double bsf_multiplier, int64_t bsf_bytes,
                                    int64_t count_space);

// Handlers of the request table; each replies once. Request_New_Enrollid
// and Query_Scripts serve any attached client; the other five need the
// speech focus and an enrollment (or, for the utterance number and the
// discard, a recognition) client, else they reply 1.
int Request_New_Enrollid(_SPCH_MSG* msg);
int Query_Scripts(_SPCH_MSG* msg);
int Select_Script(_SPCH_MSG* msg);
int Request_Script_Text(_SPCH_MSG* msg);
int Query_Utterances(_SPCH_MSG* msg);
int Set_Utterance_Number(_SPCH_MSG* msg);
int Discard_Utterance(_SPCH_MSG* msg);

// The first three characters of a name text that are no blank,
// punctuation or control byte (a double-byte character of the engine code
// page counts as one and keeps its trail byte); "_" when there is none,
// and "" when the text holds no word at all. null counts as "".
std::string Enrollid_Prefix(const char* text);
// The enrollment id proposed for user from a name text: "?????" for a text
// without words; else the prefix followed by the first number from 1 to 99
// that the user has no enrollment of ("1" for an unknown user), or by "??"
// when all 99 exist.
std::string Propose_Enrollid(const char* user, const char* text);

// Space estimates of an enrollment start. The recording estimate of a
// script of length sentences, recorded of them done: megabytes x (length -
// recorded) / length, in extended precision (0 for a length below 1).
long double Prorated_Recording(long double megabytes, int length, int recorded);
// Whole bytes of an estimate in megabytes (x 1,048,576, truncated), held to
// 0 .. 0xFFFFFFFF: the reply carries 32 bits.
uint32_t Megabytes_To_Bytes(long double megabytes);

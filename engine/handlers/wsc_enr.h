#pragma once

#include <cstdint>
#include <string>

class _SPCH_MSG;

// The enrollment session: opening or joining it (TQ_INIT_ENROLLMENT, reached
// through the server's initialisation frame) and the script and sentence
// requests of a running enrollment.

// The handlers' initialisation of TQ_INIT_ENROLLMENT: 0 after its own
// success reply; otherwise the code, which the server's frame sends back
// (nothing was replied).
int Init_Enrollment(_SPCH_MSG* msg);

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

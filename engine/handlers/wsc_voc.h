#pragma once

class _SPCH_MSG;

// The vocabulary handlers: a recognition or enrollment client defines,
// changes, enables, binds, queries and discards the vocabularies its
// decoder uses, through the vocabulary service (handlers/vocab_service.h).
// Unless noted they serve clients in state 1 and 3 and answer others with
// 1; none needs the speech focus. Each replies once.

// Definitions. A definition that leaves words without pronunciation (81)
// or externals missing (84) replies those words and the vocabulary goes
// again, except for Define_Vocab.
int Define_Vocabulary(_SPCH_MSG* msg);
int Define_Vocab(_SPCH_MSG* msg);
int Define_Grammar(_SPCH_MSG* msg);
// Word changes; a recognition client changes a permanent vocabulary only
// under the user's session lock (97 without it).
int Add_To_Vocab(_SPCH_MSG* msg);
int Remove_From_Vocab(_SPCH_MSG* msg);
// State.
int Enable_Vocab(_SPCH_MSG* msg);
int Disable_Vocab(_SPCH_MSG* msg);
int Undefine_Vocab(_SPCH_MSG* msg);
int Set_Vocabs(_SPCH_MSG* msg);
int Bind_Vocab(_SPCH_MSG* msg);
// Checks no client and replies 0: "Parm=context+w1[+w2][,...]" sets the
// vocabulary's left context, anything else is traced and ignored.
int Set_Vocab_Params(_SPCH_MSG* msg);
// Queries.
int Query_Word(_SPCH_MSG* msg);
int Query_Added_Words(_SPCH_MSG* msg);
int Query_Vocabs(_SPCH_MSG* msg);
int Query_Enabled_Vocabs(_SPCH_MSG* msg);
// Not provided: 1000 to clients in state 1 or 3.
int Query_Vocab_Words(_SPCH_MSG* msg);
int Query_Spelling(_SPCH_MSG* msg);

#pragma once

#include <cstdint>

struct sel;
struct stack;

// Result delivery: turns the best path of the stack search into client
// messages, with tags, alternates, adaptation and the release of what no
// path needs any more. One delivery state per process.

// Delivers. best: the hypothesis ending the part to make firm, or null to
// show the current infirm words. accept: nonzero accept, 0 reject, negative
// a forced rejection without a path. quality is the firm-up's score-check
// value.
void dc_send(sel* best, int accept, short quality);
// Resets the delivery state at the start of decoding.
void dc_send();

// Marks the stacks from s back for freeing.
void free_sels(stack* s);
// Releases the labels no path can need any more.
void free_labels();

// Firm words delivered in this utterance.
extern int total_words;
// Immediate firm-up: set by the client, cleared once firm words were sent.
extern int32_t QuickFirmup;

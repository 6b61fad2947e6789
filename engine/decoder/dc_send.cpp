#include "decoder/dc_send.h"

int total_words = 0;
int32_t QuickFirmup = 0;

void dc_send(sel*, int, short) {}
void dc_send() { total_words = 0; }
void free_sels(stack*) {}
void free_labels() {}

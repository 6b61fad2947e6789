#pragma once

class _SPCH_MSG;

// The clients taking part in the running recognition or enrollment.
int Query_Sessions(_SPCH_MSG* msg);
int Detach_Sessions(_SPCH_MSG* msg);

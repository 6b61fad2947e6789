#pragma once

// Internals of the driver's utterance files shared with their tests.

// Test seam: when set, its result stands in for the encoder's set-up when a
// session's storage format is chosen (non-zero: the set-up failed). law is
// the storage law being set up. Installs the hook (null: none); returns the
// previous one.
using EncoderInitFault = int (*)(int law);
EncoderInitFault SetEncoderInitFault(EncoderInitFault hook);

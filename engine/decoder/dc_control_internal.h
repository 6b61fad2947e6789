#pragma once

class DecoderSettings;
class Session;
class labelBuffer;

// Shared by the sources of decoding control.
namespace control_internal {

// Trace level of the control's ENG and SRCH lines.
inline constexpr int kTraceLevel = 1;

// The current session when it has a decoder session, else null.
Session* DecoderSession();
// The current session's label buffer, or null.
labelBuffer* Labels();
// The current session's settings, or one with every value 0.
const DecoderSettings& Settings();
bool Continuous();
// Infirm words are shown to the client (DC-hide-infirm-words 0).
bool ShowsInfirm();
// Closes the word-tag file of the utterance and marks it closed.
void CloseTagFile();

}  // namespace control_internal

#pragma once

// Puts the decoder in the server's place of it: the start-up and control
// (DecoderSide) and the search's answers to the matches and vocabularies
// (SearchDecoder). Remove puts the stand-ins back.
void InstallDecoder();
void RemoveDecoder();

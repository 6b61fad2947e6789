#pragma once

// Puts the decoder in the server's place of it: the start-up and control
// (DecoderSide) and the search's answers to the matches and vocabularies
// (SearchDecoder), the acoustic data of sessions (SessionDecoder) and the
// focus moves' client states (FocusPeers). Remove puts the stand-ins, and
// the focus peers installed before, back.
void InstallDecoder();
void RemoveDecoder();

#pragma once

// Puts the decoder in the server's place of it: the start-up and control
// (DecoderSide), the handlers of label alerts and start-iteration messages
// in the request table, the search's answers to the matches and
// vocabularies (SearchDecoder), the acoustic data of sessions
// (SessionDecoder) and the focus moves' client states, events and end of
// saving (FocusPeers). Remove puts the stand-ins, and the focus peers
// installed before, back.
void InstallDecoder();
void RemoveDecoder();

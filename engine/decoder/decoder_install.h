#pragma once

// Puts the decoder in the server's place of it: the start-up and control
// (DecoderSide), the handlers of label alerts and start-iteration messages
// in the request table, the search's answers to the matches and
// vocabularies (SearchDecoder), the acoustic data of sessions
// (SessionDecoder), the front end's time charges and prompt-end frame
// (DecoderHook), the phone labeller's rank tables (RankProbabilities) and
// the focus moves' client states, events and end of saving (FocusPeers).
// Remove puts back what the installation replaced. Installing twice
// changes nothing.
void InstallDecoder();
void RemoveDecoder();

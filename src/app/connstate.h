// The connection state and the status messages at the right end of the menu bar.
//
// Principles of operation
//   One indicator says in words what the line in use is and what answers on it, with a colour
//   that repeats what the words say (never instead of them): "DRAV-75 V3.22 on /dev/ttyUSB0,
//   19200 baud", "no sensor on COM1 (/dev/ttyUSB9: no such device)", "refused: K-VEM-QA
//   family", "port busy (pid 4711)". It is worked out from the facts each time something is
//   said in a status field (every identification, Try to connect, open, baud-rate change, stall,
//   resume and stop says something) and when the device watcher sees the line's device come or
//   go; it changes the bar only when its text does. A port that could not be opened and can be
//   now is said so, and RUN and GET open it themselves. Beside it, "1 message" marks the status
//   texts a stream could have hidden; it opens the last 50 status texts with their times.
#pragma once

#include <string>

// The indicator's words and colour for the line as it is now.
struct ConnectionState {
    std::string text;
    int color = -1;
};
ConnectionState ConnectionStateNow();
// Puts the state and the messages mark on the menu bar (from InstallMainMenu) and keeps them
// current from then on; the mark triggers `messagesMenuItem`.
void InstallConnectionState(int messagesMenuItem);
// The identification of the line in use has ended (the window's, with its outcome taken in).
void NoteIdentified();
// Opens the line in use and identifies the sensor when the port is closed (RUN and GET before
// they talk to the sensor). True when the line is open and, if it was just opened, a served
// sensor answered.
bool OpenLineIfClosed();
// The window with the last 50 status texts and their times; the mark goes.
void ShowStatusMessages();
std::string StatusMessagesText();

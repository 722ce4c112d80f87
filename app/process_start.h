#pragma once
// What both programs do first: catch the end signals, and find out whether
// anybody can see a window.

#include <string>

// SIGTERM, SIGINT and SIGHUP end the reader through ExitReader, like Exit:
// the handler only writes a byte to a socket whose other end this returns
// (-1 when it could not be made), for the event loop or the console view to
// watch.
// SIGPIPE is ignored, so that a write to a pipe nobody reads is only an error.
int CatchEndSignals();

// Qt aborts when it finds no display; command-line speech must work on a
// server all the same. Chooses Qt's offscreen platform when there is no
// display and none was asked for, or when the display that DISPLAY or
// WAYLAND_DISPLAY names does not answer on its socket; true when it did.
bool ChoosePlatform();

// The variable ("DISPLAY", "WAYLAND_DISPLAY") that named a display that was
// not there, after ChoosePlatform; null when none did.
const char* MissingDisplay();

// Nobody can see a window: Qt's offscreen platform, chosen or asked for.
bool NoWindowCanBeSeen();

// The speed of command-line speech, in hundredths: SLOGO_SPEED ("1.5"), else
// the normal speed. A value that is no speed step gives the normal speed and
// sets `problem` to one line for the user.
int CommandLineSpeed(std::string& problem);

#pragma once

#include <chrono>
#include <functional>
// What both programs do first: catch the end signals, and find out whether
// anybody can see a window.

#include <string>

// SIGTERM, SIGINT and SIGHUP end the reader through ExitReader, like Exit:
// the handler only writes a byte to a socket whose other end this returns
// (-1 when it could not be made), for the event loop or the console view to
// watch.
// SIGPIPE is ignored, so that a write to a pipe nobody reads is only an error.
int CatchEndSignals();

// A second watch on the same signals, on a thread of its own, for when the
// main thread cannot look at the socket (blocked in a call that does not
// return, say on a frozen bus): `grace` after a signal that the main thread
// has not acted on (EndSignalActedOn), it runs the save set by
// SetEndSignalSave, if any, and ends the process with status 0. One the main
// thread acts on is given 5 s more to end by itself. After CatchEndSignals.
void WatchEndSignals(std::chrono::milliseconds grace);
// What the watchdog saves: the reader's position, once there is a reader.
void SetEndSignalSave(std::function<void()> save);
// The main thread has begun to act on an end signal.
void EndSignalActedOn();

// Qt waits on the session bus without a bound (its accessibility bridge at
// the first window, for one). When the bus that DBUS_SESSION_BUS_ADDRESS
// names takes a connection but does not answer within `bound` (it is
// stopped, or stuck), says so in one line and points the variable at an
// address that fails at once; true when it did.
bool AvoidFrozenSessionBus(std::chrono::milliseconds bound);

// The same for the accessibility bus at `address` (AT_SPI_BUS_ADDRESS, or
// the one the session bus's accessibility service gives), which the toolkit's
// bridge connects to as the first window is made, without a bound: one that
// does not answer within `bound` is said in one line and AT_SPI_BUS_ADDRESS
// pointed at an address that fails at once; true when it did.
bool AvoidFrozenAccessibilityBus(const std::string& address, std::chrono::milliseconds bound);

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

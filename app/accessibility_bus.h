#pragma once
// Where the toolkit's accessibility bridge would look for the accessibility
// bus, so that start-up can check the bus before the bridge waits on it.

#include <string>
#include <vector>

// The addresses of the accessibility bus the bridge would connect to, asked
// after the application object is made: AT_SPI_BUS_ADDRESS alone when it is
// set; otherwise the one the session bus's accessibility service gives
// (asked only of one that runs already, since asking would start one, each
// call bounded) and the one an X11 display names in its root window's
// AT_SPI_BUS property (where a session started as another user, or as root,
// finds it). Empty when there is none.
std::vector<std::string> AccessibilityBusAddresses();

#include "app/process_start.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "sounds/unit_speed.h"

namespace {

int signalSocket[2] = {-1, -1};
int watchSocket[2] = {-1, -1};  // the same signals, for the watchdog thread

void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(signalSocket[0], &byte, 1);
  if (watchSocket[0] >= 0) n = ::write(watchSocket[0], &byte, 1);
}

std::atomic<bool> g_bActedOn{false};
std::mutex g_saveMutex;
std::function<void()> g_save;  // what the watchdog saves, once there is a reader

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

int CatchEndSignals() {
  // Standard error may be a pipe that nobody reads (some launchers): a line
  // written there must not end the reader and lose its position.
  ::signal(SIGPIPE, SIG_IGN);
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSocket) != 0) return -1;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, watchSocket) != 0) {
    watchSocket[0] = watchSocket[1] = -1;
  }
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
  return signalSocket[1];
}

void EndSignalActedOn() { g_bActedOn = true; }

void SetEndSignalSave(std::function<void()> save) {
  const std::lock_guard<std::mutex> lock(g_saveMutex);
  g_save = std::move(save);
}

void WatchEndSignals(std::chrono::milliseconds grace) {
  if (watchSocket[1] < 0) return;
  std::thread([grace] {
    char byte;
    while (::read(watchSocket[1], &byte, 1) < 0 && errno == EINTR) {
    }
    std::this_thread::sleep_for(grace);
    if (!g_bActedOn) {
      // The main thread is blocked (a frozen bus, a stuck driver): it reads
      // nothing now, so its state is as it was, and saving it here keeps the
      // position. Before there is a reader, the state files are the position.
      const std::lock_guard<std::mutex> lock(g_saveMutex);
      if (g_save) g_save();
      std::fflush(stderr);
      ::_exit(0);
    }
    // Acted on: the exit is under way (the last unit playing out); it is
    // given a few seconds more.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ::_exit(0);
  }).detach();
}

namespace {

// Whether the bus at a unix socket (`path`, or `abstract`) answers a first
// authentication line within `bound`: a frozen bus (stopped, or stuck) takes
// the connection but never replies.
bool BusAnswers(const std::string& path, bool abstract, std::chrono::milliseconds bound) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t offset = abstract ? 1 : 0;
  if (path.size() + offset >= sizeof address.sun_path) return true;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return true;
  const socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
  bool answers = true;  // a bus that refuses the connection fails at once anyway
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
    std::string uid = std::to_string(::getuid()), hex;
    for (char c : uid) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
      hex += two;
    }
    const std::string hello = std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\n";
    answers = false;
    if (::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(hello.size())) {
      pollfd reply{fd, POLLIN, 0};
      answers = ::poll(&reply, 1, static_cast<int>(bound.count())) > 0;
    }
  }
  ::close(fd);
  return answers;
}

}  // namespace

namespace {

// Whether the bus at the first address of the list `addresses` answers
// within `bound`; one that is not a unix socket's is taken as answering.
bool BusAddressAnswers(std::string_view addresses, std::chrono::milliseconds bound) {
  std::string_view first = addresses.substr(0, addresses.find(';'));
  if (!first.starts_with("unix:")) return true;
  std::string path;
  bool abstract = false;
  for (std::string_view rest = first.substr(5); !rest.empty();) {
    const std::string_view pair = rest.substr(0, rest.find(','));
    rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
    if (pair.starts_with("path=")) path = pair.substr(5);
    if (pair.starts_with("abstract=")) {
      path = pair.substr(9);
      abstract = true;
    }
  }
  return path.empty() || BusAnswers(path, abstract, bound);
}

}  // namespace

bool AvoidFrozenSessionBus(std::chrono::milliseconds bound) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || BusAddressAnswers(address, bound)) return false;
  std::fprintf(stderr,
               "slogo: the session bus does not answer, so there are no media controls and no "
               "screen reader this time\n");
  std::fflush(stderr);
  // An address that fails at once, so that nothing waits on the bus.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/frozen-session-bus", 1);
  return true;
}

bool AvoidFrozenAccessibilityBus(const std::string& address, std::chrono::milliseconds bound) {
  if (address.empty() || BusAddressAnswers(address, bound)) return false;
  std::fprintf(stderr,
               "slogo: the accessibility bus does not answer, so there is no screen "
               "reader this time\n");
  std::fflush(stderr);
  // The toolkit takes this variable before any other way to the bus.
  ::setenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/frozen-accessibility-bus", 1);
  return true;
}

namespace {

const char* g_missingDisplay = nullptr;

// Connects to the local socket `path` (`abstract`: in the abstract
// namespace); true when something listens there.
bool SocketAnswers(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t offset = abstract ? 1 : 0;
  if (path.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // cannot tell: let the toolkit try
  const socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
  const bool answers = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
  ::close(fd);
  return answers;
}

// Whether the X server that DISPLAY names is there: a local one by its
// socket. One on another host (or a form not understood) is taken as there,
// for the toolkit to reach.
bool XServerAnswers(std::string_view display) {
  const size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return true;
  const std::string_view host = display.substr(0, colon);
  if (!host.empty() && host != "unix") return true;
  std::string number(display.substr(colon + 1));
  number = number.substr(0, number.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return true;
  const std::string socket = "/tmp/.X11-unix/X" + number;
  return SocketAnswers(socket, true) || SocketAnswers(socket, false);
}

// Whether the compositor that WAYLAND_DISPLAY names listens on its socket.
bool WaylandAnswers(std::string_view display) {
  if (display.starts_with('/')) return SocketAnswers(std::string(display), false);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return false;
  return SocketAnswers(std::string(runtime) + "/" + std::string(display), false);
}

}  // namespace

bool ChoosePlatform() {
  if (IsSet("QT_QPA_PLATFORM")) return false;
  const bool x11 = IsSet("DISPLAY");
  const bool wayland = IsSet("WAYLAND_DISPLAY");
  if ((x11 && XServerAnswers(std::getenv("DISPLAY"))) ||
      (wayland && WaylandAnswers(std::getenv("WAYLAND_DISPLAY")))) {
    return false;
  }
  // Named but not there: the toolkit would abort on it.
  if (wayland) g_missingDisplay = "WAYLAND_DISPLAY";
  if (x11) g_missingDisplay = "DISPLAY";
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return true;
}

const char* MissingDisplay() { return g_missingDisplay; }

bool NoWindowCanBeSeen() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  return platform != nullptr && std::string_view(platform) == "offscreen";
}

int CommandLineSpeed(std::string& problem) {
  const char* value = std::getenv("SLOGO_SPEED");
  int percent = SPEED_NORMAL;
  if (value != nullptr && *value != '\0' && !ParseSpeed(value, percent)) {
    problem = "SLOGO_SPEED=" + std::string(value).substr(0, 40) +
              " is no speed (0.75 to 2.5 in steps of 0.05); reading at 1.0";
    percent = SPEED_NORMAL;
  }
  return percent;
}

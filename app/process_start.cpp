#include "app/process_start.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "sounds/unit_speed.h"

namespace {

int signalSocket[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(signalSocket[0], &byte, 1);
}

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
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
  return signalSocket[1];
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

#pragma once
// Private, headless sound servers for tests: PulseAudio, or PipeWire with
// WirePlumber and pipewire-pulse, each in a folder of its own (its own
// XDG_RUNTIME_DIR, HOME, configuration and state, no D-Bus), playing into a
// mono 22050 Hz null sink named "t" whose output can be recorded. Nothing on
// the machine is touched; every process is killed with the object, and every
// wait has a bound.

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/process.h"

class CSoundServer {
 public:
  using Env = std::map<std::string, std::string>;
  using Bytes = std::vector<uint8_t>;

  enum class EKind { PULSEAUDIO, PIPEWIRE };

  // bNoRewinds: a PulseAudio null sink without rewinds, which starts a
  // stream at once (with rewinds a stream on an idle sink takes its first
  // buffer and then nothing for 1 to 2 s).
  CSoundServer(EKind kind, bool bNoRewinds = false) : m_kind(kind), m_bNoRewinds(bNoRewinds) {
    static int n = 0;
    m_dir = std::filesystem::temp_directory_path() /
            ("slogo-sound-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
    std::filesystem::remove_all(m_dir);
    for (const char* sub : {"run", "home", "config", "state"}) {
      std::filesystem::create_directories(m_dir / sub);
    }
    ::chmod((m_dir / "run").c_str(), 0700);
  }
  ~CSoundServer() {
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  CSoundServer(const CSoundServer&) = delete;
  CSoundServer& operator=(const CSoundServer&) = delete;

  const std::filesystem::path& Folder() const { return m_dir; }

  // The environment of a client of this server, nothing else's: no D-Bus,
  // no other server.
  Env ClientEnv() const {
    return {{"XDG_RUNTIME_DIR", (m_dir / "run").string()},
            {"HOME", (m_dir / "home").string()},
            {"XDG_CONFIG_HOME", (m_dir / "config").string()},
            {"XDG_STATE_HOME", (m_dir / "state").string()},
            {"DBUS_SESSION_BUS_ADDRESS", ""},
            {"PULSE_SERVER", ""},
            {"PIPEWIRE_REMOTE", ""},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}};
  }

  // Starts the server; an empty answer means it is ready (the sink is the
  // default one), otherwise it says why it is not.
  std::string Start() {
    Stop();
    if (m_kind == EKind::PULSEAUDIO) {
      const std::string server = FindProgram("pulseaudio");
      if (server.empty()) return "pulseaudio is not installed";
      if (FindProgram("pactl").empty() || FindProgram("parec").empty()) {
        return "pactl or parec is not installed (pulseaudio-utils)";
      }
      std::string sink = "module-null-sink sink_name=t rate=22050 channels=1";
      if (m_bNoRewinds) sink += " norewinds=1";
      m_servers.push_back(std::make_unique<CProcess>(
          std::vector<std::string>{server, "--daemonize=no", "-n", "--exit-idle-time=-1",
                                   "--use-pid-file=no", "-L", "module-native-protocol-unix", "-L",
                                   sink},
          ClientEnv()));
    } else {
      for (const char* tool : {"pipewire", "wireplumber", "pipewire-pulse", "pactl", "pw-record"}) {
        if (FindProgram(tool).empty()) return std::string(tool) + " is not installed";
      }
      WritePipeWireConfig();
      m_servers.push_back(std::make_unique<CProcess>(
          std::vector<std::string>{FindProgram("pipewire")}, ClientEnv()));
      if (!WaitFor([&] { return std::filesystem::exists(m_dir / "run" / "pipewire-0"); })) {
        return "pipewire did not start: " + ServerLog();
      }
      m_servers.push_back(std::make_unique<CProcess>(
          std::vector<std::string>{FindProgram("wireplumber")}, ClientEnv()));
      // A client that keeps trying to reconnect (a reader whose server was
      // killed) may leave "pulse" in the runtime folder as pipewire-pulse
      // starts, which then gives up on it: it is started again, on a clean
      // folder, a few times.
      for (int attempt = 0;; ++attempt) {
        m_servers.push_back(std::make_unique<CProcess>(
            std::vector<std::string>{FindProgram("pipewire-pulse")}, ClientEnv()));
        if (attempt == 3 || WaitFor([&] { return Pactl({"get-default-sink"}) == "t\n"; },
                                    std::chrono::seconds(4))) {
          break;
        }
        m_servers.pop_back();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir / "run" / "pulse", ignored);
      }
    }
    // Ready when the sink is there and the default; a client that came as
    // soon as the socket appeared sometimes failed.
    if (!WaitFor([&] { return Pactl({"get-default-sink"}) == "t\n"; })) {
      return "the sound server did not become ready: " + ServerLog();
    }
    return "";
  }

  // Kills every process of the server at once, as a crash would.
  void Kill() {
    for (auto& p : m_servers) {
      if (p->Pid() > 0) ::kill(p->Pid(), SIGKILL);
    }
    Stop();
  }

  // `pactl` on this server, with a bound; its standard output.
  std::string Pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {FindProgram("pactl")};
    argv.insert(argv.end(), args.begin(), args.end());
    const CRunResult r = RunProgram(argv, ClientEnv(), std::chrono::seconds(3));
    return r.exitCode == 0 ? r.stdOut : "";
  }

  // Records what the sink plays until StopRecording.
  void StartRecording() {
    m_recording = m_dir / ("recording-" + std::to_string(++m_nRecordings));
    std::vector<std::string> argv;
    if (m_kind == EKind::PULSEAUDIO) {
      // A u8 capture of this sink gave only silence; s16le is exact.
      argv = {"/bin/sh", "-c",
              "exec \"$0\" -d t.monitor --format=s16le --rate=22050 --channels=1 --raw > \"$1\"",
              FindProgram("parec"), m_recording.string()};
    } else {
      // parec through pipewire-pulse now and then damages a unit; pw-record
      // on the sink is exact.
      argv = {FindProgram("pw-record"),
              "--target",
              "t",
              "-P",
              "{ stream.capture.sink=true }",
              "--rate",
              "22050",
              "--channels",
              "1",
              "--format",
              "u8",
              m_recording.string()};
    }
    m_recorder = std::make_unique<CProcess>(argv, ClientEnv());
    // The recorder's stream is connected before anything is played.
    WaitFor(
        [&] {
          const std::string clients = Pactl({"list", "short", "source-outputs"});
          return !clients.empty();
        },
        std::chrono::seconds(3));
  }

  // The samples recorded, as 8-bit unsigned (the recordings' own form); a
  // 16-bit sample that is not an exact 8-bit value comes back as 0.
  Bytes StopRecording() {
    if (!m_recorder) return {};
    // A little more, so that the end of the sound is in.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(m_recorder->Pid(), SIGINT);
    m_recorder->Wait(std::chrono::seconds(5));
    m_recorder.reset();
    std::ifstream in(m_recording, std::ios::binary);
    const Bytes raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Bytes out;
    if (m_kind == EKind::PULSEAUDIO) {
      for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        const int16_t s = static_cast<int16_t>(raw[i] | (raw[i + 1] << 8));
        out.push_back(s % 256 == 0 ? static_cast<uint8_t>(s / 256 + 128) : 0);
      }
    } else {
      // A WAVE file: the samples follow the "data" chunk's header.
      const std::string tag = "data";
      const auto at = std::search(raw.begin(), raw.end(), tag.begin(), tag.end());
      if (at != raw.end() && raw.end() - at >= 8) out.assign(at + 8, raw.end());
    }
    return out;
  }

 private:
  template <class F>
  static bool WaitFor(F&& ready, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  void Stop() {
    m_recorder.reset();
    // Last started, first ended; each is killed and reaped by its object.
    while (!m_servers.empty()) m_servers.pop_back();
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir / "run", ignored)) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }

  std::string ServerLog() {
    std::string log;
    for (auto& p : m_servers) {
      const CRunResult r = p->Wait(std::chrono::milliseconds(0));
      log += r.stdErr.substr(0, 400);
    }
    return log;
  }

  void WritePipeWireConfig() {
    const std::filesystem::path config = m_dir / "config";
    std::filesystem::create_directories(config / "pipewire" / "pipewire.conf.d");
    std::filesystem::create_directories(config / "wireplumber" / "main.lua.d");
    std::filesystem::create_directories(config / "pulse");
    // At the default 48 kHz the sink's sound is resampled and never exact.
    std::ofstream(config / "pipewire" / "pipewire.conf.d" / "50-slogo-test.conf")
        << "context.properties = {\n"
           "  default.clock.rate = 22050\n"
           "  default.clock.allowed-rates = [ 22050 ]\n"
           "}\n"
           "context.objects = [\n"
           "  { factory = adapter\n"
           "    args = {\n"
           "      factory.name = support.null-audio-sink\n"
           "      node.name = t\n"
           "      media.class = Audio/Sink\n"
           "      audio.rate = 22050\n"
           "      audio.channels = 1\n"
           "      audio.position = [ MONO ]\n"
           "      object.linger = true\n"
           "    }\n"
           "  }\n"
           "]\n";
    // Without both, WirePlumber exits at once for want of a bus. Read after
    // the packaged 50-* settings and before 90-enable-all uses them.
    std::ofstream(config / "wireplumber" / "main.lua.d" / "51-slogo-test.lua")
        << "alsa_monitor.properties[\"alsa.reserve\"] = false\n"
           "default_access.properties[\"enable-flatpak-portal\"] = false\n";
    std::ofstream(config / "pulse" / "client.conf") << "autospawn = no\n";
  }

  EKind m_kind;
  bool m_bNoRewinds;
  std::filesystem::path m_dir;
  std::vector<std::unique_ptr<CProcess>> m_servers;
  std::unique_ptr<CProcess> m_recorder;
  std::filesystem::path m_recording;
  int m_nRecordings = 0;
};

#include "platform/clip_player.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/clip_player_pulse.h"
#include "platform/clip_player_sdl.h"
#include "platform/clip_player_wav.h"

namespace {

// With SLOGO_DEBUG set, says on standard error which player was chosen:
// "slogo: sound through <how>".
std::unique_ptr<IClipPlayer> Chosen(std::unique_ptr<IClipPlayer> player, const std::string& how) {
  if (std::getenv("SLOGO_DEBUG") != nullptr) {
    std::fprintf(stderr, "slogo: sound through %s\n", how.c_str());
    std::fflush(stderr);
  }
  return player;
}

}  // namespace

std::unique_ptr<IClipPlayer> MakeClipPlayer() {
  const char* wav = std::getenv("SLOGO_WAV");
  if (wav != nullptr && *wav != '\0') {
    auto player = std::make_unique<CWavFileClipPlayer>(wav);
    if (player->IsOpen()) return Chosen(std::move(player), "a WAVE file");
    std::fprintf(stderr,
                 "slogo: cannot create SLOGO_WAV file %s (%s); playing on the sound device\n", wav,
                 player->Error().c_str());
    std::fflush(stderr);
  }
  // SDL_AUDIODRIVER chooses; "pulseaudio" is the pulse server's own path.
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  if (driver != nullptr && *driver != '\0') {
    const std::string name = driver;
    if (name == "pulseaudio" || name == "pulse") {
      return Chosen(std::make_unique<CPulseClipPlayer>(), "libpulse");
    }
    return Chosen(std::make_unique<CSdlClipPlayer>(), "SDL's " + name + " driver");
  }
  // Otherwise the session's pulse server says which path is its own:
  // PipeWire's own protocol where it is PipeWire, the stream API where it is
  // PulseAudio, and SDL's choice (ALSA, ...) where there is none.
  switch (ProbePulseServer(std::chrono::milliseconds(1000))) {
    case EPulseServer::PIPEWIRE:
      if (SdlHasDriver("pipewire")) {
        return Chosen(std::make_unique<CSdlClipPlayer>("pipewire"), "SDL's pipewire driver");
      }
      return Chosen(std::make_unique<CPulseClipPlayer>(), "libpulse");
    case EPulseServer::PULSEAUDIO:
      return Chosen(std::make_unique<CPulseClipPlayer>(), "libpulse");
    case EPulseServer::NONE:
      break;
  }
  return Chosen(std::make_unique<CSdlClipPlayer>(), "SDL's own choice of driver");
}

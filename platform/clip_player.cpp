#include "platform/clip_player.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/clip_player_pulse.h"
#include "platform/clip_player_sdl.h"
#include "platform/clip_player_wav.h"

std::unique_ptr<IClipPlayer> MakeClipPlayer() {
  const char* wav = std::getenv("SLOGO_WAV");
  if (wav != nullptr && *wav != '\0') {
    auto player = std::make_unique<CWavFileClipPlayer>(wav);
    if (player->IsOpen()) return player;
    std::fprintf(stderr,
                 "slogo: cannot create SLOGO_WAV file %s (%s); playing on the sound device\n", wav,
                 player->Error().c_str());
    std::fflush(stderr);
  }
  // SDL_AUDIODRIVER chooses; "pulseaudio" is the pulse server's own path.
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  if (driver != nullptr && *driver != '\0') {
    const std::string name = driver;
    if (name == "pulseaudio" || name == "pulse") return std::make_unique<CPulseClipPlayer>();
    return std::make_unique<CSdlClipPlayer>();
  }
  // Otherwise the session's pulse server says which path is its own:
  // PipeWire's own protocol where it is PipeWire, the stream API where it is
  // PulseAudio, and SDL's choice (ALSA, ...) where there is none.
  switch (ProbePulseServer(std::chrono::milliseconds(1000))) {
    case EPulseServer::PIPEWIRE:
      if (SdlHasDriver("pipewire")) return std::make_unique<CSdlClipPlayer>("pipewire");
      return std::make_unique<CPulseClipPlayer>();
    case EPulseServer::PULSEAUDIO:
      return std::make_unique<CPulseClipPlayer>();
    case EPulseServer::NONE:
      break;
  }
  return std::make_unique<CSdlClipPlayer>();
}

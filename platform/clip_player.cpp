#include "platform/clip_player.h"

#include <cstdio>
#include <cstdlib>
#include <string>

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
  return std::make_unique<CSdlClipPlayer>();
}

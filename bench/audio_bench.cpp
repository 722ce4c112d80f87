// How well consecutive units join on the sound device: the SDL clip player on
// SDL's disk driver, in real time, then the silence the device wrote between
// each unit and the next, in samples (one sample = 45 us).
//
// Target: 0 in the median, at most one device buffer at worst.
//
// Arguments: the number of units, and the milliseconds the caller spends
// between one Play and the next (a reader tick's own work and the event
// loop). Each run takes as long as its units sound, about 40 s for 200.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/clip_player_sdl.h"
#include "sounds/recordings.h"

namespace {

// A fixed mix of all the recordings, letters, syllables and pauses alike.
std::vector<const CRecording*> UnitSequence(int nUnits) {
  const auto all = AllRecordings();
  std::vector<const CRecording*> units;
  uint32_t seed = 12345;
  for (int i = 0; i < nUnits; ++i) {
    seed = seed * 1103515245u + 12345u;
    units.push_back(&all[(seed >> 16) % all.size()]);
  }
  return units;
}

void BM_SilenceBetweenUnits(benchmark::State& state) {
  const int nUnits = static_cast<int>(state.range(0));
  const std::chrono::milliseconds work(state.range(1));
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("slogo-audio-bench-" + std::to_string(::getpid()) + ".raw");
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  const std::vector<const CRecording*> units = UnitSequence(nUnits);

  std::vector<long> gaps;
  long nMissing = 0;
  for (auto _ : state) {
    {
      CSdlClipPlayer player;
      if (player.DriverName() != "disk") {
        state.SkipWithError("SDL's disk driver did not open");
        break;
      }
      for (const CRecording* unit : units) {
        player.Play(unit->name);
        if (work.count() > 0) std::this_thread::sleep_for(work);
      }
      player.Drain();
    }
    state.PauseTiming();
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> out{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
    // Find each unit after the end of the one before; what lies between is
    // the device's silence.
    auto at = out.begin();
    gaps.clear();
    for (size_t i = 0; i < units.size(); ++i) {
      const auto clip = RecordingSamples(*units[i]);
      const auto found = std::search(at, out.end(), clip.begin(), clip.end());
      if (found == out.end() || std::any_of(at, found, [](uint8_t b) { return b != 0x80; })) {
        ++nMissing;  // cut, overlapped or corrupted
        continue;
      }
      if (i > 0) gaps.push_back(found - at);
      at = found + static_cast<long>(clip.size());
    }
    state.ResumeTiming();
  }
  std::filesystem::remove(path);
  if (gaps.empty()) return;

  std::sort(gaps.begin(), gaps.end());
  state.counters["units"] = static_cast<double>(units.size());
  state.counters["buffer_samples"] = CSdlClipPlayer::BUFFER_SAMPLES;
  state.counters["gap_median"] = static_cast<double>(gaps[gaps.size() / 2]);
  state.counters["gap_worst"] = static_cast<double>(gaps.back());
  state.counters["gaps_nonzero"] =
      static_cast<double>(gaps.end() - std::upper_bound(gaps.begin(), gaps.end(), 0L));
  state.counters["units_not_found"] = static_cast<double>(nMissing);
}

BENCHMARK(BM_SilenceBetweenUnits)
    ->ArgNames({"units", "work_ms"})
    ->Args({200, 0})
    ->Args({200, 20})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

#pragma once
// Reading speed: the 94 recordings time-stretched, pitch kept.
//
// The speed is a process-wide choice of the set of units that FindRecording
// returns, so that every player and writer voices the same units and knows
// nothing of speed. A stretched set keeps the recordings' contract: 8-bit
// mono 22050 Hz images with the 44-byte header, every unit starting and
// ending on SILENCE_LEVEL, speech units of round(length / speed) samples at
// the recording's level. The two pauses are pure silence and shrink a little
// less, as listeners prefer: round(length / speed^PAUSE_POWER) samples (at
// 2.0 a pause keeps 55 % of its length where speech keeps 50 %; a document
// then reads 1.44 times as fast at 1.5, 1.87 at 2.0 and 2.29 at 2.5).
// At 1.0 the set is the recordings themselves.

#include <span>
#include <string_view>
#include <vector>

#include "sounds/recordings.h"

// Speeds in hundredths: 0.75 to 2.5 in steps of 0.05.
inline constexpr int SPEED_LEAST = 75;
inline constexpr int SPEED_MOST = 250;
inline constexpr int SPEED_STEP = 5;
inline constexpr int SPEED_NORMAL = 100;
inline constexpr double PAUSE_POWER = 0.85;

// The nearest speed step to `speed`, within the range, in hundredths; a
// value that is not a number is the normal speed.
int SpeedStep(double speed);

// A speed as a user writes it ("1.5", "0.75", "2"): true with `percent` set
// when it is a step within the range, written with a point.
bool ParseSpeed(std::string_view text, int& percent);

// The recordings stretched to `percent` (a speed step), sorted by name as
// AllRecordings(). Each set is made once, on first use, and kept until the
// program ends, so its images stay valid. Thread-safe.
std::span<const CRecording> RecordingsAtSpeed(int percent);

// Every FindRecording from now on returns the units of this speed step.
// Stretches the set first when it is new (a few milliseconds). Thread-safe;
// a unit found before keeps its image.
void SetRecordingSpeed(int percent);
int RecordingSpeed();

// A fade of the units voiced, for a sleep timer: step 0 is the units as
// they are, each step FADE_STEP_DB quieter, every sample scaled about the
// join value (which stays where it is), down to FADE_STEPS. Every
// FindRecording from now on returns the units of this step at the speed
// set. A faded set is made on first use (under a millisecond) and kept
// until the program ends, as the stretched sets are.
inline constexpr int FADE_STEPS = 15;
inline constexpr double FADE_STEP_DB = 2.0;
void SetRecordingFade(int step);
int RecordingFade();
// The scale of a fade step: 1 at 0, -30 dB at FADE_STEPS.
float FadeGain(int step);

// The samples of one recording stretched to `percent`, as the set holds them.
std::vector<uint8_t> StretchUnit(std::span<const uint8_t> samples, int percent);

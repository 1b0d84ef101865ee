#pragma once
// Reading back what SDL's disk driver recorded (stereo float frames): which tone sounds
// in each 4 ms window and how loud, the runs of one tone, and how closely the end of a
// run follows the fade-out of the fade engine.

#include <QString>
#include <cstddef>
#include <vector>

namespace recording {

// One window of frames_per_window() frames.
struct Window {
  int tone = -1;       // index into the tones given to analyse(); -1 for silence
  double level = 0;    // the tone's amplitude, in percent of the reference amplitude
};

// A run of windows with the same tone (or of silence).
struct Run {
  int tone = -1;
  size_t first = 0;  // window index
  size_t count = 0;  // windows
  size_t end() const { return first + count; }
};

// 4 ms: every multiple of 250 Hz is a whole number of cycles per two windows and falls
// on a bin of the window's transform, so the amplitude of each tone is read exactly.
inline int frames_per_window(int rate) { return rate / 250; }

// The left channel of a stereo float recording.
std::vector<float> left_channel(const QByteArray& raw);

// Every window of the recording: the loudest of the tones (each a multiple of 250 Hz),
// or silence when the window's RMS is below 0.15 % of full scale.
std::vector<Window> analyse(const std::vector<float>& left, int rate, const std::vector<double>& tones,
                            double reference_amplitude);

// Runs of equal tone; a run shorter than min_windows (a window across a boundary) joins
// the run before it.
std::vector<Run> runs(const std::vector<Window>& windows, size_t min_windows = 3);

// The runs that sound, in order.
std::vector<Run> sounding(const std::vector<Run>& all);

// How the levels before the end of a run match the fade-out from 100 as the fade engine
// sets it (98, 95, 90, ... 2 on ticks 1 to 19, nothing on tick 20, whose end action ends
// the run). The tick period and the moment of tick 20 are fitted; the level before the
// first tick is the reference for 100; worst is the largest distance of a step's median
// level from its volume, beyond the allowed tolerance (<= 0: every step is within it).
struct FadeFit {
  double period_windows = 0;
  double reference = 0;  // the level before the fade, in percent of the tone's amplitude
  double worst = 0;
  QString detail;  // the fitted steps, for the failure message
};
FadeFit fit_fade_out_end(const std::vector<Window>& windows, size_t end_window, double real_ms_per_window);

}  // namespace recording

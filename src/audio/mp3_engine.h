#pragma once
// The real playback library: libmpg123 decoding on a decoder thread into a lock-free
// ring, played by the sound server's stream or an SDL2 audio callback (audio_output.h).
//
// Every vbmp3_ call is made on the UI thread, one at a time, and returns without waiting
// for the decoder or the audio thread (a command is queued under a lock that the decoder
// thread only holds while taking commands). The results are 1 for done, 0 for nothing
// done, unless a call says otherwise.

#include <chrono>
#include <memory>

#include "audio/mp3_library.h"
#include "audio/output_devices.h"

class Mp3Engine : public Mp3Library, public OutputDevices {
 public:
  Mp3Engine();
  // Ends playing and joins the engine's threads (as vbmp3_free).
  ~Mp3Engine() override;
  Mp3Engine(const Mp3Engine&) = delete;
  Mp3Engine& operator=(const Mp3Engine&) = delete;

  // Starts the decoder thread, which opens the audio device. 1.
  int32_t vbmp3_init() override;
  // Stops, closes the file, closes the device and ends the threads. 1.
  int32_t vbmp3_free() override;
  // 1 when the file holds a playable MPEG audio stream, which then replaces the opened
  // file (and stops what played); 0 otherwise, and then no file is open. Fills info with
  // the rate, channels, bit rate and length in seconds; the titles stay empty.
  int16_t vbmp3_open(const char* path, Mp3Info& info) override;
  // 1: the next play rises from silence over 2 seconds. Returns 1.
  int32_t vbmp3_setFadeIn(int32_t flag) override;
  // Plays the opened file from frame 0; 0 with no file open.
  int32_t vbmp3_play() override;
  int32_t vbmp3_stop() override;
  int32_t vbmp3_pause() override;
  int32_t vbmp3_restart() override;
  // 0: nothing plays; 1: playing; 2: held. position: whole seconds played.
  int32_t vbmp3_getState(int32_t& position) override;
  int32_t vbmp3_getVolume(int32_t& left, int32_t& right) override;
  // 0..100 each (clamped), a linear amplitude gain, 100 = unity.
  int32_t vbmp3_setVolume(int32_t left, int32_t right) override;
  // Length in frames. A file without a header has its frame headers walked on a worker
  // from the open on: while it plays or is held, the estimate stands until the walk is
  // done; stopped, the call waits for the walk. Exact from then on.
  int32_t vbmp3_getTotalSamples() override;
  int32_t vbmp3_getPlaySamples() override;
  // Moves the play position to that frame while playing or held; 0 otherwise.
  int32_t vbmp3_setPlaySamples(int32_t sample) override;
  int32_t vbmp3_getWinampTotalSec() override;
  // Called from the engine's own end watcher thread; set it on the UI thread. With a
  // listener set, an end is told (the listener called, vbmp3_getState reading 0) once at
  // most 150 ms of the play is left to be rendered, so that the next track, opened and
  // played at once, follows its last frame with no gap; with none, once it is played out.
  void set_end_listener(std::function<void()> listener) override;
  // Only an open so announced keeps a told end's last frames playing; any other cuts them
  // with the 5 ms declick, so that the operator's next track sounds at once.
  void open_follows_end() override;

  // The output device (UI thread; see OutputDevices). The list comes from the output's
  // control thread, waiting at most 3 s; before vbmp3_init it is read without opening an
  // output (no stream, no engine thread). A choice made before vbmp3_init is the device
  // opened at the start.
  std::vector<OutputDeviceInfo> output_devices() override;
  std::string output_device() const override;
  void set_output_device(const std::string& name) override;

  // Before vbmp3_init (or the first open): this engine plays on the chosen output device
  // or on none (a pre-listen for the operator's ears only). It never falls back to the
  // default device, plays nothing while no device is chosen, and a device that goes is
  // not replaced by another: output_losses() counts it and the silent clock plays on.
  void set_strict_device(bool strict);
  // The times the output device was lost, or (strict) could not be opened, so far.
  int output_losses() const;
  // The name of the device the default plays on (the sound server's default sink),
  // asked like output_devices(); empty when the output cannot tell (SDL).
  std::string default_output_device();

  // --- for tests and the benchmark, UI thread ---
  // The device rate (stereo float frames); 0 before the decoder thread has opened it.
  int output_rate() const;
  // Times the audio device has been reopened after a loss.
  int output_reopens() const;
  // The file frame just after the last one the device took, kept after the play ends.
  int64_t last_played_frame() const;
  // The sound server's output is in use (false: SDL, or nothing yet).
  bool output_is_server() const;
  // Underruns the sound server reported so far.
  int output_underruns() const;
  // The output is stopped (stream corked, SDL device paused) for want of anything to play.
  bool output_idle() const;
  // When the first frame of the latest play or seek reached the audio callback (steady
  // clock); the epoch of the clock when none has yet.
  std::chrono::steady_clock::time_point first_frame_time() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

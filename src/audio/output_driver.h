#pragma once
// One kind of output the renderer's frames go to: the sound server (pulse_driver.h), SDL
// (sdl_driver.h), or the silent clock that keeps real time while neither plays
// (clock_driver.h). AudioOutput (audio_output.h) holds the policy over them: which
// driver, when to try again, the device chosen, strict mode and the audio carried from one
// open to the next. A driver renders on a thread of its own once open, and says when its
// device is gone; it never decides what happens then.

#include <chrono>
#include <string>
#include <vector>

#include "audio/output_devices.h"

class OutputDriver {
 public:
  enum class Reach { Yes, Absent, NoAnswer };

  virtual ~OutputDriver() = default;

  // --- the output's control thread ---
  // Gets the output ready to open a device: connects to the sound server, or starts SDL's
  // audio. Yes; Absent when there is no output of this kind here at all (no server);
  // NoAnswer when it is there but does not answer by its deadline, or will not start.
  // Cheap when already reached.
  virtual Reach reach() = 0;
  // After reach(): the rate device (empty: the default) runs at; 0 when it cannot be told.
  virtual int native_rate(const std::string& device) = 0;
  // After reach(): opens device (empty: the default) at rate, plays the frames of carry
  // first, and starts rendering. strict: stays on that device; when it goes, the output
  // is lost. false: nothing is open.
  virtual bool open(const std::string& device, int rate, std::vector<float> carry, bool strict) = 0;
  // Stops rendering and closes the device. carry: returns the frames it queued and has not
  // played, for the next open.
  virtual std::vector<float> close(bool carry) = 0;
  // While open: the device (or the server under it) is gone.
  virtual bool lost() = 0;
  // While open, at every check: rests the device once the renderer has been silent long
  // enough, where the driver does not do so itself.
  virtual void rest() {}
  // After reach(): the output's devices, read afresh; whether one of them is there.
  virtual std::vector<OutputDeviceInfo> devices() = 0;
  virtual bool has_device(const std::string& name) = 0;
  // While open: the device that plays now (empty: the default, or not known).
  virtual std::string device_in_use() = 0;
  // The device the default plays on; empty when the output cannot tell.
  virtual std::string default_device() { return {}; }
  // How often a chosen device that does not play yet is looked for.
  virtual std::chrono::milliseconds device_poll() const { return std::chrono::milliseconds(200); }
  // Why nothing opened, for the one line on the terminal.
  virtual std::string unavailable_text() = 0;

  // --- any thread ---
  // Something new is there to play: a resting device starts at once.
  virtual void wake() {}
  // The device rests for want of anything to play.
  virtual bool idle() const { return false; }
  // The underruns the device reported, over every open so far.
  virtual int underruns() const { return 0; }
  // Every wait on the device gives up at once from now on (the output is being closed).
  virtual void abandon() {}
};

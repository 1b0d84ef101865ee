#pragma once
// The lock-free single-producer single-consumer ring between the decoder thread and the
// audio callback: fixed chunks of device-format frames, each tagged with the play
// request (epoch) it belongs to, so the callback can drop stale audio without touching
// the producer's side.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

struct Chunk {
  static constexpr int kFrames = 256;
  static constexpr int kChannels = 2;  // the device format is always stereo float
  uint32_t epoch = 0;
  bool end = false;      // no audio: the stream of this epoch ends here
  bool starts_play = false;  // the first chunk of a play (not of a seek)
  bool fade_in = false;      // ...of a play that rises from silence
  bool padded = false;   // the stream's last frames, made by the resampler's filter past its end
  bool overlap = false;  // a follower's frames that stand in for the padded frames before it
  int32_t frames = 0;
  int64_t file_frame = 0;  // the file frame that data[0] comes from
  int32_t file_rate = 0;   // file frames per second
  int32_t device_rate = 0; // device frames per second
  float data[kFrames * kChannels];
};

template <size_t N>
class ChunkRing {
 public:
  // Producer (decoder thread): the slot to fill, or nullptr when the ring is full.
  Chunk* begin_write() {
    const size_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) >= N) return nullptr;
    return &slots_[head % N];
  }
  void commit_write() { head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
  size_t filled_for_producer() const {
    return head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire);
  }

  // Consumer (audio callback).
  size_t available() const { return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed); }
  // The i-th filled chunk from the front; i < available().
  const Chunk& peek(size_t i) const { return slots_[(tail_.load(std::memory_order_relaxed) + i) % N]; }
  void pop() { tail_.store(tail_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

  static constexpr size_t capacity() { return N; }

 private:
  std::array<Chunk, N> slots_{};
  alignas(64) std::atomic<size_t> head_{0};  // written by the producer only
  alignas(64) std::atomic<size_t> tail_{0};  // written by the consumer only
};

#pragma once

#include <atomic>
#include <cstddef>

// The memory the requests in progress may hold together (--max-memory): each request
// reserves what its body, its unpacked text and its parsed task will take before it takes
// them, and a request whose reservation does not fit is refused at once instead of being
// served into a machine out of memory. What a request holds is returned when its
// Reservation ends.
//
// Shared by every request thread; all members are thread-safe.
class MemoryGauge {
 public:
  explicit MemoryGauge(size_t capacity) : FCapacity(capacity) {}

  // A request's share of the gauge; owned by the request, moved with it.
  class Reservation {
   public:
    Reservation() = default;
    explicit Reservation(MemoryGauge& gauge) : FGauge(&gauge) {}
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation() { Release(); }

    // Holds `bytes` in all (more or less than before); false, with the holding unchanged,
    // when the gauge has no room for the growth.
    bool HoldTotal(size_t bytes);
    size_t Held() const { return FHeld; }
    // False for a default-made reservation, which belongs to no gauge.
    bool Attached() const { return FGauge != nullptr; }
    void Release();

   private:
    MemoryGauge* FGauge = nullptr;
    size_t FHeld = 0;
  };

  Reservation Start() { return Reservation(*this); }

  size_t Capacity() const { return FCapacity; }
  size_t InUse() const { return FInUse.load(); }

 private:
  bool TryAdd(size_t bytes);
  void Remove(size_t bytes) { FInUse.fetch_sub(bytes); }

  const size_t FCapacity;
  std::atomic<size_t> FInUse{0};
};

/*
 * Counts the bytes reserved by all requests against a fixed capacity; a Reservation remembers its
 * own share, so it gives back exactly what it added.
 */
#include "appserver/MemoryGauge.h"

#include <utility>

MemoryGauge::Reservation::Reservation(Reservation&& other) noexcept
    : FGauge(other.FGauge), FHeld(std::exchange(other.FHeld, 0)) {}

MemoryGauge::Reservation& MemoryGauge::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    Release();
    FGauge = other.FGauge;
    FHeld = std::exchange(other.FHeld, 0);
  }
  return *this;
}

bool MemoryGauge::Reservation::HoldTotal(size_t bytes) {
  if (FGauge == nullptr) return true;
  if (bytes <= FHeld) {
    FGauge->Remove(FHeld - bytes);
    FHeld = bytes;
    return true;
  }
  if (!FGauge->TryAdd(bytes - FHeld)) return false;
  FHeld = bytes;
  return true;
}

void MemoryGauge::Reservation::Release() {
  if (FGauge != nullptr && FHeld > 0) FGauge->Remove(FHeld);
  FHeld = 0;
}

bool MemoryGauge::TryAdd(size_t bytes) {
  size_t used = FInUse.load();
  do {
    // Comparing with FCapacity - bytes avoids overflow in used + bytes, and the first test keeps
    // that subtraction from wrapping: capacity 100, used 80, bytes 30 fails as 80 > 70.
    if (bytes > FCapacity || used > FCapacity - bytes) return false;
  } while (!FInUse.compare_exchange_weak(used, used + bytes));
  return true;
}

#pragma once
// The buffer a download's chunks land in, reused for every chunk of a file.
//
// The kernel copies a socket's bytes into it. That copy (rep movsb) runs two
// to three times slower when the destination does not start on a cache line,
// and a std::vector's storage starts 16 bytes into one; so this storage is
// aligned to 64 bytes. Growing it leaves the new bytes uninitialised: the
// read that follows writes them, and zeroing them first would be a second
// pass over every byte.

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace kova {

template <class T>
struct ChunkAllocator {
  using value_type = T;
  static constexpr std::align_val_t kAlign{64};

  ChunkAllocator() noexcept = default;
  template <class U>
  ChunkAllocator(const ChunkAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlign)); }
  void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, kAlign); }

  // Default-initialisation: bytes added by resize() keep whatever was there.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
  }

  template <class U>
  bool operator==(const ChunkAllocator<U>&) const noexcept {
    return true;
  }
};

using ChunkBuffer = std::vector<std::uint8_t, ChunkAllocator<std::uint8_t>>;

}  // namespace kova

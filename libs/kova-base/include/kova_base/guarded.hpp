#pragma once
// A value behind its own mutex: the only way to reach the value is to hold the lock.

#include <mutex>
#include <utility>

namespace kova {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  class Locked {
   public:
    T& operator*() { return *value_; }
    T* operator->() { return value_; }

   private:
    friend class Guarded;
    Locked(std::mutex& m, T& v) : lock_(m), value_(&v) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Locked lock() { return Locked(mutex_, value_); }

  // Runs `fn` with the value while holding the lock; keep it short and never wait inside.
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard guard(mutex_);
    return std::forward<F>(fn)(value_);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace kova

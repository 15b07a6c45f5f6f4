#pragma once
// Clang's thread-safety attributes, and a mutex that carries them (libstdc++'s
// std::mutex does not). The clang build (-Wthread-safety) checks that guarded
// fields are touched only under their lock and that locks are taken in the
// declared order; under g++ the macros expand to nothing.

#include <mutex>

#if defined(__clang__)
#define FW_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define FW_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) FW_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY FW_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) FW_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) FW_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) FW_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) FW_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) FW_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) FW_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) FW_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) FW_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) FW_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) FW_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS FW_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace fw {

/// std::mutex with capability annotations.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }
  /// For std::condition_variable; bypasses the analysis.
  std::mutex& native() { return m_; }

 private:
  std::mutex m_;
};

/// Holds a Mutex for the lifetime of the scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  /// Takes over a Mutex that the caller has locked already.
  MutexLock(Mutex& m, std::adopt_lock_t) REQUIRES(m) : m_(m) {}
  ~MutexLock() RELEASE() { m_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_;
};

}  // namespace fw

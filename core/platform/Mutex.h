// Mutex, MutexLock and CondVar: std::mutex and std::condition_variable with
// the thread-safety attributes, so that clang checks every GUARDED_BY member
// and every REQUIRES function against the locks really held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/platform/ThreadAnnotations.h"

namespace Platform {

// A plain (non-recursive) mutex. Taken through MutexLock.
//
// Thread: any; Unlock only by the thread that locked.
class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() ACQUIRE() { mutex.lock(); }
    void Unlock() RELEASE() { mutex.unlock(); }
    // Tells the analysis that the calling thread holds the lock where it
    // cannot see it (a lock taken through another object that shares it).
    // Checks nothing at run time.
    void AssertHeld() const ASSERT_CAPABILITY(this) {}

private:
    friend class CondVar;
    std::mutex mutex;
};

// Holds `mutex` from construction to destruction. Unlock and Lock give it
// up for a while (around work that must run without it) and take it back.
//
// Thread: the one that made it.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex(mutex) { mutex.Lock(); }
    ~MutexLock() RELEASE() {
        if (locked) {
            mutex.Unlock();
        }
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void Unlock() RELEASE() {
        mutex.Unlock();
        locked = false;
    }
    void Lock() ACQUIRE() {
        mutex.Lock();
        locked = true;
    }

private:
    Mutex& mutex;
    bool locked = true;
};

// A condition variable over a Mutex. Wakes may be spurious: callers wait in
// a loop over their condition, which the analysis then checks like any other
// access under the lock.
//
// Thread: any; the waits with the mutex held.
class CondVar {
public:
    CondVar() = default;
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;

    // Gives `mutex` up while waiting; holds it again on return.
    void Wait(Mutex& mutex) REQUIRES(mutex) {
        std::unique_lock<std::mutex> lock(mutex.mutex, std::adopt_lock);
        condition.wait(lock);
        lock.release();
    }
    // As Wait, at most until `deadline`. False when it returned because the
    // deadline passed.
    template <class Clock, class Duration>
    bool WaitUntil(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& deadline)
        REQUIRES(mutex) {
        std::unique_lock<std::mutex> lock(mutex.mutex, std::adopt_lock);
        const std::cv_status status = condition.wait_until(lock, deadline);
        lock.release();
        return status == std::cv_status::no_timeout;
    }

    void NotifyOne() { condition.notify_one(); }
    void NotifyAll() { condition.notify_all(); }

private:
    std::condition_variable condition;
};

}  // namespace Platform

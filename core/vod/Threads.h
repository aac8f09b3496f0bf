#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "core/platform/Mutex.h"

// Background threads for long-lived services.
//
// A service `T` embeds one `Threads<T>` (constructed with itself as owner) and
// starts its workers by id; each worker runs `int32_t T::ThreadRun(int32_t id)`
// on an OS thread of its own. A worker that loops asks `IsRunning(id)` before
// each pass and ends when it answers false.

// Abstract base of a worker thread: owns the OS thread and the start handshake.
//
// Thread: Start from one thread (the registry's, under its lock); IsRunning,
// RequestStop and Join from any thread. `startMutex` and `joinMutex` are never
// held together.
class SThread {
public:
    SThread() = default;
    SThread(const SThread&) = delete;
    SThread& operator=(const SThread&) = delete;

    // Joins the OS thread if it is still joinable. A derived class whose Run
    // uses its own members must join in its own destructor, before they go.
    virtual ~SThread() { Join(); }

    // The thread's whole work; runs on the new OS thread.
    virtual int32_t Run() = 0;

    // Entered by the new OS thread: signals the waiting Start, runs Run, then
    // clears the running flag. An override must call SThread::ThreadMain (or
    // SignalEntered) or Start never returns.
    virtual int32_t ThreadMain() {
        SignalEntered();
        const int32_t result = Run();
        running = false;
        return result;
    }

    // Creates the OS thread and returns only after that thread has entered
    // ThreadMain (Run may or may not have begun). Returns 0 on success, -1
    // when the OS thread could not be created or this object was already
    // started once. Not for concurrent use on one object.
    int32_t Start() EXCLUDES(startMutex) {
        Platform::MutexLock guard(startMutex);
        if (thread) {
            return -1;
        }
        running = true;
        entered = false;
        try {
            thread = std::make_unique<std::thread>(&SThread::Entry, this);
        } catch (const std::system_error&) {
            running = false;
            return -1;
        }
        // The loop guards against spurious wake-ups; the mutex is held from
        // before the thread exists until the wait begins, so the signal
        // cannot be lost.
        while (!entered) {
            startCondition.Wait(startMutex);
        }
        return 0;
    }

    // True from Start until Run has returned or RequestStop was called.
    // Any thread may read it.
    bool IsRunning() const { return running.load(); }

    // Clears the running flag; a worker that polls it ends its loop. Waking a
    // worker that sleeps is the owner's business.
    void RequestStop() { running = false; }

    // Waits for the OS thread to end. Safe to call more than once and from
    // several threads; does nothing when called on the worker itself or
    // before Start.
    void Join() EXCLUDES(joinMutex) {
        Platform::MutexLock guard(joinMutex);
        if (thread && thread->joinable() && thread->get_id() != std::this_thread::get_id()) {
            thread->join();
        }
    }

protected:
    // Releases the Start that waits for this thread.
    void SignalEntered() EXCLUDES(startMutex) {
        Platform::MutexLock guard(startMutex);
        entered = true;
        startCondition.NotifyOne();
    }

private:
    static void Entry(SThread* self) { self->ThreadMain(); }

    // Written by Start, by the worker after Run and by RequestStop; read by
    // the worker through IsRunning while another thread may clear it.
    std::atomic<bool> running{false};

    // Guard the start handshake: `entered` is set by the new thread.
    Platform::Mutex startMutex;
    Platform::CondVar startCondition;
    bool entered GUARDED_BY(startMutex) = false;

    // Serialises Join callers; std::thread::join must not run twice at once.
    Platform::Mutex joinMutex;
    // Null until Start; joined, never detached. Set by Start before any Join
    // can find this thread (the registry publishes it only after Start).
    std::unique_ptr<std::thread> thread PT_GUARDED_BY(joinMutex);
};

// Registry of a service's worker threads, keyed by thread id.
//
// Thread: every member from any thread. Lock order: `lock`, then a thread's
// start mutex (StartThread holds `lock` through the handshake). Join never
// holds `lock` while it waits, because the worker being joined may call
// IsRunning.
template <class T>
class Threads {
public:
    class AThread;

    // `owner` must outlive the registry and provide `int32_t ThreadRun(int32_t)`.
    explicit Threads(T* owner) : owner(owner) {}
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;

    // Requests stop and joins every registered thread. The owner should stop
    // (and wake) its workers in its own destructor first: by the time this
    // runs, the owner's members declared after the registry are gone.
    ~Threads() {
        for (AThread* thread : Snapshot()) {
            thread->RequestStop();
        }
        for (AThread* thread : Snapshot()) {
            thread->Join();
        }
    }

    // Starts the thread `id` unless one is registered under it already.
    // True when it runs now or was registered before (also when it has
    // finished); false when the OS thread could not be started.
    bool StartThread(int32_t id) EXCLUDES(lock) {
        Platform::MutexLock guard(lock);
        if (threads.count(id) != 0) {
            return true;
        }
        auto inserted = threads.emplace(id, std::make_unique<AThread>(this, id));
        if (inserted.first->second->Start() < 0) {
            threads.erase(inserted.first);
            return false;
        }
        return true;
    }

    // False for an unknown id, else that thread's running flag.
    bool IsRunning(int32_t id) EXCLUDES(lock) {
        Platform::MutexLock guard(lock);
        auto found = threads.find(id);
        return found != threads.end() && found->second->IsRunning();
    }

    // Clears the running flag of thread `id` (no effect for an unknown id).
    void RequestStop(int32_t id) EXCLUDES(lock) {
        Platform::MutexLock guard(lock);
        auto found = threads.find(id);
        if (found != threads.end()) {
            found->second->RequestStop();
        }
    }

    // Waits for thread `id` to end; returns at once for an unknown id, a
    // joined thread, or when called by that thread itself.
    void Join(int32_t id) EXCLUDES(lock) {
        AThread* thread = nullptr;
        {
            Platform::MutexLock guard(lock);
            auto found = threads.find(id);
            if (found == threads.end()) {
                return;
            }
            thread = found->second.get();
        }
        // Entries stay in the map once started, so the pointer outlives the lock.
        thread->Join();
    }

private:
    std::vector<AThread*> Snapshot() EXCLUDES(lock) {
        Platform::MutexLock guard(lock);
        std::vector<AThread*> all;
        for (auto& entry : threads) {
            all.push_back(entry.second.get());
        }
        return all;
    }

    T* owner;
    // Guards the map, not the threads' own state.
    Platform::Mutex lock;
    std::map<int32_t, std::unique_ptr<AThread>> threads GUARDED_BY(lock);
};

// One registered worker: runs the owner's ThreadRun with its id.
template <class T>
class Threads<T>::AThread : public SThread {
public:
    AThread(Threads<T>* registry, int32_t id) : registry(registry), id(id) {}
    // Joins here, while this object is still whole, since Run reads its fields.
    ~AThread() override { Join(); }

    int32_t Run() override { return registry->owner->ThreadRun(id); }

private:
    Threads<T>* registry;
    int32_t id;
};

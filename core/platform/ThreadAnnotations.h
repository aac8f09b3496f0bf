// Clang's thread-safety attributes: which mutex guards a member, which locks a
// function needs, takes or gives back. Built with -Wthread-safety, clang
// checks them at every access and call; other compilers ignore them.
#pragma once

#if defined(__clang__)
#define QEL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QEL_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks.
#define CAPABILITY(name) QEL_THREAD_ANNOTATION(capability(name))
// A class whose objects hold a lock for their lifetime (a scoped guard).
#define SCOPED_CAPABILITY QEL_THREAD_ANNOTATION(scoped_lockable)

// The member may be read or written only with the lock held.
#define GUARDED_BY(x) QEL_THREAD_ANNOTATION(guarded_by(x))
// What the pointer (or smart pointer) points to may be used only with the lock held.
#define PT_GUARDED_BY(x) QEL_THREAD_ANNOTATION(pt_guarded_by(x))

// Locks that must be taken before (after) this one when both are held.
#define ACQUIRED_BEFORE(...) QEL_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) QEL_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// The caller holds the locks on entry, and they are still held on return.
#define REQUIRES(...) QEL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The caller must not hold the locks (the function takes them itself).
#define EXCLUDES(...) QEL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// The function takes (gives back) the locks; without arguments, `this`.
#define ACQUIRE(...) QEL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QEL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QEL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// After the call the analysis takes the lock as held (the function does not
// take it): for a place it cannot follow, where the lock is known to be held.
#define ASSERT_CAPABILITY(x) QEL_THREAD_ANNOTATION(assert_capability(x))
// The function returns a reference to this lock.
#define RETURN_CAPABILITY(x) QEL_THREAD_ANNOTATION(lock_returned(x))

// Leaves the function out of the analysis.
#define NO_THREAD_SAFETY_ANALYSIS QEL_THREAD_ANNOTATION(no_thread_safety_analysis)

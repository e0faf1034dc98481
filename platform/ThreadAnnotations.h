#pragma once

// Clang's thread-safety attributes under names of our own. A lock type says
// it is a capability, a lock held for a scope that it is a scoped one; a
// member says which lock guards it (NORVEX_GUARDED_BY), a function which
// lock it needs held (NORVEX_REQUIRES) or must not be called under
// (NORVEX_EXCLUDES), and a lock's own operations what they take and let
// go. Clang checks them at compile time with -Wthread-safety, which the
// clang tree builds as an error; other compilers see nothing.
//
// A lambda or std::function body is checked as a function of its own: it
// knows nothing of the locks its caller holds. A catch handler is not
// checked at all (the analysis follows no exception): code that needs a
// lock, or must not run under one, after an exception goes after the
// handler, which only keeps the exception.

#if defined(__clang__)
#define NORVEX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define NORVEX_THREAD_ANNOTATION(x)
#endif

#define NORVEX_CAPABILITY(name) NORVEX_THREAD_ANNOTATION(capability(name))
#define NORVEX_SCOPED_CAPABILITY NORVEX_THREAD_ANNOTATION(scoped_lockable)

#define NORVEX_GUARDED_BY(lock) NORVEX_THREAD_ANNOTATION(guarded_by(lock))

#define NORVEX_REQUIRES(...) NORVEX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define NORVEX_EXCLUDES(...) NORVEX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

#define NORVEX_ACQUIRE(...) NORVEX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define NORVEX_RELEASE(...) NORVEX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

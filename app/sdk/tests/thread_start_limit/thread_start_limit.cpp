// Preloaded into the program by its tests: the threads it starts with std::thread fail to start
// from the count WV_THREADS_THAT_START gives on, with EAGAIN, as under a low `ulimit -u` or
// `ulimit -v`. The threads of Qt and of the system libraries, which start theirs without the
// C++ library, start as usual.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*run)(void*), void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    static const long allowed = [] {
        const char* value = getenv("WV_THREADS_THAT_START");
        return value ? atol(value) : -1;
    }();
    static std::atomic<long> started{0};
    Dl_info caller{};
    if (allowed >= 0 && dladdr(__builtin_return_address(0), &caller) != 0 &&
        caller.dli_fname != nullptr && strstr(caller.dli_fname, "libstdc++") != nullptr &&
        started.fetch_add(1) >= allowed)
        return EAGAIN;
    return real(thread, attributes, run, argument);
}

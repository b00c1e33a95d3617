// A library that faults while it is being loaded: its constructor runs inside the loader's
// dlopen, before the call returns to whoever asked for it.

namespace {

// Kept out of line, so the fault has a frame of its own under the constructor's.
__attribute__((noinline)) void writeThroughNullWhileLoading() {
    volatile int* target = nullptr;
    asm volatile("" : "+r"(target));
    *target = 1;
    asm volatile("" ::: "memory");
}

__attribute__((constructor)) void faultWhileLoading() {
    writeThroughNullWhileLoading();
    asm volatile("" ::: "memory");
}

}  // namespace

// The plug-in of plugin_host.cpp, built twice: the first does its work, the second faults.
// Both lay out alike, so the second is loaded where the first was once that one is gone.

namespace {

__attribute__((noinline)) void doThePluginsWork() {
    volatile int* target = nullptr;
    asm volatile("" : "+r"(target));
#if WV_PLUGIN_FAULTS
    *target = 1;
#endif
    asm volatile("" ::: "memory");
}

}  // namespace

extern "C" __attribute__((noinline)) void wvPluginWork() {
    doThePluginsWork();
    asm volatile("" ::: "memory");
}

// A library that opens, calls and closes plug-ins of its own. The child opens it with
// RTLD_DEEPBIND, as a program does to keep a library's symbols to itself; its calls then bind
// to the loader's dlopen and dlclose, and the program's own never see its plug-ins come or go.
#include <dlfcn.h>

namespace {
void* plugin = nullptr;
}

extern "C" void* wvPluginHostOpen(const char* path) {
    plugin = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    return plugin;
}

extern "C" void wvPluginHostClose() {
    if (plugin != nullptr) dlclose(plugin);
    plugin = nullptr;
}

// Kept out of line, so the call into the plug-in has a frame in this library.
extern "C" __attribute__((noinline)) void wvPluginHostRun() {
    auto work = reinterpret_cast<void (*)()>(dlsym(plugin, "wvPluginWork"));
    if (work != nullptr) work();
    asm volatile("" ::: "memory");
}

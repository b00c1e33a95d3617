/*
 * Gives each thread its own alternate signal stack, mapped with one inaccessible guard page below
 * it so that a handler overrunning the stack faults instead of writing into other memory. The
 * thread_local Installed record keeps the mapping and the stack that was set before;
 * installForCurrentThread fills it, and release, from uninstall or when the thread ends, restores
 * that earlier stack or disables the alternate one, then unmaps.
 */
#include "platform/dispatch/AlternateSignalStack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace wv {
namespace {

struct Installed {
    void* mapping = nullptr;
    size_t mappingSize = 0;
    stack_t previous{};

    ~Installed() { release(); }
    void release() {
        if (mapping == nullptr) return;
        // Nor is it taken away while a handler is running on it, which the SS_ONSTACK flag
        // reports.
        stack_t current{};
        // Only the stack we put there is taken away: someone may have replaced it since.
        if (sigaltstack(nullptr, &current) == 0 &&
            current.ss_sp == static_cast<char*>(mapping) + pageSize() &&
            !(current.ss_flags & SS_ONSTACK)) {
            // An earlier stack is restored only when it was a real, enabled one; otherwise
            // alternate stacks are switched off for the thread.
            if (previous.ss_sp != nullptr && !(previous.ss_flags & SS_DISABLE)) {
                sigaltstack(&previous, nullptr);
            } else {
                stack_t off{};
                off.ss_flags = SS_DISABLE;
                sigaltstack(&off, nullptr);
            }
            munmap(mapping, mappingSize);
        }
        mapping = nullptr;
    }
    static size_t pageSize() {
        long size = sysconf(_SC_PAGESIZE);
        // When sysconf reports no page size, 4096 bytes is taken instead.
        return size > 0 ? static_cast<size_t>(size) : 4096;
    }
};

thread_local Installed installedStack;

}  // namespace

bool AlternateSignalStack::installForCurrentThread() {
    // A second call on the same thread keeps the stack already installed.
    if (installedStack.mapping != nullptr) return true;
    const size_t page = Installed::pageSize();
    const size_t total = page + kSize;
    void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) return false;
    if (mprotect(mapping, page, PROT_NONE) != 0) {
        munmap(mapping, total);
        return false;
    }
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + page;
    stack.ss_size = kSize;
    stack_t previous{};
    if (sigaltstack(&stack, &previous) != 0) {
        munmap(mapping, total);
        return false;
    }
    installedStack.mapping = mapping;
    installedStack.mappingSize = total;
    installedStack.previous = previous;
    return true;
}

void AlternateSignalStack::uninstallForCurrentThread() { installedStack.release(); }

bool AlternateSignalStack::isInstalledForCurrentThread() {
    return installedStack.mapping != nullptr;
}

}  // namespace wv

/*
 * Resolves every thread's frames, resolving each address at only its first kNamedPlacesPerAddress
 * places per thread.
 */
#include "sdk/crash/report/QXSymbolicationOperation.h"

#include <unordered_map>

namespace wv {

void QXSymbolicationOperation::main() {
    if (!symbolResolver_) return;
    std::unordered_map<uint64_t, uint32_t> places;  // of each address in the current thread
    enumerateFramesWithBlock([this, &places](QXStackFrame& frame, size_t index) {
        // Index 0 starts a new thread, so the counts restart there.
        if (index == 0) places.clear();
        if (++places[frame.address] > kNamedPlacesPerAddress) return;
        symbolResolver_->updateStackFrame(
            frame, index == 0 ? QXSymbolResolver::FrameKind::InstructionPointer
                              : QXSymbolResolver::FrameKind::ReturnAddress);
    });
}

}  // namespace wv

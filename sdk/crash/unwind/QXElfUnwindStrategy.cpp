/*
 * Steps a cursor one frame with ELF tables. The header's search table names the FDE, the FDE and
 * its CIE are parsed in place, and the FDE's range must hold the PC. The DWARF rules, run in the
 * ELF dialect, then rewrite the cursor's context to the caller's.
 */
#include "sdk/crash/unwind/QXElfUnwindStrategy.h"

#include "sdk/crash/context/QXSDKLog.h"
#include "sdk/crash/unwind/QXDwarfUnwind.h"
#include "sdk/crash/unwind/QXEhFrameHeader.h"

namespace wv {

bool QXElfUnwindStrategy::step(const QXBinaryImageNode& image, QXUnwindCursor* cursor) const {
    uint64_t pc = QXMachineContextGetPC(&cursor->context);
    // An image's `.eh_frame` is found through its header only when a crash needs it.
    const uint64_t ehFrame = image.ehFrame ? image.ehFrame : QXEhFrameHeaderFrameSection(image.unwindInfo);
    uint64_t fde = 0;
    if (!QXEhFrameHeaderFindFDE(image.unwindInfo, ehFrame, pc, &fde)) {
        QXLogInfo("No FDE for pc %p\n", reinterpret_cast<void*>(pc));
        return false;
    }
    QXDwarfCIEFDEPair pair;
    // `ehFrame` bounds the CIE from below; the section's end is unknown, so each record is checked
    // readable.
    if (!QXDwarfParseFDERecord(&pair.fde, true, &pair.cie, fde, ehFrame)) {
        QXLogError("Unable to init FDE\n");
        return false;
    }
    // The bounds are compared by difference so a range reaching the top of the address space
    // cannot wrap: start 0x1000 with range 0x40 covers up to 0x103f.
    if (pc < pair.fde.initialLocation || pc - pair.fde.initialLocation >= pair.fde.addressRange) {
        QXLogInfo("FDE at %p does not cover pc %p\n", reinterpret_cast<void*>(fde),
                  reinterpret_cast<void*>(pc));
        return false;
    }
    if (!QXDwarfUnwindComputeRegisters(&pair, cursor, kQXDwarfDialectElf)) {
        QXLogError("Failed to compute DWARF registers\n");
        return false;
    }
    return true;
}

}  // namespace wv

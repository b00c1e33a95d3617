/*
 * Reports whether a tracer is attached to this process by reading the `TracerPid:` line of a proc
 * status file; a file that is missing, unreadable or has no such line counts as no tracer.
 */
#include "sdk/crash/context/QXProcess.h"

#include <string>

#include "platform/foundation/FileContents.h"
#include "sdk/crash/context/QXSDKLog.h"

namespace wv {

bool QXProcessDebuggerAttachedFromStatus(const std::string& statusPath) {
    const std::string status = fileContents(statusPath).value_or(std::string());
    for (size_t at = 0, end = 0; at < status.size(); at = end + 1) {
        end = status.find('\n', at);
        if (end == std::string::npos) end = status.size();
        const std::string line = status.substr(at, end - at);
        if (line.rfind("TracerPid:", 0) != 0) continue;
        // The search starts at 10, the length of "TracerPid:". For "TracerPid:\t1234" it skips the
        // tab, and "1234" is not "0", so the answer is true.
        size_t digit = line.find_first_not_of(" \t", 10);
        if (digit == std::string::npos) break;
        return line.compare(digit, std::string::npos, "0") != 0;
    }
    QXLogWarn("sysctl failed while trying to get kinfo_proc\n");
    return false;
}

bool QXProcessDebuggerAttached() {
    return QXProcessDebuggerAttachedFromStatus("/proc/self/status");
}

}  // namespace wv

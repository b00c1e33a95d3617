/*
 * Symbolicates the crash files of one report folder. main() loads the binary images record into
 * the resolver and then hands each symbolicatable file to symbolicateFile(). symbolicateFile()
 * reads the file's first `threads` line through threadArrayFromFile(), then runs symbolication,
 * demangling and serialization over one shared array, writing the result beside the file. A
 * serializer that was cut short clears `wroteEverything_`, which no later file sets back.
 */
#include "sdk/crash/report/QXProcessReportOperation.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "sdk/core/TRNQueueFile.h"
#include "sdk/crash/context/QXFileReadSections.h"
#include "sdk/crash/report/QXDemangleOperation.h"
#include "sdk/crash/report/QXSerializeSymbolicatedFramesOperation.h"
#include "sdk/crash/report/QXSymbolicationOperation.h"

namespace wv {
namespace {

// Why a crash record that is there could not be read at all.
std::string whyUnreadable(const struct stat& st) {
    // Because the record was looked at with lstat, a symbolic link lands here and is not followed.
    if (!S_ISREG(st.st_mode)) return "it is no regular file";
    if (uint64_t(st.st_size) > TRNQueueFile::kLargestFile)
        return "it is larger than any record the kit writes";
    return "it cannot be read";
}

// Said once per record and where the program's messages go: the report is sent without the
// frames, and the kit's own log travels inside it, where nobody at this machine sees it.
void sayUnreadable(const std::filesystem::path& path, const std::string& why) {
    Log::system("[Quellix:Crash] Unable to read the crash record " + logPath(path) + ": " + why);
}

}  // namespace

std::shared_ptr<QXProcessReportOperation> QXProcessReportOperation::initWithReport(
    std::shared_ptr<QXInternalReport> report, std::shared_ptr<QXSymbolResolver> resolver) {
    return std::make_shared<QXProcessReportOperation>(std::move(report), std::move(resolver));
}

QXProcessReportOperation::QXProcessReportOperation(std::shared_ptr<QXInternalReport> report,
                                                   std::shared_ptr<QXSymbolResolver> resolver)
    : report_(std::move(report)), symbolResolver_(std::move(resolver)) {}

std::filesystem::path QXProcessReportOperation::binaryImagePath() const {
    return report_ ? report_->binaryImagePath() : std::filesystem::path();
}

std::optional<QXThreadArray> QXProcessReportOperation::threadArrayFromFile(
    const std::filesystem::path& path) {
    // A crash leaves one kind of record: the other two are absent, not unreadable.
    struct stat st {};
    // lstat judges the path itself, so a link at the record's name is never read through.
    if (::lstat(path.c_str(), &st) != 0) {
        // ENOENT is the usual case of a record kind this crash did not leave, so it is not logged.
        // Any other failure is logged with its errno text.
        if (errno != ENOENT) sayUnreadable(path, std::strerror(errno));
        return std::nullopt;
    }
    std::optional<std::vector<nlohmann::json>> sections = QXFileReadSections(
        path, false, [](const nlohmann::json& line) -> std::optional<nlohmann::json> {
            auto threads = line.find("threads");
            if (threads == line.end() || !threads->is_array()) return std::nullopt;
            return *threads;
        });
    // An empty result means the file was read but had no `threads` array. No result at all means
    // it could not be read, and the stat data then gives the reason.
    if (!sections || sections->empty()) {
        sayUnreadable(path, sections ? "it holds no whole line of threads" : whyUnreadable(st));
        return std::nullopt;
    }
    QXThreadArray threads;
    // Only the first `threads` line is used, even when the file holds more.
    for (const nlohmann::json& thread : sections->front()) {
        // The empty frame list is added before the checks, so a malformed thread entry still takes
        // its index.
        std::vector<QXStackFrame>& frames = threads.emplace_back();
        if (!thread.is_object()) continue;
        auto stacktrace = thread.find("stacktrace");
        if (stacktrace == thread.end() || !stacktrace->is_array()) continue;
        // A walk that ran to the frame cap leaves hundreds of thousands of addresses.
        frames.reserve(stacktrace->size());
        for (const nlohmann::json& address : *stacktrace)
            frames.push_back(QXStackFrame::stackFrameWithAddress(
                address.is_number_unsigned() ? address.get<uint64_t>() : 0));
    }
    return threads;
}

bool QXProcessReportOperation::symbolicateFile(const std::filesystem::path& path,
                                               const std::shared_ptr<QXSymbolResolver>& resolver) {
    std::optional<QXThreadArray> threads = threadArrayFromFile(path);
    if (!threads) return false;
    // The three operations hold the same array, so each one's changes are visible to the next.
    auto shared = std::make_shared<QXThreadArray>(std::move(*threads));
    auto symbolication = std::make_shared<QXSymbolicationOperation>(shared, resolver);
    auto demangle = std::make_shared<QXDemangleOperation>(shared);
    auto serialize = std::make_shared<QXSerializeSymbolicatedFramesOperation>(shared);
    std::filesystem::path output = path;
    output += ".symbolicated";
    serialize->setOutputPath(output);
    // The serializer's outcome is checked right after these calls, so the three are started in
    // this order and expected to be done when start() returns.
    symbolication->start();
    demangle->start();
    serialize->start();
    if (serialize->cutShort()) wroteEverything_ = false;
    // The result is true even when the frames were cut short. main() ignores it either way.
    return true;
}

void QXProcessReportOperation::main() {
    if (!report_ || !symbolResolver_) return;
    // Without the images, no file of the report is symbolicated.
    if (!symbolResolver_->loadBinaryImagesFromFile(binaryImagePath())) return;
    report_->enumerateSymbolicatableFilesInContent(
        [this](const std::filesystem::path& path) { symbolicateFile(path, symbolResolver_); });
}

}  // namespace wv

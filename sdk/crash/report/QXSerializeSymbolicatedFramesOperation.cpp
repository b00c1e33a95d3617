#include "sdk/crash/report/QXSerializeSymbolicatedFramesOperation.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/foundation/DocumentDepth.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "sdk/core/TRNQueueFile.h"
#include "sdk/crash/context/QXFile.h"

namespace wv {
namespace {

const char* textOrNull(const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
}

}  // namespace

void QXSerializeSymbolicatedFramesOperation::main() {
    cutShort_ = false;
    QXFile file;
    // Written under a hidden name and renamed only when whole: a file cut short by a full disk
    // would otherwise count as the report's symbolicated frames for good. The report folder is
    // an earlier run's, and whatever it holds under either name may have been put there by
    // anyone; only a folder at the name is not replaced.
    std::filesystem::path staged = outputPath_;
    staged.replace_filename("." + outputPath_.filename().string() + ".writing");
    struct stat st;
    if (outputPath_.empty() || (::lstat(outputPath_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ||
        !QXFileInitAnewWithPath(&file, staged.c_str(), false)) {
        Log::system("[Quellix:Crash:Symbolication] Failed to create output file");
        return;
    }
    QXFileWriteSectionStart(&file, "threads");
    QXFileWriteArrayStart(&file);
    if (threadArray()) {
        for (const std::vector<QXStackFrame>& thread : *threadArray()) {
            QXFileWriteArrayStart(&file);
            for (const QXStackFrame& frame : thread) {
                QXFileWriteHashStart(&file);
                QXFileWriteHashEntryString(&file, "symbol", textOrNull(frame.symbol));
                // A missing raw symbol differs from every symbol, a missing one included.
                if (!frame.rawSymbol || frame.rawSymbol != frame.symbol)
                    QXFileWriteHashEntryString(&file, "raw_symbol", textOrNull(frame.rawSymbol));
                QXFileWriteHashEntryUint64(&file, "offset", frame.offset);
                QXFileWriteHashEntryString(&file, "library", textOrNull(frame.library));
                QXFileWriteHashEnd(&file);
            }
            QXFileWriteArrayEnd(&file);
        }
    }
    QXFileWriteArrayEnd(&file);
    QXFileWriteSectionEnd(&file);
    if (!QXFileClose(&file)) {
        // Nor may an earlier, possibly cut, file stay in its place.
        ::unlink(staged.c_str());
        ::unlink(outputPath_.c_str());
        cutShort_ = true;
        Log::system("[Quellix:Crash:Symbolication] Failed to write output file '" +
                    logPath(outputPath_) + "'");
        return;
    }
    if (::rename(staged.c_str(), outputPath_.c_str()) != 0) {
        ::unlink(staged.c_str());
        Log::system("[Quellix:Crash:Symbolication] Failed to create output file");
    }
}

bool QXSerializeSymbolicatedFramesOperation::isWholeFile(const std::filesystem::path& path) {
    const std::optional<std::string> text = TRNQueueFile::read(path);
    if (!text || text->empty() || text->back() != '\n') return false;
    const std::string_view line(text->data(), text->size() - 1);
    if (line.find('\n') != std::string_view::npos || !DocumentDepth::jsonWithin(line)) return false;
    const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.is_object() || record.size() != 1) return false;
    const auto threads = record.find("threads");
    return threads != record.end() && threads->is_array();
}

}  // namespace wv

#include "sdk/crash/report/QXReportsController.h"

#include <unistd.h>

#include <chrono>

#include "platform/foundation/Log.h"
#include "platform/foundation/LogText.h"
#include "sdk/core/TRNHost.h"
#include "sdk/core/TRNMultipartMimeStreamEncoder.h"
#include "sdk/core/TRNQueueFile.h"
#include "sdk/core/TRNURLBuilder.h"
#include "sdk/core/Tarnel.h"
#include "sdk/crash/context/QXApplication.h"
#include "sdk/crash/report/QXFileManager.h"
#include "sdk/crash/report/QXInternalReport.h"
#include "sdk/core/TRNItemClaim.h"
#include "sdk/crash/report/QXNetworkClient.h"
#include "sdk/crash/report/QXOVCAnalytics.h"
#include "sdk/crash/report/QXPackageReportOperation.h"
#include "sdk/crash/report/QXProcessReportOperation.h"
#include "sdk/crash/report/QXSerializeSymbolicatedFramesOperation.h"
#include "sdk/crash/report/QXSymbolResolver.h"
#include "sdk/crash/report/ReportDebug.h"

namespace wv {
namespace {

void reportsLog(const std::string& text) { Log::system("[Quellix:Crash:Reports] " + text); }

void reportsDebugLog(const std::string& text) {
    if (debugMode()) reportsLog(text);
}

// Removes each crash file's symbolicated frames that are not whole; true when there were any,
// or when a crash file has none at all. Older builds wrote the frames in place, and a full disk
// left an empty or torn file that counted as written; a launch killed while symbolicating
// leaves none. Sent, the report would carry no frames, or cut ones.
bool removeCutFrames(const QXInternalReport& report) {
    bool found = false;
    report.enumerateSymbolicatableFilesInContent([&](const std::filesystem::path& crashFile) {
        std::filesystem::path frames = crashFile;
        frames += ".symbolicated";
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(frames, ec);
        if (!std::filesystem::exists(status)) {
            // Symbolicating again costs little where the crash file holds no stack to give
            // frames.
            found |= std::filesystem::is_regular_file(
                std::filesystem::symlink_status(crashFile, ec));
            return;
        }
        // A folder at the name is left, as symbolicating leaves it.
        if (std::filesystem::is_directory(status) ||
            QXSerializeSymbolicatedFramesOperation::isWholeFile(frames))
            return;
        ::unlink(frames.c_str());
        found = true;
    });
    return found;
}

}  // namespace

QXReportsController::QXReportsController(std::shared_ptr<OperationQueue> queue,
                                         std::weak_ptr<QXReportsControllerDelegate> delegate,
                                         std::shared_ptr<QXNetworkClient> client,
                                         std::shared_ptr<QXFileManager> fileManager)
    : queue_(std::move(queue)),
      delegate_(std::move(delegate)),
      client_(std::move(client)),
      fileManager_(std::move(fileManager)) {}

QXSettings QXReportsController::settings() {
    if (auto d = delegate()) return d->settingsForReportsController(*this);
    return QXSettings();
}

std::optional<std::string> QXReportsController::APIKey() {
    if (auto d = delegate()) return d->APIKeyForReportsController(*this);
    return std::nullopt;
}

std::optional<std::string> QXReportsController::appBundleIdentifier() {
    if (auto d = delegate()) return d->bundleIdentifierForReportsController(*this);
    return std::nullopt;
}

std::string QXReportsController::reportEndpoint() { return settings().reportsEndpoint(); }
bool QXReportsController::submissionEnabled() { return settings().shouldSubmitReports(); }
bool QXReportsController::packagingEnabled() { return settings().shouldPackageReports(); }

std::string QXReportsController::localeIdentifier() { return TRNHostLocaleIdentifier(); }

std::optional<std::string> QXReportsController::reportURL() {
    const std::string endpoint = reportEndpoint();
    if (endpoint.empty()) return std::nullopt;
    auto builder = TRNURLBuilder::URLWithBase(endpoint);
    builder.appendComponent("/sdk-api/v1/platforms/");
    builder.appendComponent("mac");
    builder.appendComponent("/apps/");
    builder.escapeAndAppendComponent(appBundleIdentifier().value_or(""));
    builder.appendComponent("/reports");
    return builder.URL();
}

net::URLRequest QXReportsController::mutableRequestWithURL(const std::string& url, double timeout) {
    net::URLRequest request(url, timeout);
    request.cachePolicy = net::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData;
    const std::string locale = localeIdentifier();
    request.headers.set("User-Agent", kUserAgent);
    request.headers.set("Accept", "application/json");
    request.headers.set("Accept-Charset", "utf-8");
    request.headers.set("Accept-Language", locale);
    request.headers.set("Content-Language", locale);
    request.headers.set("X-Quellix-Developer-Token", kDeveloperToken);
    request.headers.set("X-Quellix-API-Client-Id", kClientIdentifier);
    request.headers.set("X-Quellix-API-Client-Display-Version", kDisplayVersion);
    request.headers.set("X-Quellix-API-Client-Build-Version", kBuildVersion);
    request.headers.set("X-Quellix-API-Key", APIKey().value_or(""));
    return request;
}

bool QXReportsController::fillInRequestForMultipartMimeDataAtPath(
    net::URLRequest& request, const std::filesystem::path& path) {
    request.headers.set(
        "Content-Type",
        TRNMultipartMimeStreamEncoder::contentTypeHTTPHeaderValueWithBoundary(path.stem().string()));
    const auto size = fileManager_->fileSizeAtPath(path);
    if (!size) {
        reportsLog("Could not determine size of multipart mime file");
        return false;
    }
    request.headers.set("Content-Length", std::to_string(*size));
    return true;
}

bool QXReportsController::prepareAndSubmitReport(
    const std::shared_ptr<QXInternalReport>& report, bool urgent, bool processing,
    std::shared_ptr<TRNItemClaim> claim,
    std::shared_ptr<const std::set<std::string>> packagedAtLaunch) {
    bool result = false;
    QXApplicationActivity(
        kQXActivitySuddenTerminationDisabled | kQXActivityAutomaticTerminationDisabled,
        kActivityReason, [&] {
            result = prepareAndSubmitReportInActivity(report, urgent, processing,
                                                      std::move(claim), packagedAtLaunch);
        });
    return result;
}

bool QXReportsController::prepareAndSubmitReportInActivity(
    const std::shared_ptr<QXInternalReport>& report, bool urgent, bool processing,
    std::shared_ptr<TRNItemClaim> claim,
    const std::shared_ptr<const std::set<std::string>>& packagedAtLaunch) {
    if (!report) return false;
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(report->path(), ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
        // A link in place of a report folder would have the files it points at packaged.
        setAside(report, "it is no folder");
        return false;
    }
    // The folder is this run's from here until its package is handed over (it moves into
    // processing with the claim): a second copy of the program that started meanwhile finds
    // it among its leftovers and must neither package it twice nor set it aside half made.
    // A claim the caller brings is this run's already: a second one would find it held.
    if (!claim) {
        TRNItemClaim::Outcome outcome;
        claim = TRNItemClaim::claim(report->path(), &outcome);
        if (outcome == TRNItemClaim::Outcome::Held) {
            reportsLog("Leaving report '" + report->identifier() +
                       "' to the run that is sending it");
            return false;
        }
    }
    // A launch that died after the report's package took its name, and before its folder
    // went, left both: the package is sent as it stands, and the folder packaged again would
    // send the report a second time. The package may have gone already, sent by this launch
    // before the folder's turn came.
    const bool packagedBefore = packagedAtLaunch && !report->identifier().empty() &&
                                packagedAtLaunch->count(report->identifier()) > 0;
    if (!processing && (packagedBefore || packageStandsInPrepared(*report))) {
        if (!fileManager_->removeItemAtPath(report->path()))
            reportsLog("Unable to remove a processing item");
        reportsLog("Removed report '" + logText(report->identifier()) +
                   "': its package waits to be sent");
        return false;
    }
    if (processing) {
        if (!fileManager_->moveItemAtPath(report->path(), fileManager_->processingPath())) {
            reportsLog("Unable to move report for processing");
            return false;
        }
        report->setPath(fileManager_->processingPath() / report->directoryName());
    }
    // A report found in processing was symbolicated by an earlier launch, unless that left its
    // frames cut or missing: then it is symbolicated again, as a report that never was.
    if (processing || removeCutFrames(*report)) {
        auto resolver = std::make_shared<QXSymbolResolver>();
        QXProcessReportOperation process(report, resolver);
        process.start();
        if (!process.wroteEverything()) {
            // Left in processing it would be packaged at the next launch as processed, without
            // its symbols for good; back among the earlier runs' reports it is processed anew.
            if (fileManager_->moveItemAtPath(report->path(), fileManager_->activePath()))
                report->setPath(fileManager_->activePath() / report->directoryName());
            reportsLog("Unable to symbolicate report '" + report->identifier() +
                       "'; it waits for the next launch");
            return false;
        }
    }
    if (!packagingEnabled()) {
        reportsLog("Report packaging disabled");
        return false;
    }
    QXPackageReportOperation package(report, fileManager_, APIKey());
    package.start();
    if (!package.finalPath()) {
        if (package.foundNothingToSend()) {
            setAside(report, "it holds nothing to send");
            return false;
        }
        reportsLog("Unable to package report");
        return false;
    }
    const auto crashedOn = report->crashedOnDate();
    const double crashTime =
        crashedOn ? std::chrono::duration<double>(crashedOn->time_since_epoch()).count() : 0.0;
    const bool isCrash = report->isCrash();
    // Held before its report folder goes: until the upload client takes the claim over, the
    // package is all that is left of the report.
    auto packageClaim = package.takeClaim();
    if (!packageClaim) packageClaim = TRNItemClaim::claim(*package.finalPath());
    if (!fileManager_->removeItemAtPath(report->path()))
        reportsLog("Unable to remove a processing item");
    reportsLog("Packaged report with id '" + report->identifier() + "' for submission");
    const bool result =
        uploadPackagedReportAtPath(*package.finalPath(), urgent, std::move(packageClaim));
    if (isCrash && result)
        QXOVCAnalytics::logCrashWithTimeStamp(crashTime, settings().orvelleQuellixEnabled());
    return result;
}

bool QXReportsController::packageStandsInPrepared(const QXInternalReport& report) const {
    const std::string& identifier = report.identifier();
    if (identifier.empty()) return false;
    const auto packages = fileManager_->preparedPathContents();
    std::lock_guard lock(packageIdentifiersMutex_);
    // Packages gone since are forgotten, so the map stays as small as the folder.
    std::map<std::filesystem::path, std::optional<std::string>> known;
    bool found = false;
    for (const auto& package : packages) {
        const auto it = packageIdentifiers_.find(package);
        auto carried = it != packageIdentifiers_.end()
                           ? it->second
                           : QXPackageReportOperation::reportIdentifierOfWholePackage(package);
        found = found || carried == identifier;
        known.emplace(package, std::move(carried));
    }
    packageIdentifiers_ = std::move(known);
    return found;
}

std::shared_ptr<const std::set<std::string>> QXReportsController::reportsOfWholePackages(
    const std::vector<std::filesystem::path>& packages) const {
    auto reports = std::make_shared<std::set<std::string>>();
    std::lock_guard lock(packageIdentifiersMutex_);
    for (const auto& package : packages) {
        // Each package is read once: what is read here serves the looks that follow.
        auto it = packageIdentifiers_.find(package);
        if (it == packageIdentifiers_.end())
            it = packageIdentifiers_
                     .emplace(package,
                              QXPackageReportOperation::reportIdentifierOfWholePackage(package))
                     .first;
        if (it->second) reports->insert(*it->second);
    }
    return reports;
}

void QXReportsController::setAside(const std::shared_ptr<QXInternalReport>& report,
                                   const std::string& why) {
    TRNQueueFile::remove(report->path());
    reportsLog("Set aside report '" + report->identifier() + "': " + why);
}

bool QXReportsController::uploadPackagedReportAtPath(const std::filesystem::path& path, bool urgent,
                                                     std::shared_ptr<TRNItemClaim> claim) {
    if (!submissionEnabled()) {
        reportsLog("Submission disabled");
        return false;
    }
    reportsDebugLog(std::string("Submitting report") + (urgent ? " as urgent" : ""));
    return submitPackageMultipartMimeAtPath(path, urgent, std::move(claim));
}

bool QXReportsController::submitPackageMultipartMimeAtPath(const std::filesystem::path& path,
                                                           bool synchronously,
                                                           std::shared_ptr<TRNItemClaim> claim) {
    reportsDebugLog(std::string("Submitting ") + (synchronously ? "sync" : "async") + " " +
                    logPath(path));
    const TRNQueueFile::Body body = TRNQueueFile::inspectPackagedBody(path);
    if (body.verdict == TRNQueueFile::Body::Verdict::Missing) {
        reportsDebugLog("Already-submitted report being ignored");
        return false;
    }
    if (body.verdict == TRNQueueFile::Body::Verdict::Refused) {
        // Not a package of this kit: sent, it would carry whatever it is (or points at).
        TRNQueueFile::remove(path);
        reportsLog("Set aside '" + logText(path.filename().native()) +
                   "' in place of a package: " + body.problem);
        return false;
    }
    if (!QXPackageReportOperation::endsWithClosingDelimiter(path)) {
        // Cut short (a power cut before its bytes reached the disk, or an earlier version that
        // died writing it under its final name): it can never be sent whole, and its report's
        // folder, where one is left, is packaged again.
        TRNQueueFile::remove(path);
        reportsLog("Set aside '" + logText(path.filename().native()) +
                   "' in place of a package: cut short");
        return false;
    }
    const double timeout =
        synchronously && !client_->supportsBackgroundRequests() ? kBlockingTimeout : kTimeout;
    const auto url = reportURL();
    if (!url) return false;  // without an endpoint the package waits in the prepared folder
    net::URLRequest request = mutableRequestWithURL(*url, timeout);
    request.httpMethod = "POST";
    // The report goes where the settings say and nowhere else: a redirect is an answer (a
    // failure that keeps the package), not an address to send it to. Followed, a 301 or 302
    // became a bodyless GET whose 200 had the package deleted unsent.
    request.followsRedirects = false;
    if (!fillInRequestForMultipartMimeDataAtPath(request, path)) return false;
    client_->startUploadRequest(request, path.string(), synchronously, std::move(claim));
    return true;
}

void QXReportsController::reportUploadAtPathCompletedWithError(
    const std::filesystem::path& path, const std::optional<net::Error>& error) {
    reportsDebugLog("completed submission of " + logPath(path));
    if (!error) cleanUpSubmittedReportAtPath(path);
    if (auto d = delegate()) d->reportsControllerDidCompletePackageSubmission(*this, path, error);
}

bool QXReportsController::cleanUpSubmittedReportAtPath(const std::filesystem::path& path) {
    if (!fileManager_->removeItemAtPath(path)) {
        reportsLog("Unable to remove packaged submission");
        return false;
    }
    return true;
}

}  // namespace wv

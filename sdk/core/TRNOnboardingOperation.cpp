/*
 * Registers or updates the app with the service: it builds a multipart form describing the app,
 * its kits, its slices and optionally its icon, and sends it as a POST to the create URL or a PUT
 * to the update URL. beginAppConfigure encodes the whole form into a memory stream, sets it as the
 * request body and sends it through the weakly held network client, using a retry limit that
 * depends on create or update. complete stores the outcome under a mutex, tells the delegate which
 * kind of request finished, then finishes the operation. Both the early failures and the network
 * result end in complete.
 */
#include "sdk/core/TRNOnboardingOperation.h"

#include "platform/foundation/Log.h"
#include "platform/net/MemoryOutputStream.h"
#include "sdk/core/TRNApplication.h"
#include "sdk/core/TRNApplicationIdentiferModel.h"
#include "sdk/core/TRNMultipartMimeStreamEncoder.h"
#include "sdk/core/TRNNetworkClient.h"
#include "sdk/core/TRNNetworkResponseHandler.h"
#include "sdk/core/TRNURLBuilder.h"
#include "sdk/core/Tarnel.h"

namespace wv {

namespace {

// Converts an optional string into an optional form value. An absent string stays absent.
std::optional<TRNMultipartMimeStreamEncoder::Value> formValue(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return *s;
}

}  // namespace

std::shared_ptr<TRNOnboardingOperation> TRNOnboardingOperation::initWithDelegate(
    std::weak_ptr<TRNOnboardingOperationDelegate> delegate, bool shouldCreate,
    const std::optional<std::string>& APIKey,
    std::map<std::string, std::string> kitVersionsByKitBundleIdentifier,
    std::shared_ptr<TRNApplicationIdentiferModel> appIdentifierModel, std::string endpointString,
    std::weak_ptr<TRNNetworkClient> networkClient) {
    // There is no operation without an API key, as in the base class's initWithAPIKey.
    if (!APIKey) return nullptr;
    return std::make_shared<TRNOnboardingOperation>(
        *APIKey, std::move(delegate), shouldCreate, std::move(kitVersionsByKitBundleIdentifier),
        std::move(appIdentifierModel), std::move(endpointString), std::move(networkClient));
}

TRNOnboardingOperation::TRNOnboardingOperation(
    std::string APIKey, std::weak_ptr<TRNOnboardingOperationDelegate> delegate, bool shouldCreate,
    std::map<std::string, std::string> kitVersions,
    std::shared_ptr<TRNApplicationIdentiferModel> model, std::string endpoint,
    std::weak_ptr<TRNNetworkClient> networkClient)
    : TRNNetworkOperation(std::move(APIKey)),
      shouldCreate_(shouldCreate),
      delegate_(std::move(delegate)),
      appIdentifierModel_(std::move(model)),
      appEndpoint_(std::move(endpoint)),
      networkClient_(std::move(networkClient)),
      kitVersionsByKitBundleIdentifier_(std::move(kitVersions)) {}

// These read process-wide app facts each time they are called. Nothing about the app is cached in
// the operation.
std::optional<std::string> TRNOnboardingOperation::appBundleIdentifier() {
    return TRNApplicationBundleIdentifier();
}
std::string TRNOnboardingOperation::appPlatform() { return Tarnel::kPlatform; }
std::optional<std::string> TRNOnboardingOperation::appName() { return TRNApplicationName(); }
std::optional<std::string> TRNOnboardingOperation::appBuildVersion() {
    return TRNApplicationBuildVersion();
}
std::optional<std::string> TRNOnboardingOperation::appDisplayVersion() {
    return TRNApplicationDisplayVersion();
}
int64_t TRNOnboardingOperation::appInstallSource() { return TRNApplicationInstallSource(); }

net::Error TRNOnboardingOperation::errorForCode(int64_t code,
                                                std::map<std::string, std::any> userInfo) {
    return net::Error{kTRNSDKOnboardingErrorDomain, code, std::move(userInfo)};
}

std::optional<net::Error> TRNOnboardingOperation::error() const {
    std::lock_guard lock(errorMutex_);
    return error_;
}

std::optional<std::string> TRNOnboardingOperation::appCreateURL() const {
    TRNURLBuilder url = TRNURLBuilder::URLWithBase(appEndpoint_);
    url.appendComponent("/spi/v1/platforms/");
    url.escapeAndAppendComponent(appPlatform());
    url.appendComponent("/apps");
    return url.URL();
}

std::optional<std::string> TRNOnboardingOperation::appUpdateURL() const {
    TRNURLBuilder url = TRNURLBuilder::URLWithBase(appEndpoint_);
    url.appendComponent("/spi/v1/platforms/");
    url.escapeAndAppendComponent(appPlatform());
    url.appendComponent("/apps/");
    // Without a bundle identifier, an empty component is appended after "/apps/".
    url.escapeAndAppendComponent(appBundleIdentifier().value_or(""));
    return url.URL();
}

net::URLRequest TRNOnboardingOperation::onboardingRequestForAppCreate(bool create) const {
    // A URL the builder could not make becomes an empty URL string instead of stopping the
    // operation.
    net::URLRequest request = mutableRequestWithDefaultHTTPHeadersForURL(
        (create ? appCreateURL() : appUpdateURL()).value_or(""), kRequestTimeout);
    request.httpMethod = create ? "POST" : "PUT";
    return request;
}

void TRNOnboardingOperation::encodeForm(TRNMultipartMimeStreamEncoder& encoder,
                                        const std::shared_ptr<TRNIcon>& icon) const {
    const auto* model = appIdentifierModel_.get();
    encoder.addValue(formValue(appBundleIdentifier()), "app[identifier]");
    // Without an identifier model, the instance identifier and both SDK version fields are passed
    // as absent.
    encoder.addValue(formValue(model ? std::optional(model->instanceIdentifier()) : std::nullopt),
                     "app[instance_identifier]");
    encoder.addValue(formValue(appName()), "app[name]");
    encoder.addValue(formValue(appBuildVersion()), "app[build_version]");
    encoder.addValue(formValue(appDisplayVersion()), "app[display_version]");
    encoder.addValue(std::to_string(appInstallSource()), "app[source]");
    encoder.addValue(formValue(model ? std::optional(model->minimumSDKString()) : std::nullopt),
                     "app[minimum_sdk_version]");
    encoder.addValue(formValue(model ? std::optional(model->builtSDKString()) : std::nullopt),
                     "app[built_sdk_version]");
    for (const auto& [kit, version] : kitVersionsByKitBundleIdentifier_)
        encoder.addValue(version, "app[build][libraries][" + kit + "]");
    if (model) {
        for (const auto& [arch, uuid] : model->architectureUUIDMap()) {
            // Each slice adds an arch field and then a uuid field under repeated "[]" names, so
            // the service pairs them by order.
            encoder.addValue(arch, "app[slices][][arch]");
            encoder.addValue(uuid, "app[slices][][uuid]");
        }
    }
    // The icon fields are sent only with both data and a hash. Otherwise the form ends with the
    // slices.
    if (!icon || icon->data().empty() || icon->dataHash().empty()) return;
    // The service takes whole points; a fractional size is cut, as an unsigned cast cuts it.
    auto points = [](double v) { return std::to_string(v > 0 ? uint64_t(v) : 0); };
    encoder.addValue(icon->dataHash(), "app[icon][hash]");
    encoder.addValue(std::string(icon->prerendered() ? "true" : "false"), "app[icon][prerendered]");
    encoder.addValue(points(icon->size().width), "app[icon][width]");
    encoder.addValue(points(icon->size().height), "app[icon][height]");
    encoder.addFileData(
        std::string_view(reinterpret_cast<const char*>(icon->data().data()), icon->data().size()),
        "icon.png", std::string("image/png"), "app[icon][data]");
}

void TRNOnboardingOperation::beginAppConfigure() {
    auto client = networkClient_.lock();
    // A network client that is already gone, or an empty endpoint, fails at once with code -3 in
    // the network error domain.
    if (!client || appEndpoint_.empty()) {
        complete(TRNNetworkResponseHandler::errorForCode(-3));
        return;
    }
    auto stream = std::make_shared<net::MemoryOutputStream>();
    auto encoder = TRNMultipartMimeStreamEncoder::encoderWithStream(
        stream, TRNMultipartMimeStreamEncoder::generateBoundary());
    if (!encoder) {
        Log::system("[Tarnel] configure failed during onboarding");
        std::map<std::string, std::any> info;
        info[Error::kLocalizedDescriptionKey] = std::string("Multipart mime encoder was nil");
        // This error uses the onboarding domain with code 0, unlike the -3 above.
        complete(errorForCode(0, std::move(info)));
        return;
    }
    const auto icon = appIdentifierModel_ ? appIdentifierModel_->icon() : nullptr;
    // The icon is fetched once, and the form is written in full into the memory stream before the
    // request is built.
    encoder->encode([&](TRNMultipartMimeStreamEncoder& e) { encodeForm(e, icon); });

    net::URLRequest request = onboardingRequestForAppCreate(shouldCreate_);
    request.headers.set("Content-Type", encoder->contentTypeHTTPHeaderValue());
    // The length comes from the encoder, and the body is the whole stream just encoded.
    request.headers.set("Content-Length", encoder->contentLengthHTTPHeaderValue());
    request.body = stream->takeData();
    // The completion holds self, so the operation stays alive through every retry until complete
    // runs.
    auto self = std::static_pointer_cast<TRNOnboardingOperation>(shared_from_this());
    client->startDataTaskWithRequest(
        request, shouldCreate_ ? kCreateRetryLimit : kUpdateRetryLimit,
        [self](const auto&, const auto&, const auto& error) { self->complete(error); });
}

void TRNOnboardingOperation::complete(std::optional<net::Error> error) {
    {
        std::lock_guard lock(errorMutex_);
        // The error is stored before the delegate is called, so a delegate reading error() sees
        // this outcome.
        error_ = error;
    }
    // The delegate is held weakly. If it is gone, the operation still finishes.
    if (auto delegate = delegate_.lock()) {
        if (shouldCreate_)
            delegate->onboardingOperationDidCompleteAppCreationWithError(*this, error);
        else
            delegate->onboardingOperationDidCompleteAppUpdateWithError(*this, error);
    }
    // Finishing comes last, after the delegate has been told.
    finishWithError(error);
}

}  // namespace wv

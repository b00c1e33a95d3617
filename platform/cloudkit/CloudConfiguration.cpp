/*
 * Builds an installation's cloud configuration, taking each setting from the environment first and
 * from the cloud.plist dictionary in the support folder second. It then turns that configuration
 * into a backend: a server backend when a server is set, else a folder backend, else none, with
 * the optional wrapper put around it. The account falls back to the login name only when a folder
 * or server makes the cloud configured.
 */
#include "platform/cloudkit/CloudConfiguration.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/cloudkit/FolderBackend.h"
#include "platform/cloudkit/ServerBackend.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"
#include "platform/plist/Value.h"

namespace wv::ck {

namespace {

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so the setting falls back to the file.
    if (value && *value) return std::string(value);
    return std::nullopt;
}

std::string loginName() {
    // The effective user's password entry comes first. USER is used only if that lookup fails or
    // gives an empty name, and "user" is the last resort.
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name && *pw->pw_name) {
        return pw->pw_name;
    }
    if (auto user = environment("USER")) return *user;
    return "user";
}

std::optional<std::string> fileString(const plist::Dictionary* dict, const char* key) {
    const plist::Value* value = dict ? dict->find(key) : nullptr;
    // A key that is missing, not a string, or empty gives nothing, as a missing or non-dictionary
    // file does.
    if (value && value->is<std::string>() && !value->get<std::string>()->empty()) {
        return *value->get<std::string>();
    }
    return std::nullopt;
}

}  // namespace

CloudConfiguration CloudConfiguration::load(const std::filesystem::path& supportFolder,
                                            std::string containerIdentifier) {
    CloudConfiguration config;
    config.supportFolder = supportFolder;
    config.containerIdentifier = std::move(containerIdentifier);

    std::optional<plist::Value> file;
    const auto path = supportFolder / kFileName;
    std::error_code ec;
    // Looked at before it is opened: an unconfigured program opens no cloud file at all.
    if (std::filesystem::is_regular_file(path, ec)) file = plist::readFile(path);
    const plist::Dictionary* dict = file ? file->get<plist::Dictionary>() : nullptr;
    // A file that is read but is not a dictionary is logged and ignored, so every setting then
    // comes from the environment alone.
    if (file && !dict) Log::print("cloud.plist is not a dictionary: " + path.string());

    auto folder = environment("WOVANU_CLOUD_FOLDER");
    if (!folder) folder = fileString(dict, "Folder");
    if (folder) config.folder = std::filesystem::path(*folder);
    config.server = environment("WOVANU_CLOUD_SERVER");
    if (!config.server) config.server = fileString(dict, "Server");
    auto account = environment("WOVANU_CLOUD_ACCOUNT");
    if (!account) account = fileString(dict, "Account");
    // The login name is looked up only for a cloud that will use it: the lookup may ask the
    // system's name service over a socket.
    if (account) {
        config.account = *account;
    } else if (config.configured()) {
        config.account = loginName();
    }
    return config;
}

CloudConfiguration CloudConfiguration::standard() {
    return load(Folders::dataHome() / Bundle::main().identifier());
}

std::unique_ptr<Backend> CloudConfiguration::makeBackend() const {
    std::unique_ptr<Backend> backend;
    if (server) {
        backend = makeServerBackend(*server, containerIdentifier);
    } else if (folder) {
        backend = std::make_unique<FolderBackend>(
            FolderBackend::fileInFolder(*folder, containerIdentifier), containerIdentifier);
    }
    // The wrapper is applied only to a backend that was actually made; unconfigured stays null.
    if (backend && wrapBackend) backend = wrapBackend(std::move(backend));
    return backend;
}

}  // namespace wv::ck

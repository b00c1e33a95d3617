/*
 * Tests how CloudConfiguration::load combines the environment variables with the "cloud.plist" in
 * the support folder, and whether makeBackend yields a backend and which location it reports. Each
 * case writes or removes the file, sets the variables through an Environment object for that
 * iteration only, loads, and compares folder, server, account, configured() and the backend's
 * location. Where both sources give a field, the environment's value is the one expected.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>

#include "platform/cloudkit/CloudConfiguration.h"
#include "platform/cloudkit/FolderBackend.h"
#include "platform/plist/Value.h"

namespace wv::ck {
namespace {

// Sets the three variables for the life of the object, restoring the environment after.
class Environment {
  public:
    Environment(const char* folder, const char* server, const char* account) {
        set("WOVANU_CLOUD_FOLDER", folder);
        set("WOVANU_CLOUD_SERVER", server);
        set("WOVANU_CLOUD_ACCOUNT", account);
    }
    // Clears all three variables, whatever they held before the object was made.
    ~Environment() {
        unsetenv("WOVANU_CLOUD_FOLDER");
        unsetenv("WOVANU_CLOUD_SERVER");
        unsetenv("WOVANU_CLOUD_ACCOUNT");
    }

  private:
    // A null value unsets the variable, so a value left by an earlier case cannot reach this one.
    static void set(const char* name, const char* value) {
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
};

TEST(CloudConfigurationTest, TheEnvironmentComesBeforeTheFile) {
    // XDG_DATA_HOME must be set in the test's environment.
    const auto support = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "configuration";
    std::filesystem::create_directories(support);
    struct Case {
        const char* what;
        const char* envFolder;
        const char* envServer;
        const char* envAccount;
        bool file;  // "cloud.plist" with Folder "/file/folder" and Account "filed"
        std::optional<std::string> folder;
        bool server;
        std::string account;  // "*" for the login name
        bool backend;
    };
    const Case cases[] = {
        {"nothing", nullptr, nullptr, nullptr, false, std::nullopt, false, "", false},
        {"the environment", "/env/folder", nullptr, "envied", false, "/env/folder", false, "envied",
         true},
        {"the file", nullptr, nullptr, nullptr, true, "/file/folder", false, "filed", true},
        {"both", "/env/folder", nullptr, nullptr, true, "/env/folder", false, "filed", true},
        {"a folder without an account", "/env/folder", nullptr, nullptr, false, "/env/folder",
         false, "*", true},
        {"a server", nullptr, "host=db", "a", false, std::nullopt, true, "a", true},
        {"a server before a folder", "/env/folder", "host=db password=secret", "a", false,
         "/env/folder", true, "a", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removed first, so a case without a file never reads the previous case's file.
        std::filesystem::remove(support / "cloud.plist");
        if (c.file) {
            plist::Dictionary d;
            d.set("Folder", plist::Value("/file/folder"));
            d.set("Account", plist::Value("filed"));
            ASSERT_TRUE(plist::writeFile(support / "cloud.plist", plist::Value(d)));
        }
        Environment env(c.envFolder, c.envServer, c.envAccount);
        const CloudConfiguration config = CloudConfiguration::load(support);
        EXPECT_EQ(config.folder ? std::optional(config.folder->string()) : std::nullopt, c.folder);
        EXPECT_EQ(config.server.has_value(), c.server);
        // In the "a folder without an account" case neither source names an account, yet the
        // loaded account is expected to be non-empty.
        if (c.account == "*") {
            EXPECT_FALSE(config.account.empty());
        } else {
            EXPECT_EQ(config.account, c.account);
        }
        // For the "a server" case: no folder, but a server, so configured() is expected true.
        EXPECT_EQ(config.configured(), c.folder.has_value() || c.server);
        const auto backend = config.makeBackend();
        EXPECT_EQ(backend != nullptr, c.backend);
        // With both a server and a folder set, the server backend is expected; its location keeps
        // "host=db" and drops "password=secret".
        if (backend && c.server) {
            EXPECT_EQ(backend->location(), "server host=db") << "never the password";
        } else if (backend) {
            // The expected location names the store file inside the folder, derived from the
            // container identifier, not the folder itself.
            EXPECT_EQ(
                backend->location(),
                "folder " +
                    FolderBackend::fileInFolder(*c.folder, config.containerIdentifier).string());
        }
    }
}

TEST(CloudConfigurationTest, AFileThatIsNotADictionaryConfiguresNothing) {
    const auto support = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "bad-configuration";
    std::filesystem::create_directories(support);
    // A valid plist whose root is a string rather than a dictionary.
    ASSERT_TRUE(plist::writeFile(support / "cloud.plist", plist::Value("Folder")));
    Environment env(nullptr, nullptr, nullptr);
    EXPECT_FALSE(CloudConfiguration::load(support).configured());
}

}  // namespace
}  // namespace wv::ck

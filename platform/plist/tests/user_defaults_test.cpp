#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/foundation/Folders.h"
#include "platform/plist/UserDefaults.h"

namespace wv {
namespace {

TEST(UserDefaults, ValuesOutliveTheObjectAndADomainCanBeForgotten) {
    const auto file = Folders::dataHome() / "defaults-test" / "UserDefaults.plist";
    {
        UserDefaults d("com.wovanu.typing", file);
        d.setObject("WVCloudLogicChangeToken", plist::Data{1, 2, 3});
        d.setObject("count", 3);
        d.removeObjectForKey("count");
    }
    UserDefaults again("com.wovanu.typing", file);
    EXPECT_EQ(again.objectForKey("WVCloudLogicChangeToken"), plist::Value(plist::Data{1, 2, 3}));
    EXPECT_FALSE(again.objectForKey("count"));
    again.removePersistentDomain("some.other.domain");
    EXPECT_TRUE(again.objectForKey("WVCloudLogicChangeToken"));
    again.removePersistentDomain("com.wovanu.typing");
    EXPECT_FALSE(again.objectForKey("WVCloudLogicChangeToken"));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(UserDefaults("com.wovanu.typing", file).objectForKey("WVCloudLogicChangeToken"));
}

TEST(UserDefaults, AFolderInTheFilesPlaceIsKeptAsideAndValuesAreSavedAgain) {
    // No save can rename a file over a folder: left standing, it kept every value to one run.
    const auto file = Folders::dataHome() / "defaults-folder-test" / "UserDefaults.plist";
    std::filesystem::create_directories(file);
    std::ofstream(file / "note") << "someone's";
    {
        UserDefaults d("com.wovanu.typing", file);
        EXPECT_TRUE(d.setObject("helpOnFirstLaunchShown", true));
    }
    EXPECT_EQ(UserDefaults("com.wovanu.typing", file).objectForKey("helpOnFirstLaunchShown"),
              plist::Value(true));
    auto kept = file;
    kept += ".unreadable";
    std::ifstream in(kept / "note");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone's");
}

}  // namespace
}  // namespace wv

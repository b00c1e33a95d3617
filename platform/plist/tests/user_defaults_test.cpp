/*
 * Tests UserDefaults over a plist file under the data home. Values saved by one object are read by
 * a later object over the same path. Removing the object's own domain deletes the file, while
 * another domain's name changes nothing. A folder standing at the file's path is moved aside with
 * its contents. Two objects over one file keep each other's changes.
 */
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
        // The block ends d before again is made, so again can only see what reached the file.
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
    // Forgetting the object's own domain removes the file itself, so a fresh object over the path
    // finds nothing.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(UserDefaults("com.wovanu.typing", file).objectForKey("WVCloudLogicChangeToken"));
}

TEST(UserDefaults, AFolderInTheFilesPlaceIsKeptAsideAndValuesAreSavedAgain) {
    // No save can rename a file over a folder: left standing, it kept every value to one run.
    const auto file = Folders::dataHome() / "defaults-folder-test" / "UserDefaults.plist";
    // create_directories makes the file's own path a folder, with one file inside whose text must
    // survive.
    std::filesystem::create_directories(file);
    std::ofstream(file / "note") << "someone's";
    {
        UserDefaults d("com.wovanu.typing", file);
        EXPECT_TRUE(d.setObject("helpOnFirstLaunchShown", true));
    }
    EXPECT_EQ(UserDefaults("com.wovanu.typing", file).objectForKey("helpOnFirstLaunchShown"),
              plist::Value(true));
    // The folder is expected at the file's path with ".unreadable" appended.
    auto kept = file;
    kept += ".unreadable";
    std::ifstream in(kept / "note");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone's");
}

// Two copies of the program on one profile, each with its own object over the one file: a value
// one copy sets or removes stays so when the other sets another.
TEST(UserDefaults, TwoObjectsOverOneFileKeepEachOthersChanges) {
    const auto file = Folders::dataHome() / "defaults-two-copies" / "UserDefaults.plist";
    UserDefaults first("com.wovanu.typing", file);
    UserDefaults second("com.wovanu.typing", file);
    EXPECT_TRUE(first.setObject("helpOnFirstLaunchShown", true));
    EXPECT_TRUE(first.setObject("count", 1));
    EXPECT_TRUE(second.setObject("WVCloudLogicChangeToken", plist::Data{1, 2, 3}));
    // first removes a key after second has written its own; next still reads second's token, so
    // neither object's save drops the other's keys.
    first.removeObjectForKey("count");
    EXPECT_TRUE(second.setObject("WVCloudLogicAccount", "someone"));

    UserDefaults next("com.wovanu.typing", file);
    EXPECT_EQ(next.objectForKey("helpOnFirstLaunchShown"), plist::Value(true));
    EXPECT_EQ(next.objectForKey("WVCloudLogicChangeToken"), plist::Value(plist::Data{1, 2, 3}));
    EXPECT_EQ(next.objectForKey("WVCloudLogicAccount"), plist::Value("someone"));
    EXPECT_FALSE(next.objectForKey("count"));
}

}  // namespace
}  // namespace wv

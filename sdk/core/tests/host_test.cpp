/*
 * Tests the host-facts functions: kernel release strings parsed into a major.minor.patch triple,
 * the numeric code derived from the minor number, the live machine's display version, build
 * version and model checked against what uname and the kernel's own files report, and the locale
 * identifier that is read once and then held for the run.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/utsname.h>

#include <fstream>

#include "TestSupport.h"
#include "sdk/core/TRNHost.h"

namespace wv {
namespace {

TEST(Host, VersionFromAReleaseString) {
    const std::vector<std::tuple<std::string, int64_t, int64_t, int64_t>> cases = {
        {"6.1.0-18-amd64", 6, 1, 0},
        {"5.10.209", 5, 10, 209},
        {"4.19", 4, 19, 0},
        {"6", 6, 0, 0},
        {"", 0, 0, 0},
        {"abc", 0, 0, 0},
        {"6.1.0.7", 6, 1, 0},
        {"3.x.5", 3, 0, 0},
        {"10.13.2", 10, 13, 2},
    };
    // The release string is streamed after each expectation, so a failure names the case it came
    // from.
    for (const auto& [release, major, minor, patch] : cases) {
        const auto v = TRNOperatingSystemVersionFromRelease(release);
        EXPECT_EQ(v.major, major) << release;
        EXPECT_EQ(v.minor, minor) << release;
        EXPECT_EQ(v.patch, patch) << release;
    }
}

TEST(Host, CodeFollowsTheMinorVersionAlone) {
    // Only minors 6 to 13 have a code. For 6 to 9 it is 1000 + minor × 10, so 6 gives 1060. For 10
    // to 13 it is 100000 + minor × 100, so 10 gives 101000. Minors 5, 14 and -1 give 0.
    const std::vector<std::pair<int64_t, uint32_t>> cases = {
        {5, 0},       {6, 1060},    {7, 1070},    {8, 1080}, {9, 1090}, {10, 101000},
        {11, 101100}, {12, 101200}, {13, 101300}, {14, 0},   {-1, 0},
    };
    for (const auto& [minor, code] : cases) {
        EXPECT_EQ(TRNOperatingSystemVersionCodeForMinor(minor), code) << minor;
    }
}

TEST(Host, FactsOfThisMachine) {
    struct utsname host;
    ASSERT_EQ(uname(&host), 0);
    // The expected values are rebuilt from the same uname release the SDK parses, so the test
    // holds on any kernel.
    const auto v = TRNOperatingSystemVersionFromRelease(host.release);
    EXPECT_EQ(TRNHostOSDisplayVersion(), std::to_string(v.major) + "." + std::to_string(v.minor) +
                                             "." + std::to_string(v.patch));
    EXPECT_EQ(TRNHostOperatingSystemVersionCode(), TRNOperatingSystemVersionCodeForMinor(v.minor));

    std::string version;
    std::getline(std::ifstream("/proc/sys/kernel/version"), version);
    // The build version is the first line of /proc/sys/kernel/version only when that line is
    // shorter than 128 characters; a longer one gives no value at all rather than a cut one.
    if (version.size() < 128) {
        EXPECT_EQ(TRNHostOSBuildVersion(), version);
    } else {
        EXPECT_EQ(TRNHostOSBuildVersion(), std::nullopt);
    }
    std::string product;
    std::getline(std::ifstream("/sys/class/dmi/id/product_name"), product);
    // The model is the DMI product name, and only when that file is missing or its first line is
    // empty does it fall back to uname's machine field.
    EXPECT_EQ(TRNHostModel(), product.empty() ? std::string(host.machine) : product);
    // An unknown sysctl name gives no value rather than an empty string.
    EXPECT_EQ(TRNHostSysctlString("kern.nothing"), std::nullopt);
}

// Whatever the environment says later in the run, the SDK goes on naming the locale it read
// first, so no two of its requests and records disagree.
TEST(Host, TheLocaleIsReadOnceForTheRun) {
    const std::string first = TRNHostLocaleIdentifier();
    const char* old = getenv("LC_ALL");
    const std::string saved = old ? old : "";
    // The other locale is chosen so it can never equal the first one read, whichever of the two
    // that happens to be.
    const char* other = first == "pt_BR" ? "uk_UA.UTF-8" : "pt_BR.UTF-8";
    setenv("LC_ALL", other, 1);
    // The environment reader sees the change at once. The plain accessor on the next line must
    // not, because it keeps the value it read first.
    EXPECT_NE(TRNHostLocaleIdentifierFromEnvironment(), first);
    EXPECT_EQ(TRNHostLocaleIdentifier(), first);
    // LC_ALL is put back, or removed if it was unset, so later tests in the same process see the
    // environment they started with.
    if (old)
        setenv("LC_ALL", saved.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

}  // namespace
}  // namespace wv

/*
 * Checks that application-wide and per-language settings survive a write to a property-list file
 * and a read back from it. settings() flattens a Config and every language of a LangRoot into one
 * dictionary. That dictionary is written, read back, applied to fresh objects and flattened again,
 * so the comparison covers every written key.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "FakeWordGenerator.h"
#include "languages/LangRoot.h"
#include "platform/plist/Value.h"
#include "storage/Config.h"
#include "storage/FS.h"

namespace wv {
namespace {

// The settings file as the hub writes it: the application-wide entries, then each language's
// entries in list order.
plist::Dictionary settings(const Config& config, const LangRoot& root) {
    plist::Dictionary d = config.toDictionary();
    // Languages are visited in the order root.languages() gives them, and each one's entries go
    // into the same dictionary as the application-wide ones.
    for (const auto& data : root.languages()) {
        for (const auto& [key, value] : data->toDictionary()) d.set(key, value);
    }
    return d;
}

TEST(ConfigFile, SettingsRoundTripThroughConfigPlistUnchanged) {
    Config config;
    // Values are changed on both sides of the file here: the application record and six separate
    // languages.
    config.setLanguage(Language::tr);
    config.setSpeedType(SpeedType::WPM);
    config.setKeyHintsOn(false);
    config.setPressEnterCounter(2);
    LangRoot root(FakeWordGenerator::factory());
    root.getLang(Language::en).selectLayout(3);
    root.getLang(Language::fr).setDifficulty(5);
    root.getLang(Language::gr).setDifficultyAuto(false);
    root.getLang(Language::pr).setCapitalsOn(true);
    root.getLang(Language::ru).setNumbersOn(true);
    root.getLang(Language::es).setPunctuationOn(true);

    plist::Dictionary written = settings(config, root);
    EXPECT_EQ(written.size(), 7u + 60u);
    // The file lands in the real application-support directory under the name the loader reads.
    auto path = FS::appSupportURL() / "config.plist";
    ASSERT_TRUE(plist::writeFile(path, written));

    auto read = plist::readFile(path);
    ASSERT_TRUE(read.has_value());
    // get returns null when the file's root is not a dictionary, so the test stops there rather
    // than dereferencing it.
    const plist::Dictionary* dictionary = read->get<plist::Dictionary>();
    ASSERT_NE(dictionary, nullptr);
    EXPECT_EQ(*dictionary, written);

    // Applied to a fresh record and languages, the file gives back the same settings.
    Config loaded;
    loaded.load(*dictionary);
    LangRoot loadedRoot(FakeWordGenerator::factory());
    loadedRoot.load(*dictionary);
    // Flattening the loaded objects the same way compares every key, not just the ones set above;
    // the layout index is then checked as live state rather than as a key.
    EXPECT_EQ(settings(loaded, loadedRoot), written);
    EXPECT_EQ(loadedRoot.getLang(Language::en).keys().currentLayoutIndex(), 3);
    EXPECT_EQ(loaded.language(), Language::tr);
}

}  // namespace
}  // namespace wv

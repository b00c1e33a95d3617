#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string_view>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/EachTest.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/Text.h"

namespace wv {
namespace {

TEST(Log, CaptureSeesBothChannelsInOrderAndRestoresTheSink) {
    {
        LogCapture outer;
        {
            LogCapture inner;
            Log::print("one");
            Log::system("ERROR: 1 : two");
            EXPECT_EQ(inner.lines(), (std::vector<std::string>{"one", "ERROR: 1 : two"}));
            EXPECT_EQ(inner.lines(LogChannel::System), std::vector<std::string>{"ERROR: 1 : two"});
        }
        Log::print("three");
        EXPECT_EQ(outer.lines(), std::vector<std::string>{"three"});
    }
}

// A fault met at every attempt is said when it first shows and when it changes; a topic's
// lines do not hide another's, and a new capture hears them again as a new run would.
TEST(Log, ALineSaidOnceIsSaidAgainOnlyWhenItChanges) {
    LogCapture log;
    for (int i = 0; i < 3; ++i) {
        Log::systemOnce("a", "a is 1");
        Log::systemOnce("b", "b is 1");
    }
    Log::systemOnce("a", "a is 2");
    Log::systemOnce("a", "a is 2");
    Log::systemOnce("a", "a is 1");
    Log::systemOnce("b", "b is 1");
    EXPECT_EQ(log.lines(LogChannel::System),
              (std::vector<std::string>{"a is 1", "b is 1", "a is 2", "a is 1"}));
    LogCapture fresh;
    Log::systemOnce("b", "b is 1");
    EXPECT_EQ(fresh.lines(), std::vector<std::string>{"b is 1"});
}

TEST(ScriptedRandom, HandsOutTheScriptAndChecksEveryBound) {
    ScriptedRandom r{{2, 5}, {0}, {9, 10}};
    EXPECT_EQ(r.uniform(5), 2u);
    EXPECT_EQ(r.uniform(3), 0u);
    EXPECT_EQ(r.uniform(10), 9u);
    EXPECT_EQ(r.boundsAsked(), (std::vector<uint32_t>{5, 3, 10}));
    EXPECT_THROW(r.uniform(4), std::logic_error);  // past the end
}

TEST(ScriptedRandom, RefusesAWrongBoundOrAValueOutOfRange) {
    ScriptedRandom wrongBound{{1, 4}};
    EXPECT_THROW(wrongBound.uniform(5), std::logic_error);
    ScriptedRandom tooLarge{{7}};
    EXPECT_THROW(tooLarge.uniform(7), std::logic_error);
}

TEST(Random, SeededSourcesRepeatAndStayBelowTheBound) {
    SeededRandom a(42), b(42);
    for (int i = 0; i < 200; ++i) {
        uint32_t bound = uint32_t(i % 17) + 1;
        uint32_t x = a.uniform(bound);
        EXPECT_EQ(x, b.uniform(bound));
        EXPECT_LT(x, bound);
    }
    EXPECT_EQ(a.uniform(0), 0u);
    // The system source covers its whole range evenly, block refills included.
    SystemRandom sys;
    std::array<int, 3> counts{};
    for (int i = 0; i < 3000; ++i) {
        const uint32_t x = sys.uniform(3);
        ASSERT_LT(x, 3u);
        ++counts[x];
    }
    for (int c : counts) EXPECT_GT(c, 800);
    EXPECT_EQ(sys.uniform(1), 0u);
}

TEST(Random, ScopedSharedSourceIsUsedAndRestored) {
    {
        ScopedRandomSource scoped(std::make_shared<ConstantRandom>(4));
        EXPECT_EQ(randomUniform(10), 4u);
        EXPECT_EQ(randomUniform(3), 2u);
    }
    ScopedRandomSource script(std::make_shared<ScriptedRandom>(ScriptedRandom::values({1})));
    EXPECT_EQ(randomUniform(2), 1u);
}

TEST(Folders, FollowTheXdgVariablesAndIgnoreRelativeOnes) {
    const std::string savedData = getenv("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", "/x/data", 1);
    EXPECT_EQ(Folders::dataHome(), "/x/data");
    setenv("XDG_DATA_HOME", "relative", 1);
    EXPECT_EQ(Folders::dataHome(), std::filesystem::path(getenv("HOME")) / ".local/share");
    unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(Folders::cacheHome(), std::filesystem::path(getenv("HOME")) / ".cache");
    setenv("XDG_DATA_HOME", savedData.c_str(), 1);
}

// Under a umask of 000 the data folders the program made were open to every user of the
// machine (0777). Each folder it makes is its owner's alone, under any umask; one that was
// there already keeps its mode, and something that is no folder fails the call.
TEST(Folders, MadeFoldersAreTheOwnersAloneAndExistingOnesKeepTheirMode) {
    const auto root = test::programFolder() / "private-folders";
    const auto kept = root / "kept";
    std::filesystem::create_directories(kept);
    ASSERT_EQ(::chmod(kept.c_str(), 0755), 0);
    const auto modeOf = [](const std::filesystem::path& path) {
        struct stat about {};
        return ::stat(path.c_str(), &about) == 0 ? about.st_mode & 07777 : 0;
    };
    for (const mode_t mask : {mode_t(000), mode_t(022), mode_t(077)}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const auto made = kept / ("made-" + std::to_string(mask));
        const mode_t previous = ::umask(mask);
        std::error_code error;
        const bool ok = Folders::makePrivate(made / "inner" / "", error);
        ::umask(previous);
        ASSERT_TRUE(ok) << error.message();
        EXPECT_EQ(modeOf(made), 0700u);
        EXPECT_EQ(modeOf(made / "inner"), 0700u);
        EXPECT_EQ(modeOf(kept), 0755u);
        EXPECT_TRUE(Folders::makePrivate(made, error)) << "a folder that is there";
    }
    std::ofstream(root / "file") << "x";
    std::error_code error;
    EXPECT_FALSE(Folders::makePrivate(root / "file" / "below", error));
    EXPECT_EQ(error, std::make_error_code(std::errc::not_a_directory));
}

// The test program run again as a death test's child dies there, never returning to remove the
// folders its test main made; those must lie inside this program's, which is removed at its end.
TEST(TestMainDeathTest, AChildProgramsFoldersLieInsideTheRunningProgramsFolder) {
    const std::string parent = test::programFolder().string();
    ASSERT_FALSE(parent.empty());
    // The style that runs the program again; the fast one forks without a new test main.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "folder %s\n", test::programFolder().c_str());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "folder " + parent + "/child-");
    GTEST_FLAG_SET(death_test_style, style);
}

// Run by the test below, in a program started outside a desktop session.
TEST(TestMain, DISABLED_ShowsItsRuntimeFolder) {
    const char* folder = getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    const bool found = folder && ::stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
    std::printf("runtime %s mode %o program %s\n", folder ? folder : "(none)",
                found ? st.st_mode & 0777u : 0u, test::programFolder().c_str());
}

// Outside a desktop session (a build machine, a terminal over ssh) the sound and window
// libraries a test loads would each make a runtime folder of their own in /tmp and leave it
// there; the program gives them one, private as a session's, removed with its own folder.
TEST(TestMain, AProgramRunOutsideASessionHasAPrivateRuntimeFolderInsideItsOwn) {
    const auto run =
        test::runThisProgramAgain("TestMain.DISABLED_ShowsItsRuntimeFolder", "-u XDG_RUNTIME_DIR");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string& output = run.output;
    std::smatch shown;
    ASSERT_TRUE(std::regex_search(output, shown,
                                  std::regex("runtime (\\S+) mode ([0-7]+) program (\\S+)")))
        << output;
    EXPECT_EQ(shown[1].str(), shown[3].str() + "/runtime");
    EXPECT_EQ(shown[2].str(), "700");
    EXPECT_FALSE(std::filesystem::exists(shown[1].str())) << "removed with the program's folder";
}

// Run by the test below, as a program of its own.
TEST(TestMain, DISABLED_ShowsItsLocaleVariables) {
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view variable(*entry);
        if (variable.starts_with("LC_") || variable.starts_with("LANG"))
            std::printf("locale %s\n", *entry);
    }
    std::printf("listed\n");
}

// Tests run in C.UTF-8, which names no language, whatever session runs them: a first start
// takes its learning and interface language from LANG, and the tests expect English.
TEST(TestMain, AProgramRunFromASessionOfAnotherLanguageLeavesItsLocaleBehind) {
    const auto run = test::runThisProgramAgain(
        "TestMain.DISABLED_ShowsItsLocaleVariables",
        "-u WOVANU_TEST_PROGRAM_FOLDER LANG=de_DE.UTF-8 LANGUAGE=de LC_ALL=de_DE.UTF-8 "
        "LC_NUMERIC=de_DE.UTF-8");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("locale LANG=C.UTF-8\nlisted"), std::string::npos) << run.output;
    for (const char* kept : {"de_DE", "LANGUAGE", "LC_"})
        EXPECT_EQ(run.output.find(kept), std::string::npos) << kept << " in " << run.output;
}

TEST(Bundle, FindsResourcesByNameAndExtensionOnly) {
    auto root = Folders::dataHome() / "bundle-fixture";
    std::filesystem::create_directories(root / "db");
    std::ofstream(root / "db" / "english_0.db") << "x";
    std::ofstream(root / "Localizations.csv") << "id,en\n";
    Bundle bundle(root);
    EXPECT_EQ(bundle.pathForResource("db/english_0", "db"), root / "db" / "english_0.db");
    EXPECT_EQ(bundle.pathForResource("Localizations", "csv"), root / "Localizations.csv");
    EXPECT_FALSE(bundle.pathForResource("Localizations", "plist"));
    EXPECT_FALSE(bundle.pathForResource("db", ""));  // a folder is not a resource
    EXPECT_EQ(bundle.identifier(), "com.wovanu.typing");
}

TEST(Bundle, TheBuiltBundleCarriesItsInformationList) {
    auto info = Bundle::main().pathForResource("Info", "plist");
    ASSERT_TRUE(info);
    std::ifstream in(*info);
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(xml.find("<string>com.wovanu.typing</string>"), std::string::npos);
    EXPECT_NE(xml.find("<string>" + Bundle::main().shortVersion() + "</string>"), std::string::npos);
}

TEST(Text, CountsUserPerceivedCharacters) {
    EXPECT_EQ(text::characterCount(""), 0u);
    EXPECT_EQ(text::characterCount("abc"), 3u);
    EXPECT_EQ(text::characterCount("e\xCC\x81" "a"), 2u);   // e + combining acute, a
    EXPECT_EQ(text::characterCount("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"), 1u);  // a flag
    EXPECT_EQ(text::characters("ñá"), (std::vector<std::string>{"ñ", "á"}));
}

TEST(Text, SplitsIntoCharactersTheSameWhateverCameBefore) {
    struct Case {
        const char* in;
        std::vector<std::string> out;
    } cases[] = {
        {"a\r\nb", {"a", "\r\n", "b"}},
        {"\n\r", {"\n", "\r"}},
        {"e\xCC\x81x", {"e\xCC\x81", "x"}},
        {"go!", {"g", "o", "!"}},
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\r\n", {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", "\r\n"}},
        {"ñ", {"ñ"}},
    };
    // Twice through, so that each text also follows a longer one with other rules at work.
    for (int round = 0; round < 2; ++round)
        for (const auto& c : cases) EXPECT_EQ(text::characters(c.in), c.out) << c.in;
}

TEST(Text, CaseMappingFollowsTheLanguage) {
    struct Case {
        const char* in;
        const char* locale;
        const char* upper;
    } cases[] = {
        {"istanbul", "tr", "İSTANBUL"},
        {"istanbul", "tr_TR", "İSTANBUL"},
        {"istanbul", "AZ-Latn", "İSTANBUL"},
        {"istanbul", "trk", "ISTANBUL"},
        {"istanbul", "", "ISTANBUL"},
        {"Mix 42-b", "de", "MIX 42-B"},
        {"ωμέγα", "", "ΩΜΈΓΑ"},
        {"привет", "", "ПРИВЕТ"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::upper(c.in, c.locale), c.upper) << c.in;
    EXPECT_EQ(text::lower("I", "tr"), "ı");
    EXPECT_EQ(text::lower("IZ", "az_AZ"), "ız");
    EXPECT_EQ(text::lower("Mix 42-B", "en"), "mix 42-b");
    EXPECT_EQ(text::nfc("plain"), "plain");
    EXPECT_EQ(text::nfc("e\xCC\x81"), "é");
    EXPECT_EQ(text::toUtf8(text::toUtf32("añ€😀")), "añ€😀");
}

// Text that is not well formed comes from outside (files, the clipboard, other programs) and must
// come through every conversion the same way each time: the expectations for malformed input
// below are what ICU's converters give.
TEST(Text, DecodesUtf8ReplacingEachMaximalInvalidSubpart) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view utf8;
        std::u32string_view utf32;
        std::u16string_view utf16;
    } cases[] = {
        {""sv, U""sv, u""sv},
        {"Az~\x7F"sv, U"Az~\x7F"sv, u"Az~\x7F"sv},
        {"a\0b"sv, U"a\0b"sv, u"a\0b"sv},
        {"\xC2\x80\xC3\xA9\xDF\xBF"sv, U"\x80\xE9\x7FF"sv, u"\x80\xE9\x7FF"sv},
        {"\xE0\xA0\x80\xE2\x82\xAC\xED\x9F\xBF"sv, U"\x800\x20AC\xD7FF"sv, u"\x800\x20AC\xD7FF"sv},
        {"\xEE\x80\x80\xEF\xBF\xBF"sv, U"\xE000\xFFFF"sv, u"\xE000\xFFFF"sv},
        {"\xF0\x90\x80\x80"sv, U"\x10000"sv, u"\xD800\xDC00"sv},
        {"\xF0\x9F\x98\x80!"sv, U"\x1F600!"sv, u"\xD83D\xDE00!"sv},
        {"\xF4\x8F\xBF\xBF"sv, U"\x10FFFF"sv, u"\xDBFF\xDFFF"sv},
        // Trail bytes without a lead, each on its own.
        {"g\x80\xBFh"sv, U"g\uFFFD\uFFFDh"sv, u"g\uFFFD\uFFFDh"sv},
        // Bytes that never start a sequence: overlong two-byte leads and leads past U+10FFFF.
        {"\xC0\x80\xC1\xBF"sv, U"\uFFFD\uFFFD\uFFFD\uFFFD"sv, u"\uFFFD\uFFFD\uFFFD\uFFFD"sv},
        {"\xF5\x80\x80\x80"sv, U"\uFFFD\uFFFD\uFFFD\uFFFD"sv, u"\uFFFD\uFFFD\uFFFD\uFFFD"sv},
        {"\xFE\xFFz"sv, U"\uFFFD\uFFFDz"sv, u"\uFFFD\uFFFDz"sv},
        // A lead whose second byte is out of its range is a subpart of one byte.
        {"\xE0\x80\x80"sv, U"\uFFFD\uFFFD\uFFFD"sv, u"\uFFFD\uFFFD\uFFFD"sv},
        {"\xE0\x9F\xBF"sv, U"\uFFFD\uFFFD\uFFFD"sv, u"\uFFFD\uFFFD\uFFFD"sv},
        {"\xF0\x8F\xBF\xBF"sv, U"\uFFFD\uFFFD\uFFFD\uFFFD"sv, u"\uFFFD\uFFFD\uFFFD\uFFFD"sv},
        {"\xED\xA0\x80\xED\xBF\xBF"sv, U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"sv,
         u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"sv},
        {"\xF4\x90\x80\x80"sv, U"\uFFFD\uFFFD\uFFFD\uFFFD"sv, u"\uFFFD\uFFFD\uFFFD\uFFFD"sv},
        // A sequence cut short is one subpart, whatever ends it.
        {"\xC3"sv, U"\uFFFD"sv, u"\uFFFD"sv},
        {"x\xE2\x82"sv, U"x\uFFFD"sv, u"x\uFFFD"sv},
        {"\xF0\x9F\x98"sv, U"\uFFFD"sv, u"\uFFFD"sv},
        {"\xE2\x82z"sv, U"\uFFFDz"sv, u"\uFFFDz"sv},
        {"\xF0\x9F\x98\xF0\x9F\x98\x80"sv, U"\uFFFD\x1F600"sv, u"\uFFFD\xD83D\xDE00"sv},
        {"\xC3\xC3\xA9"sv, U"\uFFFD\xE9"sv, u"\uFFFD\xE9"sv},
        {"\xE2(\xA1"sv, U"\uFFFD(\uFFFD"sv, u"\uFFFD(\uFFFD"sv},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::toUtf32(c.utf8), c.utf32) << testing::PrintToString(c.utf8);
        EXPECT_EQ(text::toUtf16(c.utf8), c.utf16) << testing::PrintToString(c.utf8);
    }
}

TEST(Text, EncodesUtf16ReplacingUnpairedSurrogates) {
    using namespace std::string_view_literals;
    struct Case {
        std::u16string_view utf16;
        std::string_view utf8;
    } cases[] = {
        {u""sv, ""sv},
        {u"a\0\x7F"sv, "a\0\x7F"sv},
        {u"\x80\x7FF\x800\xFFFF"sv, "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"sv},
        {u"\xD800\xDC00\xDBFF\xDFFF"sv, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"sv},
        {u"\xD83D"sv, "\xEF\xBF\xBD"sv},
        {u"\xDE00z"sv, "\xEF\xBF\xBDz"sv},
        {u"\xD83Dz"sv, "\xEF\xBF\xBDz"sv},
        {u"\xDE00\xD83D"sv, "\xEF\xBF\xBD\xEF\xBF\xBD"sv},
        {u"\xD83D\xD83D\xDE00"sv, "\xEF\xBF\xBD\xF0\x9F\x98\x80"sv},
        {u"\xD83D\xDE00\xDE00"sv, "\xF0\x9F\x98\x80\xEF\xBF\xBD"sv},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::fromUtf16(c.utf16), c.utf8) << testing::PrintToString(c.utf8);
    }
}

TEST(Text, EncodesCodePointsDroppingThoseOutOfRange) {
    using namespace std::string_view_literals;
    struct Case {
        std::u32string_view utf32;
        std::string_view utf8;
    } cases[] = {
        {U""sv, ""sv},
        {U"a\0\x7F\x80\x7FF\x800"sv, "a\0\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80"sv},
        {U"\xFFFF\x10000\x10FFFF"sv, "\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"sv},
        {U"g\x110000h\xFFFFFFFF"sv, "gh"sv},
        // A surrogate code point alone is replaced, but a high one followed by a low one, even
        // with a dropped code point between them, is read as the pair they make.
        {U"\xD800z\xDFFF"sv, "\xEF\xBF\xBDz\xEF\xBF\xBD"sv},
        {U"\xD83D\xDE00"sv, "\xF0\x9F\x98\x80"sv},
        {U"\xD83D\x110000\xDE00"sv, "\xF0\x9F\x98\x80"sv},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::toUtf8(c.utf32), c.utf8) << testing::PrintToString(c.utf8);
        if (c.utf32.size() == 1) {
            EXPECT_EQ(text::toUtf8(c.utf32[0]), c.utf8);
        }
    }
    EXPECT_EQ(text::toUtf8(char32_t(0xDC00)), "\xEF\xBF\xBD");
    EXPECT_EQ(text::toUtf8(char32_t(0x110000)), "");
    EXPECT_EQ(text::toUtf8(U'\x1F600'), "\xF0\x9F\x98\x80");
}

TEST(Text, ComposesWellFormedTextAndReplacesMalformedBytes) {
    struct Case {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"plain", "plain"},
        {"\xC2\xA0\xC3\xB1\xCB\xBF", "\xC2\xA0\xC3\xB1\xCB\xBF"},  // U+00A0 ñ U+02FF
        {"e\xCC\x81", "\xC3\xA9"},                                 // e + acute: é
        {"\xC3\xB1\xCC\xA3", "\xE1\xB9\x87\xCC\x83"},              // ñ + dot below: ṇ + tilde
        {"\xC3\xB6\xCC\x84", "\xC8\xAB"},                          // ö + macron: ȫ
        {"\xC3z", "\xEF\xBF\xBDz"},
        {"z\xCB", "z\xEF\xBF\xBD"},
        {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC3\xC3\xB1", "\xEF\xBF\xBD\xC3\xB1"},
        {"\xA9", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::nfc(c.in), c.out) << testing::PrintToString(c.in);
}

// Beyond the cases above: every short byte sequence, every code unit and every code point, and
// pairs of the values where decoding changes its mind, converted as ICU converts them.
TEST(Text, ConvertsAsIcuDoes) {
    const auto icuFromUtf8 = [](std::string_view utf8) {
        return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
    };
    const auto icuToUtf8 = [](const icu::UnicodeString& s) {
        std::string out;
        s.toUTF8String(out);
        return out;
    };
    const auto utf16Of = [](const icu::UnicodeString& s) {
        return std::u16string(s.getBuffer(), size_t(s.length()));
    };
    const auto utf32Of = [](const icu::UnicodeString& s) {
        std::u32string out;
        for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1))
            out.push_back(char32_t(s.char32At(i)));
        return out;
    };
    int mismatches = 0;
    const auto checkBytes = [&](std::string_view utf8) {
        const icu::UnicodeString s = icuFromUtf8(utf8);
        if (text::toUtf16(utf8) != utf16Of(s) || text::toUtf32(utf8) != utf32Of(s)) {
            if (++mismatches <= 10) ADD_FAILURE() << testing::PrintToString(utf8);
        }
    };
    const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F,
                                   0xA0, 0xBF, 0xC0, 0xC2, 0xE0, 0xF0, 0xFF};
    for (int a = 0; a < 256; ++a) {
        checkBytes(std::string(1, char(a)));
        for (int b = 0; b < 256; ++b) {
            checkBytes(std::string{char(a), char(b)});
            if (a < 0xE0) continue;
            for (int c = 0; c < 256; ++c) checkBytes(std::string{char(a), char(b), char(c)});
            if (a > 0xF4) continue;
            for (unsigned char c : edges)
                for (unsigned char d : edges)
                    checkBytes(std::string{char(a), char(b), char(c), char(d)});
        }
    }

    const char16_t unitEdges[] = {0x0000, 0x0041, 0x007F, 0x0080, 0x07FF, 0x0800, 0xD7FF,
                                  0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF};
    const auto checkUnits = [&](std::u16string_view utf16) {
        if (text::fromUtf16(utf16) !=
            icuToUtf8(icu::UnicodeString(utf16.data(), int32_t(utf16.size())))) {
            if (++mismatches <= 10)
                ADD_FAILURE() << "UTF-16 of " << utf16.size() << " units from " << int(utf16[0]);
        }
    };
    for (char32_t unit = 0; unit <= 0xFFFF; ++unit) {
        checkUnits(std::u16string(1, char16_t(unit)));
        for (char16_t next : unitEdges) checkUnits(std::u16string{char16_t(unit), next});
    }

    const char32_t pointEdges[] = {0x0000, 0x0041, 0xD7FF,   0xD800,   0xDBFF,    0xDC00,
                                   0xDFFF, 0xFFFF, 0x10FFFF, 0x110000, 0xFFFFFFFF};
    const auto checkPoints = [&](std::u32string_view utf32) {
        icu::UnicodeString s;
        for (char32_t c : utf32) s.append(UChar32(c));
        if (text::toUtf8(utf32) != icuToUtf8(s)) {
            if (++mismatches <= 10) ADD_FAILURE() << "code points from " << uint32_t(utf32[0]);
        }
    };
    for (char32_t c = 0; c <= 0x110000; ++c) checkPoints(std::u32string(1, c));
    for (char32_t a : pointEdges)
        for (char32_t b : pointEdges)
            for (char32_t c : pointEdges) checkPoints(std::u32string{a, b, c});
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace wv

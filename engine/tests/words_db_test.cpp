#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <set>
#include <tuple>

#include "engine/WordsDB.h"
#include "engine/tests/WordFixtures.h"
#include "platform/foundation/EachTest.h"
#include "platform/foundation/Log.h"

namespace wv {
namespace {

using testing::FixtureBundle;

class WordsDBTest : public ::testing::Test {
  protected:
    LogCapture log_;
    FixtureBundle fixture_;
    ScopedRandomSource random_{std::make_shared<SeededRandom>(7)};
};

TEST_F(WordsDBTest, OpensNothingUntilTheFirstRequest) {
    fixture_.write("en_0", {{3, {{"tea", "t"}}}});
    WordsDB db("en_0", fixture_.bundle());
    EXPECT_FALSE(db.isLoaded());
    EXPECT_TRUE(log_.lines().empty());
    EXPECT_EQ(db.word(3, std::nullopt), "tea");
    EXPECT_TRUE(db.isLoaded());
    EXPECT_TRUE(log_.contains("DB opened: en_0.db"));
    EXPECT_TRUE(db.hasEmptyTables());
}

TEST_F(WordsDBTest, PriorityRestrictsToThatLettersRows) {
    fixture_.write("en_1", {{3, {{"tea", "t"}, {"oat", "o"}, {"toe", "t"}, {"ate", "a"}}}});
    WordsDB db("en_1", fixture_.bundle());
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) seen.insert(*db.randomWord(3, "t"));
    EXPECT_EQ(seen, (std::set<std::string>{"tea", "toe"}));
    seen.clear();
    for (int i = 0; i < 200; ++i) seen.insert(*db.word(3, "a"));
    EXPECT_EQ(seen, (std::set<std::string>{"ate"}));
}

TEST_F(WordsDBTest, EmptyOrMissingPriorityDrawsFromTheWholeTable) {
    fixture_.write("en_2", {{2, {{"to", "t"}, {"at", "a"}}}});
    WordsDB db("en_2", fixture_.bundle());
    for (const std::optional<std::string>& priority :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("z")}) {
        std::set<std::string> seen;
        for (int i = 0; i < 100; ++i) seen.insert(*db.word(2, priority));
        EXPECT_EQ(seen, (std::set<std::string>{"to", "at"}));
    }
    EXPECT_FALSE(db.randomWord(2, "z"));
}

TEST_F(WordsDBTest, AnEmptyLengthJoinsTheBeginningsOfOneWordOfEveryLength) {
    testing::WordRows rows;
    for (int n = 1; n <= 10; ++n) {
        if (n != 4) rows[n] = {{std::string(n, char('a' + n - 1)), "x"}};
    }
    fixture_.write("en_3", rows);
    WordsDB db("en_3", fixture_.bundle());
    EXPECT_EQ(db.word(4, "x"), "abbc");
    EXPECT_EQ(db.word(9, std::nullopt), "iiiiiiiii");  // that table has a word
}

TEST_F(WordsDBTest, NoWordWhenTheJoinedPiecesAreNotLongerThanTheLength) {
    fixture_.write("en_4", {{1, {{"a", "a"}}}, {2, {{"bc", "b"}}}});
    fixture_.write("en_5", {});
    WordsDB joinedExactly("en_4", fixture_.bundle());
    EXPECT_FALSE(joinedExactly.word(3, std::nullopt));
    EXPECT_EQ(joinedExactly.word(2, std::nullopt), "bc");
    WordsDB empty("en_5", fixture_.bundle());
    for (int n = 1; n <= 10; ++n) EXPECT_FALSE(empty.word(n, "a"));
}

TEST_F(WordsDBTest, MissingTablesCountAsEmpty) {
    fixture_.write("en_0", {}, /*withTables=*/false);
    WordsDB db("en_0", fixture_.bundle());
    EXPECT_FALSE(db.word(3, "t"));
    EXPECT_TRUE(db.hasEmptyTables());
}

TEST_F(WordsDBTest, AMissingFileSaysSoGivesNoWordsAndCreatesNothing) {
    WordsDB db("en_9", fixture_.bundle());
    EXPECT_FALSE(db.word(3, "t"));
    EXPECT_FALSE(db.randomWord(3, std::nullopt));
    EXPECT_TRUE(log_.contains(
        "word database missing from the bundle: db/en_9.db; this level has no words"));
    EXPECT_FALSE(std::filesystem::exists(fixture_.path("en_9")));
}

// A pipe in the place of a word database held the start for good (no window, and SIGTERM could
// not end it): the bundle refuses what is not a file, and the level has no words instead.
TEST_F(WordsDBTest, APipeInTheFilesPlaceGivesNoWordsAtOnce) {
    ASSERT_EQ(::mkfifo(fixture_.path("xx_0").c_str(), 0600), 0);
    const auto word = test::returnsWithin(5, [bundle = fixture_.bundle()] {
        WordsDB db("xx_0", bundle);
        return db.word(3, "t");
    });
    ASSERT_TRUE(word) << "the lookup waits for a writer to the pipe";
    EXPECT_EQ(*word, std::nullopt);
    EXPECT_TRUE(log_.contains(
        "word database in the bundle is not a readable file: db/xx_0.db; this level has no words"));
    EXPECT_EQ(std::filesystem::symlink_status(fixture_.path("xx_0")).type(),
              std::filesystem::file_type::fifo);
}

// Something in the file's place that is no file is there, not missing: the log says what is
// wrong with it, once however many words are asked for, and leaves it as it is. Only a name
// that leads nowhere is missing.
TEST_F(WordsDBTest, WhatStandsInTheFilesPlaceIsNamedOnce) {
    const std::string notAFile =
        "word database in the bundle is not a readable file: db/xx_1.db; this level has no words";
    const std::string missing =
        "word database missing from the bundle: db/xx_1.db; this level has no words";
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        const std::string& says;
        const std::string& saysNot;
    };
    const Case cases[] = {
        {"a pipe", [](const auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, notAFile,
         missing},
        {"a folder", [](const auto& at) { std::filesystem::create_directory(at); }, notAFile,
         missing},
        {"a link to a folder",
         [](const auto& at) {
             std::filesystem::create_directory(at.string() + ".folder");
             std::filesystem::create_symlink(at.string() + ".folder", at);
         },
         notAFile, missing},
        {"a link that leads nowhere",
         [](const auto& at) { std::filesystem::create_symlink(at.string() + ".gone", at); },
         missing, notAFile},
        {"nothing", [](const auto&) {}, missing, notAFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto at = fixture_.path("xx_1");
        std::filesystem::remove_all(at);
        std::filesystem::remove_all(at.string() + ".folder");
        c.make(at);
        log_.clear();
        const auto words = test::returnsWithin(5, [bundle = fixture_.bundle()] {
            WordsDB db("xx_1", bundle);
            std::vector<std::optional<std::string>> drawn;
            for (int length = 1; length <= 10; ++length) drawn.push_back(db.word(length, "t"));
            return drawn;
        });
        ASSERT_TRUE(words) << "the lookup waits on what is in the file's place";
        EXPECT_EQ(*words, std::vector<std::optional<std::string>>(10)) << "no words";
        EXPECT_EQ(log_.count(c.says), 1u) << ::testing::PrintToString(log_.lines());
        EXPECT_EQ(log_.count(c.saysNot), 0u);
    }
}

// Another program (a database browser) holding a word database in a transaction froze the start
// for the busy timeout of each table's count, and left the level without words for the run. The
// bundle's files never change, so no lock of another program is waited for.
TEST_F(WordsDBTest, AFileAnotherProgramHoldsGivesItsWordsAtOnce) {
    fixture_.write("en_0", {{3, {{"tea", "t"}}}, {4, {{"tote", "t"}}}});
    sqlite::Database other(fixture_.path("en_0"));
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(other.executeUpdate("BEGIN EXCLUSIVE"));
    ASSERT_TRUE(other.executeUpdate("DELETE FROM words4"));
    const auto words = test::returnsWithin(1.5, [bundle = fixture_.bundle()] {
        WordsDB db("en_0", bundle);
        return std::make_tuple(db.word(3, "t"), db.randomWord(4, std::nullopt),
                               db.hasEmptyTables());
    });
    ASSERT_TRUE(words) << "the lookup waits for the other program";
    EXPECT_EQ(std::get<0>(*words), "tea");
    EXPECT_EQ(std::get<1>(*words), "tote") << "the file as it is, not the other's changes";
    EXPECT_TRUE(std::get<2>(*words));
    EXPECT_TRUE(log_.lines(LogChannel::System).empty());
    EXPECT_TRUE(other.executeUpdate("COMMIT"));
}

// A tampered bundle's words reached the line unchecked: a word of 10,000 letters took the first
// paint 25 s and made the line invisible, an empty one left a line of spaces, and control,
// direction and joining characters or bytes that are no UTF-8 gave lines no key can type or that
// draw wrongly. A word counts only when it is text of exactly its table's number of characters,
// none of them a control, format or white-space character; any other row is no word, and the
// lookup's fallbacks apply as for an empty table.
TEST_F(WordsDBTest, OnlyAWordOfItsTablesLengthOfVisibleCharactersIsAWord) {
    using namespace std::string_literals;
    struct Case {
        std::string word;
        int table;
        bool taken;
    };
    const Case cases[] = {
        {"tea", 3, true},
        {"\u00e9t\u00e9", 3, true},       // été
        {"\u0447\u0430\u0439", 3, true},  // чай
        {"\u0130z", 2, true},             // İz
        {"tea", 4, false},
        {"tea", 2, false},
        {"", 1, false},
        {std::string(10000, 't'), 10, false},
        {"t\0a"s, 3, false},
        {"t\ta", 3, false},
        {"a\nb", 3, false},
        {"\ret", 3, false},
        {"\x1b[31m", 5, false},
        {"a\x7f", 2, false},
        {"t e", 3, false},
        {"t\u00a0e", 3, false},  // no-break space
        {"t\u2028e", 3, false},  // line separator
        {"t\xffz", 3, false},
        {"te\xc3", 3, false},
        {"\xc0\xafz", 2, false},      // an overlong '/'
        {"\xed\xa0\x80z", 2, false},  // a surrogate
        {"\u202etea", 4, false},      // right-to-left override
        {"to\u200f", 3, false},       // right-to-left mark
        {"t\u200de", 3, false},       // zero-width joiner
        {"\u200b\u200b", 2, false},   // zero-width spaces
        {"\ufeffa", 2, false},        // byte order mark
        {"e\u0301", 2, false},        // one character of two code points
        {"e\u0301", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.word.substr(0, 20)) + " in words" +
                     std::to_string(c.table));
        fixture_.write("xx_0", {{c.table, {{c.word, "t"}}}});
        WordsDB db("xx_0", fixture_.bundle());
        const std::optional<std::string> expected =
            c.taken ? std::optional<std::string>(c.word) : std::nullopt;
        EXPECT_EQ(db.randomWord(c.table, std::nullopt), expected);
        EXPECT_EQ(db.word(c.table, "t"), expected);
        // The beginnings of words of other lengths stand in for a shorter word: never a row's
        // that is no word.
        if (c.table > 1) EXPECT_EQ(db.word(c.table - 1, "t").has_value(), c.taken);
    }
}

TEST_F(WordsDBTest, APriorityWithAQuoteIsOnlyALetter) {
    fixture_.write("en_5", {{5, {{"don't", "'"}, {"table", "t"}}}});
    WordsDB db("en_5", fixture_.bundle());
    EXPECT_EQ(db.randomWord(5, "'"), "don't");
    EXPECT_FALSE(db.randomWord(5, "\" OR 1=1 --"));
}

TEST_F(WordsDBTest, EveryRowOfALetterIsDrawn) {
    testing::WordRows rows;
    for (int i = 0; i < 50; ++i) rows[6].push_back({"word" + std::to_string(10 + i), "w"});
    rows[6].push_back({"aaaaaa", "a"});
    fixture_.write("en_0", rows);
    WordsDB db("en_0", fixture_.bundle());
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) seen.insert(*db.randomWord(6, "w"));
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_FALSE(seen.count("aaaaaa"));
}

}  // namespace
}  // namespace wv

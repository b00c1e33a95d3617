/*
 * Tests the CSV reader through fromString and fromFile: header and record order, quoting and
 * line-break forms, short and long records, repeated column names, the trailing line-break flag,
 * and inputs that must yield no table. Most tests read data through rowsOf, which gathers what
 * enumerateAsDict visits so that whole rows compare as maps. The field-level cases run as one
 * parameterized suite, each a small table whose only record's "b" field is checked. The file test
 * writes into a temporary folder and removes it at the end.
 */
#include "platform/csv/CSV.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace wv {
namespace {

// Rows are collected in visit order, so indexing rows[i] relies on enumerateAsDict visiting
// records in file order.
std::vector<CSV::Row> rowsOf(const CSV& table) {
    std::vector<CSV::Row> rows;
    table.enumerateAsDict([&](const CSV::Row& row) { rows.push_back(row); });
    return rows;
}

TEST(CSV, HeaderAndRowsInFileOrder) {
    auto table = CSV::fromString("id,en,de\nhello,Hello,Hallo\nbye,Bye,Tschüss\n");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->header(), (std::vector<std::string>{"id", "en", "de"}));
    auto rows = rowsOf(*table);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (CSV::Row{{"id", "hello"}, {"en", "Hello"}, {"de", "Hallo"}}));
    EXPECT_EQ(rows[1].at("de"), "Tschüss");
}

struct FieldCase {
    const char* name;
    std::string text;
    std::string expected;  // the field under "b" of the only row
};

// gtest calls this to print a failing parameter, so a failure shows the case's name instead of its
// raw bytes.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class CSVField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(CSVField, ReadsTheSecondField) {
    auto table = CSV::fromString(GetParam().text);
    ASSERT_TRUE(table) << GetParam().name;
    auto rows = rowsOf(*table);
    ASSERT_EQ(rows.size(), 1u) << GetParam().name;
    EXPECT_EQ(rows[0].at("b"), GetParam().expected) << GetParam().name;
}

// "text after closing quote" shows that text after a closing quote joins the field ("ab" then c
// gives abc), and "stray quote is text" shows that a quote inside an unquoted field is kept as it
// is.
INSTANTIATE_TEST_SUITE_P(
    Quoting, CSVField,
    ::testing::Values(FieldCase{"comma", "a,b\nx,\"one, two\"\n", "one, two"},
                      FieldCase{"doubled quotes", "a,b\nx,\"say \"\"hi\"\"\"\n", "say \"hi\""},
                      FieldCase{"line break", "a,b\nx,\"line1\nline2\"\n", "line1\nline2"},
                      FieldCase{"CRLF kept inside quotes", "a,b\r\nx,\"l1\r\nl2\"\r\n", "l1\r\nl2"},
                      FieldCase{"CRLF records", "a,b\r\nx,y\r\n", "y"},
                      FieldCase{"no final newline", "a,b\nx,y", "y"},
                      FieldCase{"byte-order mark",
                                "\xEF\xBB\xBF"
                                "a,b\nx,y\n",
                                "y"},
                      FieldCase{"empty field", "a,b,c\nx,,z\n", ""},
                      FieldCase{"quoted empty field", "a,b\nx,\"\"\n", ""},
                      FieldCase{"stray quote is text", "a,b\nx,it\"s\n", "it\"s"},
                      FieldCase{"text after closing quote", "a,b\nx,\"ab\"c\n", "abc"},
                      FieldCase{"placeholders", "a,b\nx,# of $\n", "# of $"},
                      FieldCase{"empty lines are no records", "a,b\n\n\r\nx,y\n\n", "y"}),
    [](const auto& info) {
        // gtest test names may hold only letters, digits and underscores, so every other character
        // becomes '_': "CRLF kept inside quotes" becomes "CRLF_kept_inside_quotes".
        std::string n = info.param.name;
        for (char& c : n)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

// Were the mark kept, the first column's name would start with its three bytes, front() would not
// equal "id", and at("id") would throw.
TEST(CSV, TheBomKeepsTheFirstColumnNameClean) {
    auto table = CSV::fromString("\xEF\xBB\xBFid,en\nk,v\n");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->header().front(), "id");
    EXPECT_EQ(rowsOf(*table)[0].at("id"), "k");
}

// A missing field is absent from the map, not an empty value: k3's row has only the key "id", and
// k2's fourth field has no column to go under.
TEST(CSV, AShortRowLacksTheMissingFieldsAndALongRowDropsTheExtra) {
    auto table = CSV::fromString("id,en,de\nk1,One\nk2,Two,Zwei,extra\nk3\n");
    ASSERT_TRUE(table);
    auto rows = rowsOf(*table);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (CSV::Row{{"id", "k1"}, {"en", "One"}}));
    EXPECT_EQ(rows[1], (CSV::Row{{"id", "k2"}, {"en", "Two"}, {"de", "Zwei"}}));
    EXPECT_EQ(rows[2], (CSV::Row{{"id", "k3"}}));
}

// "en" appears twice, so columnIndex gives the first (1), and "de" counts the duplicate and sits
// at 3; records() keeps the raw fields, three for k1 and five for k2.
TEST(CSV, ColumnsAreFoundByTheirFirstNameAndRecordsKeepTheirFields) {
    auto table = CSV::fromString("id,en,en,de\nk1,One,Eins\nk2,Two,Zwei,Zwei,extra\n");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->columnIndex("id"), 0u);
    EXPECT_EQ(table->columnIndex("en"), 1u);
    EXPECT_EQ(table->columnIndex("de"), 3u);
    EXPECT_EQ(table->columnIndex("fr"), std::nullopt);
    EXPECT_EQ(table->records(),
              (std::vector<std::vector<std::string>>{{"k1", "One", "Eins"},
                                                     {"k2", "Two", "Zwei", "Zwei", "extra"}}));
}

TEST(CSV, AHeaderOnlyTableHasNoRows) {
    auto table = CSV::fromString("id,en\n");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->rowCount(), 0u);
}

// A file cut short mid-record still reads as a table; only its end tells it from a whole one.
TEST(CSV, TellsWhetherTheLastRecordEndsWithItsLineBreak) {
    struct Case {
        const char* text;
        bool ends;
    };
    // Only a record that stops before its line break reads false; a header alone with its newline
    // is a whole table of no rows, and "id,en" with none is a table whose header itself lacks the
    // break.
    const Case cases[] = {
        {"id,en\nk,v\n", true},
        {"id,en\r\nk,v\r\n", true},
        {"id,en\nk,v\n\n", true},
        {"id,en\nk,\"v\nw\"\n", true},
        {"id,en\n", true},
        {"id,en\nk,v", false},
        {"id,en\nk,\"v\nw\"", false},  // the line break is the field's own
        {"id,en\nk,", false},
        {"id,en", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        auto table = CSV::fromString(c.text);
        ASSERT_TRUE(table);
        EXPECT_EQ(table->endsWithLineBreak(), c.ends);
    }
}

// The last four inputs are invalid UTF-8 (a cut sequence, bytes never used, a surrogate half, an
// overlong form), and each must make the whole read fail rather than yield a table.
TEST(CSV, HostileInputFailsWithoutCrashing) {
    const std::vector<std::string> bad = {
        "",                           // empty file
        "\xEF\xBB\xBF",               // only a byte-order mark
        "\n\r\n\n",                   // only empty lines
        "id,en\nk,\"never closed\n",  // unterminated quote
        "\"",                         // a lone quote
        "id,en\nk,\xC3\n",            // truncated UTF-8 sequence
        "id,en\nk,\xFF\xFE\n",        // not UTF-8
        "id,en\nk,\xED\xA0\x80\n",    // an encoded surrogate
        "id,en\nk,\xC0\xAF\n",        // overlong form
    };
    for (const auto& text : bad)
        EXPECT_FALSE(CSV::fromString(text)) << testing::PrintToString(text);
}

TEST(CSV, EveryPrefixOfATrickyTableParsesOrFailsCleanly) {
    const std::string text = "\xEF\xBB\xBFid,\"a\"\"b\",c\r\n\"x\ny\",\"\",z\r\n,\"q,\"\"\"\r\nend";
    size_t failures = 0;
    // Every cut from empty up to one byte short must either fail or give rows of at most three
    // entries, since a map keeps only the header's three columns.
    for (size_t n = 0; n < text.size(); ++n) {
        auto table = CSV::fromString(std::string_view(text).substr(0, n));
        if (!table) {
            ++failures;
            continue;
        }
        table->enumerateAsDict([&](const CSV::Row& row) { EXPECT_LE(row.size(), 3u); });
    }
    EXPECT_GT(failures, 0u);  // cut inside a quoted field or a UTF-8 sequence
    auto whole = CSV::fromString(text);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->header(), (std::vector<std::string>{"id", "a\"b", "c"}));
    auto rows = rowsOf(*whole);
    ASSERT_EQ(rows.size(), 3u);
    // The quoted "x\ny" crosses a line break yet stays one field, the header's "a""b" reads as
    // a"b, and the final "end" counts as a record without its line break.
    EXPECT_EQ(rows[0], (CSV::Row{{"id", "x\ny"}, {"a\"b", ""}, {"c", "z"}}));
    EXPECT_EQ(rows[1], (CSV::Row{{"id", ""}, {"a\"b", "q,\""}}));
    EXPECT_EQ(rows[2], (CSV::Row{{"id", "end"}}));
}

TEST(CSV, FromFileReadsAndMissingFileFails) {
    const auto dir = std::filesystem::temp_directory_path() / "wv-csv-test";
    std::filesystem::create_directories(dir);
    const auto path = dir / "t.csv";
    {
        std::ofstream out(path, std::ios::binary);
        out << "id,en\r\nk,\"v, w\"\r\n";
    }
    auto table = CSV::fromFile(path);
    ASSERT_TRUE(table);
    EXPECT_EQ(rowsOf(*table)[0].at("en"), "v, w");
    EXPECT_FALSE(CSV::fromFile(dir / "missing.csv"));
    // A folder exists yet cannot be read as a file, so it must fail just like a missing path.
    EXPECT_FALSE(CSV::fromFile(dir));  // a folder is no table
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace wv

#include "engine/WordsDB.h"

#include <unicode/uchar.h>

#include <array>
#include <filesystem>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/Text.h"
#include "platform/sqlite/Database.h"
#include "storage/DB.h"
#include "storage/DBTable.h"

namespace wv {

namespace {

// Whether a row's text may stand in a line as a word of `length` letters: UTF-8 of exactly that
// many characters, none of them a control, format (direction marks, joiners) or white-space
// character. The bundle's tool writes no other; a tampered file's words were drawn as they
// stood, and a line of 10,000 letters, of spaces, or of characters no key types was shown.
// Checked for every word drawn: the code points are counted first, and the characters only of
// a word that is not ASCII.
bool isWordOfLength(std::string_view word, size_t length) {
    if (word.size() < length || word.size() > 4 * length) return false;
    size_t count = 0;
    bool ascii = true;
    for (size_t at = 0; at < word.size(); ++count) {
        char32_t c = 0;
        const size_t bytes = text::utf8SequenceAt(word, at, c);
        if (bytes == 0 || count == length) return false;
        const auto type = u_charType(UChar32(c));
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || u_isUWhiteSpace(UChar32(c)))
            return false;
        ascii = ascii && c < 0x80;
        at += bytes;
    }
    // A combining mark makes fewer characters than code points.
    return count == length && (ascii || text::characterCount(word) == length);
}

}  // namespace

// The open file and its ten tables, "words1" .. "words10", whether or not the file has them.
// Without a file (none in the bundle) every table is empty and nothing is opened: the path
// may hold something else, such as a pipe that would hold the open for good.
class WordsDBLazyProxy {
  public:
    explicit WordsDBLazyProxy(const std::optional<std::filesystem::path>& url) {
        // The bundle's files never change while the program runs: no lock is taken and no
        // journal looked for, per statement, and another program holding the file (a database
        // browser) keeps no count or word waiting.
        if (url) db = std::make_unique<DB>(*url, DB::Access::Immutable);
        for (int i = 1; i <= 10; ++i) {
            if (db) tables.push_back(std::make_unique<DBTable>(*db, "words" + std::to_string(i)));
            rowCounts.push_back(db ? db->count(tables.back()->name()) : 0);
            if (rowCounts.back() == 0) hasEmptyTables = true;
        }
    }

    // A uniformly random word among the rows of table `index` (0..9) whose priority letter is
    // `priority` (any row for an empty one). Instead of ordering every candidate row by
    // random() (a scan and a sort per word), the candidates are counted once, through the
    // priorityChar index, and one of them is read at a random offset. The two queries of each
    // table are prepared once: a line asks for dozens of words, and preparing the text again
    // for each took as long as running it.
    std::optional<std::string> randomWord(size_t index, const std::string& priority) {
        const uint64_t n = priority.empty() ? rowCounts[index] : priorityCount(index, priority);
        if (n == 0 || n > UINT32_MAX) return std::nullopt;
        const auto offset = static_cast<int64_t>(randomUniform(static_cast<uint32_t>(n)));
        auto& query = priority.empty() ? anyWord[index] : priorityWord[index];
        if (!query) {
            const std::string& table = tables[index]->name();
            query = db->connection().prepareQuery(
                priority.empty() ? "SELECT word FROM " + table + " LIMIT 1 OFFSET ?"
                                 : "SELECT word FROM " + table +
                                       " WHERE priorityChar = ? LIMIT 1 OFFSET ?");
            if (!query) return std::nullopt;
        }
        sqlite::ResultSet* rs = priority.empty() ? query->run({offset})
                                                 : query->run({priority, offset});
        std::optional<std::string> word;
        if (rs && rs->next()) word = rs->stringForColumnIndex(0);
        query->reset();
        if (word && !isWordOfLength(*word, index + 1)) return std::nullopt;
        return word;
    }

    std::unique_ptr<DB> db;
    bool hasEmptyTables = false;
    // One per table while there is a file.
    std::vector<std::unique_ptr<DBTable>> tables;
    // Prepared on first use, per table: any word, and a word with a given priority letter.
    // Declared after the connection, so they end before it.
    std::array<std::unique_ptr<sqlite::PreparedQuery>, 10> anyWord;
    std::array<std::unique_ptr<sqlite::PreparedQuery>, 10> priorityWord;

  private:
    uint64_t priorityCount(size_t index, const std::string& priority) {
        const auto key = std::make_pair(index, priority);
        if (auto it = priorityCounts.find(key); it != priorityCounts.end()) return it->second;
        uint64_t n = 0;
        if (rowCounts[index] > 0) {
            auto rs = db->connection().executeQuery(
                "SELECT count(*) FROM " + tables[index]->name() + " WHERE priorityChar = ?",
                {priority});
            if (rs && rs->next()) n = rs->unsignedLongLongIntForColumnIndex(0);
        }
        priorityCounts.emplace(key, n);
        return n;
    }

    std::vector<uint64_t> rowCounts;
    std::map<std::pair<size_t, std::string>, uint64_t> priorityCounts;
};

WordsDB::WordsDB(std::string name, Bundle bundle)
    : name_(std::move(name)), bundle_(std::move(bundle)) {}

WordsDB::~WordsDB() = default;

WordsDBLazyProxy& WordsDB::proxyDB() {
    if (!proxyDB_) {
        const std::string resource = "db/" + name_;
        const auto url = bundle_.pathForResource(resource, "db");
        if (!url) {
            // The bundle gives only a regular file; something else in its place (a pipe, a
            // folder) is there all the same, and the log says what is wrong with it.
            std::error_code ec;
            const bool there = std::filesystem::exists(bundle_.root() / (resource + ".db"), ec);
            Log::print((there ? "word database in the bundle is not a readable file: "
                              : "word database missing from the bundle: ") +
                       resource + ".db; this level has no words");
        }
        proxyDB_ = std::make_unique<WordsDBLazyProxy>(url);
    }
    return *proxyDB_;
}

bool WordsDB::hasEmptyTables() { return proxyDB().hasEmptyTables; }

std::optional<std::string> WordsDB::randomWord(int length,
                                               const std::optional<std::string>& priority) {
    if (length < 1 || length > 10) return std::nullopt;
    return proxyDB().randomWord(length - 1, priority.value_or(""));
}

std::optional<std::string> WordsDB::word(int length, const std::optional<std::string>& priority) {
    if (auto w = randomWord(length, priority)) return w;
    if (auto w = randomWord(length, std::nullopt)) return w;
    if (length < 1 || length > 10) return std::nullopt;
    std::string joined;
    // Words after the joined text is longer than the length cannot change the result.
    for (size_t i = 0; i < 10 && text::characterCount(joined) <= static_cast<size_t>(length); ++i) {
        if (auto w = proxyDB().randomWord(i, "")) joined += *w;
    }
    const auto letters = text::characters(joined);
    if (letters.size() <= static_cast<size_t>(length)) return std::nullopt;
    std::string prefix;
    for (int i = 0; i < length; ++i) prefix += letters[i];
    return prefix;
}

}  // namespace wv

/*
 * Reads comma-separated text into a header and data rows. fromFile loads the file and hands it to
 * fromString. fromString drops a leading UTF-8 byte order mark, refuses text that is not strict
 * UTF-8, and splits the rest into records with quoted fields. The first record becomes header_ and
 * the others become rows_. columnIndex and enumerateAsDict then look fields up by header name.
 */
#include "platform/csv/CSV.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "platform/foundation/FileContents.h"

namespace wv {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t extra = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The continuation bytes sit at i+1..i+extra, so a sequence cut off by the end fails:
        // "\xC3" alone gives 0+1 >= 1.
        if (i + extra >= s.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Each entry is the smallest code point that needs that many continuation bytes. C0 80
        // decodes to 0, below 0x80, so it is refused as overlong.
        static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// Splits the text into records of fields. False when the text ends inside a quoted field.
bool parseRecords(std::string_view text, std::vector<std::vector<std::string>>& records) {
    std::vector<std::string> record;
    std::string field;
    bool inQuotes = false;
    bool lineHasContent = false;  // distinguishes an empty line from a record of one empty field
    bool fieldStarted = false;    // a quote opens a quoted part only at the start of a field

    // Only a line with content yields a record, so a blank line adds nothing. "a,\n" yields
    // ["a",""], because the comma marked content and the empty last field is still pushed.
    auto endRecord = [&] {
        if (lineHasContent) {
            record.push_back(std::move(field));
            records.push_back(std::move(record));
        }
        record.clear();
        field.clear();
        lineHasContent = false;
        fieldStarted = false;
    };

    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Inside quotes, commas and line breaks are plain text, and "" becomes one quote. After
        // the closing quote, further characters join the same field: "ab"c gives abc.
        if (inQuotes) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field.push_back('"');
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                field.push_back(c);
            }
            continue;
        }
        switch (c) {
            case '"':
                if (fieldStarted) {
                    field.push_back(c);  // a stray quote inside an unquoted field is text
                } else {
                    inQuotes = true;
                }
                fieldStarted = true;
                lineHasContent = true;
                break;
            case ',':
                record.push_back(std::move(field));
                field.clear();
                fieldStarted = false;
                lineHasContent = true;
                break;
            case '\r':
                // CRLF counts as one break; a lone CR also ends the record.
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
                endRecord();
                break;
            case '\n':
                endRecord();
                break;
            default:
                field.push_back(c);
                fieldStarted = true;
                lineHasContent = true;
                break;
        }
    }
    if (inQuotes) return false;
    // Flushes a last line that has no trailing break. After a break, lineHasContent is already
    // false, so nothing is added twice.
    endRecord();
    return true;
}

}  // namespace

std::optional<CSV> CSV::fromFile(const std::filesystem::path& path) {
    const std::optional<std::string> content = fileContents(path);
    if (!content) return std::nullopt;
    return fromString(*content);
}

std::optional<CSV> CSV::fromString(std::string_view text) {
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    if (!isValidUtf8(text)) return std::nullopt;
    std::vector<std::vector<std::string>> records;
    // Text holding only blank lines gives no header and is refused. A non-empty result also means
    // the text has a last character for text.back().
    if (!parseRecords(text, records) || records.empty()) return std::nullopt;
    CSV table;
    table.endsWithLineBreak_ = text.back() == '\n' || text.back() == '\r';
    table.header_ = std::move(records.front());
    table.rows_.assign(std::make_move_iterator(records.begin() + 1),
                       std::make_move_iterator(records.end()));
    return table;
}

// When names repeat in the header, the first match wins.
std::optional<size_t> CSV::columnIndex(std::string_view name) const {
    const auto it = std::find(header_.begin(), header_.end(), name);
    if (it == header_.end()) return std::nullopt;
    return size_t(it - header_.begin());
}

void CSV::enumerateAsDict(const std::function<void(const Row&)>& visit) const {
    for (const auto& fields : rows_) {
        Row row;
        // Pairs fields with header names up to the shorter length. With header a,b,c and row x,y
        // the row gets only a and b; fields past the header are dropped.
        const size_t n = std::min(fields.size(), header_.size());
        for (size_t i = 0; i < n; ++i) row.emplace(header_[i], fields[i]);
        visit(row);
    }
}

}  // namespace wv

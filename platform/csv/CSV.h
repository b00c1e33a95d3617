#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wv {

// A comma-separated UTF-8 table (a byte-order mark is allowed) whose first record names the
// columns. Fields may be quoted; a quoted field holds commas, line breaks and doubled quotes.
// Records end with LF or CRLF. Empty lines are no records. A record shorter than the header
// lacks the missing fields; fields beyond the header are ignored.
// Reading fails (no table) for a file that cannot be read, is not UTF-8, has no header, or
// ends inside a quoted field.
class CSV {
  public:
    using Row = std::map<std::string, std::string>;

    static std::optional<CSV> fromFile(const std::filesystem::path& path);
    static std::optional<CSV> fromString(std::string_view text);

    const std::vector<std::string>& header() const { return header_; }
    // Every data record in file order, as a map from column name to field. When two columns
    // share a name the first one counts.
    void enumerateAsDict(const std::function<void(const Row&)>& visit) const;
    // Every data record in file order, as its fields in the header's order. A record may have
    // fewer fields than the header, or more, which belong to no column.
    const std::vector<std::vector<std::string>>& records() const { return rows_; }
    // The index of the first column of that name, if there is one.
    std::optional<size_t> columnIndex(std::string_view name) const;
    size_t rowCount() const { return rows_.size(); }
    // Whether the last record ends with its line break, as every record of a whole file does:
    // a file cut short mid-record reads as a table all the same, only without this.
    bool endsWithLineBreak() const { return endsWithLineBreak_; }

  private:
    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
    bool endsWithLineBreak_ = false;
};

}  // namespace wv

#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/cloudkit/Error.h"

namespace wv::ck {

// A value bound to a statement or read from its rows: NULL, a whole number, a double or text.
using SqlValue = std::variant<std::monostate, int64_t, double, std::string>;

// Thrown inside a store call to leave its transaction; caught at the call's edge and turned
// into the call's error. Never crosses the Backend interface.
struct SqlFailure {
    Error error;
};

// The rows a finished statement gave, all read before the statement was let go. The readers
// check what they read: a NULL or a value of the wrong kind where the schema allows none
// fails the call (SqlFailure), never the program.
class SqlRows {
  public:
    std::vector<std::string> columns;
    std::vector<std::vector<SqlValue>> rows;

    size_t count() const { return rows.size(); }
    const SqlValue& value(size_t row, size_t column) const;
    bool isNull(size_t row, size_t column) const;
    // A whole number, also from its decimal text (a server sends some sums as text).
    int64_t integer(size_t row, size_t column) const;
    std::string text(size_t row, size_t column) const;
    // NULL reads as the empty text; numbers as their shortest exact text.
    std::string textOrEmpty(size_t row, size_t column) const;

  private:
    [[noreturn]] void wrongKind(size_t row, size_t column, const char* wanted) const;
};

// The shortest text that reads back as exactly `value` ("12.5", "0.1", "inf", "nan").
std::string exactText(double value);

}  // namespace wv::ck

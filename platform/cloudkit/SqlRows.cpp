/*
 * Reads a finished statement's rows back with checks, each typed reader going through value. An
 * out-of-range row or column, a NULL where text is required, or a value that is not a whole number
 * all end in an InternalError SqlFailure, thrown by value or by wrongKind. integer also takes
 * decimal text, and textOrEmpty gives numbers their exact text through exactText.
 */
#include "platform/cloudkit/SqlRows.h"

#include <charconv>
#include <cmath>

namespace wv::ck {

const SqlValue& SqlRows::value(size_t row, size_t column) const {
    if (row >= rows.size() || column >= rows[row].size()) {
        throw SqlFailure{Error(ErrorCode::InternalError, "the store sent fewer values than asked")};
    }
    return rows[row][column];
}

bool SqlRows::isNull(size_t row, size_t column) const {
    return std::holds_alternative<std::monostate>(value(row, column));
}

void SqlRows::wrongKind(size_t row, size_t column, const char* wanted) const {
    // Without column names, the message names the column by its index.
    const std::string name = column < columns.size() ? columns[column] : std::to_string(column);
    const SqlValue& v = value(row, column);
    const std::string got = std::holds_alternative<std::monostate>(v)
                                ? std::string("no value")
                                : "\"" + textOrEmpty(row, column) + "\"";
    throw SqlFailure{Error(ErrorCode::InternalError,
                           "the store sent " + got + " for the " + wanted + " \"" + name + "\"")};
}

int64_t SqlRows::integer(size_t row, size_t column) const {
    const SqlValue& v = value(row, column);
    // A double is refused here, even a whole one such as 12.0.
    if (const auto* i = std::get_if<int64_t>(&v)) return *i;
    if (const auto* t = std::get_if<std::string>(&v)) {
        int64_t parsed = 0;
        const auto [end, ec] = std::from_chars(t->data(), t->data() + t->size(), parsed);
        // The whole text must parse: "12" gives 12, while "12x", "-" and "" fall through to
        // wrongKind.
        if (!t->empty() && ec == std::errc() && end == t->data() + t->size()) return parsed;
    }
    wrongKind(row, column, "number");
}

std::string SqlRows::text(size_t row, size_t column) const {
    if (isNull(row, column)) wrongKind(row, column, "text");
    return textOrEmpty(row, column);
}

std::string SqlRows::textOrEmpty(size_t row, size_t column) const {
    const SqlValue& v = value(row, column);
    if (const auto* t = std::get_if<std::string>(&v)) return *t;
    if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v)) return exactText(*d);
    return std::string();
}

std::string exactText(double value) {
    // A negative NaN also reads as "nan", not "-nan".
    if (std::isnan(value)) return "nan";
    char buffer[40];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, ec == std::errc() ? end : buffer);
}

}  // namespace wv::ck

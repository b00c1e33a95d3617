#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wv::net {

// HTTP header fields: names compare without regard to case (as HTTP says), the first
// spelling and the order of first appearance are kept, so requests go out as they were built.
class HTTPHeaders {
  public:
    using Field = std::pair<std::string, std::string>;

    HTTPHeaders() = default;
    HTTPHeaders(std::initializer_list<Field> fields);

    std::optional<std::string> value(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != fields_.end(); }
    // Replaces any value of the field (keeping its place) or appends it.
    bool set(std::string_view name, std::string value);
    // Joins the value to an existing one with ", " (how HTTP combines repeated fields).
    bool add(std::string_view name, std::string value);
    // Both refuse, with one log line, a name or value holding CR, LF or NUL, and return false:
    // each field goes on the wire as one line as it stands, and such a byte would end it and
    // start a header of the text's choosing. The fields are then left as they were.
    void remove(std::string_view name);

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    size_t size() const { return fields_.size(); }

    static bool equalNames(std::string_view a, std::string_view b);

  private:
    static bool fitsOnOneLine(std::string_view name, std::string_view value);
    std::vector<Field>::const_iterator find(std::string_view name) const;
    std::vector<Field>::iterator find(std::string_view name);
    std::vector<Field> fields_;
};

}  // namespace wv::net

#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace wv::testing {

// TZ as a test sets it (null: unset), and as it was again when the test ends, for the C library
// too, so that the tests after it run in the zone they were started in. The C library is told of
// the new zone only when `tell` is set: otherwise what the test calls must ask for it.
class LocalZone {
  public:
    explicit LocalZone(const char* zone, bool tell = true) {
        if (const char* was = std::getenv("TZ")) previous_ = was;
        set(zone);
        if (tell) tzset();
    }
    ~LocalZone() {
        set(previous_ ? previous_->c_str() : nullptr);
        tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

    static void set(const char* zone) {
        if (zone)
            setenv("TZ", zone, 1);
        else
            unsetenv("TZ");
    }

  private:
    std::optional<std::string> previous_;
};

}  // namespace wv::testing

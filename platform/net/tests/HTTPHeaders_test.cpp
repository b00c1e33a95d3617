#include "platform/net/HTTPHeaders.h"

#include <gtest/gtest.h>

#include "platform/foundation/EachTest.h"
#include "platform/foundation/Log.h"

namespace wv::net {
namespace {

// Names are ASCII and match by ASCII case in every session: in a Turkish one the C library
// keeps 'I' and 'i' apart, and a server over HTTP/2 writes every name in lower case.
TEST(HTTPHeaders, NamesMatchWhateverTheirCase) {
    test::inEitherLetterCase([] {
        HTTPHeaders h;
        h.set("Content-Type", "text/plain");
        EXPECT_EQ(h.value("content-type"), "text/plain");
        EXPECT_EQ(h.value("CONTENT-TYPE"), "text/plain");
        h.set("CONTENT-TYPE", "application/json");
        ASSERT_EQ(h.size(), 1u);
        EXPECT_EQ(h.fields()[0].first, "Content-Type");  // the first spelling stays
        EXPECT_EQ(h.fields()[0].second, "application/json");
        EXPECT_FALSE(h.value("Content-Length").has_value());
        h.set("x-request-id", "r-1");
        EXPECT_EQ(h.value("X-Request-Id"), "r-1");
        EXPECT_FALSE(h.value("X-Request-Ic").has_value());
    });
}

TEST(HTTPHeaders, AddJoinsRepeatedFieldsAndRemoveTakesEverySpelling) {
    HTTPHeaders h{{"Accept", "a/b"}, {"X-One", "1"}};
    h.add("accept", "c/d");
    EXPECT_EQ(h.value("Accept"), "a/b, c/d");
    h.remove("ACCEPT");
    EXPECT_FALSE(h.contains("Accept"));
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h.fields()[0].first, "X-One");
}

// Every field goes on the wire as one line as it stands: a CR, LF or NUL in it would end the
// line there and start a header of the text's choosing.
TEST(HTTPHeaders, AFieldWithALineBreakOrNULIsRefusedAndTheFieldsStayAsTheyWere) {
    struct Case {
        const char* what;
        std::string name;
        std::string value;
    };
    const std::vector<Case> cases = {
        {"CR LF in a value", "Accept-Language", "de_DE\r\nX-Injected: yes"},
        {"LF alone in a value", "Accept-Language", "de_DE\nX-Injected: yes"},
        {"CR alone in a value", "Accept-Language", "de_DE\rX-Injected: yes"},
        {"NUL in a value", "Accept-Language", std::string("de_DE\0X", 7)},
        {"CR LF in a name", "X-A\r\nX-Injected", "yes"},
        {"NUL in a name", std::string("X-A\0B", 5), "yes"},
    };
    for (const auto& c : cases) {
        for (const bool adding : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (adding ? ", added" : ", set"));
            LogCapture log;
            HTTPHeaders h{{"Accept-Language", "en_US"}};
            EXPECT_FALSE(adding ? h.add(c.name, c.value) : h.set(c.name, c.value));
            EXPECT_EQ(h.fields(), (std::vector<HTTPHeaders::Field>{{"Accept-Language", "en_US"}}));
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_EQ(log.lines()[0].find_first_of(std::string("\r\n\0", 3)), std::string::npos)
                << "the log line is one line";
        }
    }
    HTTPHeaders h;
    EXPECT_TRUE(h.set("Accept-Language", "de_DE"));
    EXPECT_TRUE(h.add("Accept-Language", "\t tab and blanks\t"));
    EXPECT_EQ(h.value("Accept-Language"), "de_DE, \t tab and blanks\t");
}

}  // namespace
}  // namespace wv::net

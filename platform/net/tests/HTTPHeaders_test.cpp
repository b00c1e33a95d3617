#include "platform/net/HTTPHeaders.h"

#include <gtest/gtest.h>

#include "platform/foundation/EachTest.h"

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

}  // namespace
}  // namespace wv::net

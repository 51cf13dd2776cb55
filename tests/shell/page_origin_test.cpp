/*
 * Checks `in_shell_origin` and `is_shell_page` against a table of addresses, each with the
 * expected answer for both. Scheme and host match regardless of case, and any port, user part,
 * other host or other scheme puts an address outside the origin. Only the named page counts as the
 * page: the bare root, an empty path, a query or fragment, or a percent-escaped letter still name
 * it. An escaped dot or slash, a longer name or an asset path do not. A final case checks that a
 * NUL inside the address is not ignored.
 */
#include "page_origin.h"

#include <gtest/gtest.h>

namespace wm::shell {
namespace {

// Every case runs both checks, and the address is printed with any failure so the failing row is
// easy to find.
TEST(PageOrigin, OnlyTheShellsOwnOriginAndItsPage) {
    struct Case {
        const char* uri;
        bool origin;
        bool page;
    };
    const Case cases[] = {
        {"wayfarrow://localhost/index.html", true, true},
        {"wayfarrow://localhost/", true, true},
        {"wayfarrow://localhost", true, true},
        {"wayfarrow://localhost/index.html?x=1#map", true, true},
        {"WAYFARROW://LOCALHOST/index.html", true, true},
        {"wayfarrow://localhost/assets/index-abc.js", true, false},
        {"wayfarrow://localhost/__answer/0123", true, false},
        {"wayfarrow://localhost/index.htmlx", true, false},
        {"wayfarrow://localhost/%69ndex.html", true, true},  // the same address, "i" escaped
        {"wayfarrow://localhost/index%2Ehtml%2F", true, false},
        {"wayfarrow://localhost:8080/index.html", false, false},
        {"wayfarrow://user@localhost/index.html", false, false},
        {"wayfarrow://localhost.example.com/index.html", false, false},
        {"wayfarrow://evil/index.html", false, false},
        {"wayfarrow:index.html", false, false},
        {"http://localhost/index.html", false, false},
        {"http://127.0.0.1:8080/evil.html", false, false},
        {"file:///tmp/index.html", false, false},
        {"blob:wayfarrow://localhost/6f1c", false, false},
        {"data:text/html,<p>x</p>", false, false},
        {"about:blank", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(in_shell_origin(c.uri), c.origin) << c.uri;
        EXPECT_EQ(is_shell_page(c.uri, "index.html"), c.page) << c.uri;
    }
    // The view is given its length of 24, which is the 22 characters of the root address plus a
    // NUL and an x. That keeps the NUL and the x inside the view rather than ending the string at
    // the NUL.
    EXPECT_FALSE(in_shell_origin(std::string_view("wayfarrow://localhost/\0x", 24)));
}

}  // namespace
}  // namespace wm::shell

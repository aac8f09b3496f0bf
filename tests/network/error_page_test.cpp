/*
 * Compares the HTML built from a status code and a message with literal pages, then checks the
 * ready-made 500 page, which takes no arguments.
 */
#include "core/network/ErrorPage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The exact text every error reply carries (clients and tests match it whole).
TEST(ErrorPage, TextForEachCode) {
    // An empty message still leaves the dot and space after the code: 403 with "" gives "403. ".
    const struct {
        int code;
        const char* what;
        const char* want;
    } cases[] = {
        {404, "Could not find content for uri.",
         "<html><body><hr/><center><h1>404. Could not find content for uri.</center><hr/></h1>"
         "</body></html>"},
        {413, "Request body too large.",
         "<html><body><hr/><center><h1>413. Request body too large.</center><hr/></h1>"
         "</body></html>"},
        {403, "", "<html><body><hr/><center><h1>403. </center><hr/></h1></body></html>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Network::ErrorPageText(c.code, c.what), c.want) << c.code;
    }
    // This page is a C string, so EXPECT_STREQ compares the characters where EXPECT_EQ would
    // compare pointers.
    EXPECT_STREQ(Network::InternalErrorPageText(),
                 "<html><body><hr/><center><h1>500. Internal error.</center><hr/></h1>"
                 "</body></html>");
}

}  // namespace

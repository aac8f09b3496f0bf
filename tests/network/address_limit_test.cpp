#include "core/network/AddressLimit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/platform/Sockets.h"

namespace {

using Network::AddressLimit;

std::string KeyOfText(const char* text) {
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
    } else if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
    }
    return AddressLimit::KeyOf(reinterpret_cast<const sockaddr*>(&storage));
}

TEST(AddressLimit, KeysNameTheAddressWhateverTheFamilyItCameThrough) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"192.168.1.20", "::ffff:192.168.1.20", true},
        {"192.168.1.20", "192.168.1.21", false},
        {"fe80::1", "fe80::1", true},
        {"fe80::1", "fe80::2", false},
        {"::1", "127.0.0.1", false},
        // An IPv4-compatible form is not a mapped one.
        {"::192.168.1.20", "192.168.1.20", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_FALSE(KeyOfText(c.a).empty());
        EXPECT_EQ(c.same, KeyOfText(c.a) == KeyOfText(c.b));
    }
    EXPECT_TRUE(AddressLimit::KeyOf(nullptr).empty());
}

TEST(AddressLimit, EachAddressIsBoundedOnItsOwn) {
    AddressLimit limit(2);
    const std::string a = KeyOfText("10.0.0.1");
    const std::string b = KeyOfText("10.0.0.2");
    EXPECT_TRUE(limit.Acquire(a));
    EXPECT_TRUE(limit.Acquire(a));
    EXPECT_FALSE(limit.Acquire(a));
    EXPECT_TRUE(limit.Acquire(b));
    limit.Release(a);
    EXPECT_TRUE(limit.Acquire(a));
    EXPECT_FALSE(limit.Acquire(a));
    // An address of no known family is never refused.
    EXPECT_TRUE(limit.Acquire(std::string()));
    EXPECT_TRUE(limit.Acquire(std::string()));
    EXPECT_TRUE(limit.Acquire(std::string()));
}

}  // namespace

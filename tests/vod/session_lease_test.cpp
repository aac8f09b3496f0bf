// SessionLease: what makes a session count as in use, whatever else holds it.

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "core/vod/SessionLease.h"
#include "core/vod/VODSession.h"

namespace {

TEST(SessionLeaseTest, OnlyLeasesMakeASessionInUse) {
    auto session = std::make_shared<VODSession>("key", "/nonexistent/movie.mp4");
    const std::shared_ptr<VODSession> copy = session;  // a copy is no use
    EXPECT_FALSE(session->InUse());
    EXPECT_FALSE(SessionLease());
    EXPECT_FALSE(SessionLease(nullptr));
    {
        SessionLease first(session);
        EXPECT_TRUE(session->InUse());
        EXPECT_EQ(first.Get(), session.get());

        SessionLease second = first;  // a further hold
        SessionLease moved = std::move(first);
        EXPECT_FALSE(first);  // a moved-from lease holds nothing
        second = SessionLease();
        EXPECT_TRUE(session->InUse());  // `moved` still holds it
        const SessionLease& same = moved;
        moved = same;  // assigning a lease to itself keeps the hold
        EXPECT_TRUE(session->InUse());
        std::vector<SessionLease> many(3, moved);
        many.clear();
        EXPECT_TRUE(session->InUse());
    }
    EXPECT_FALSE(session->InUse());
}

}  // namespace

#pragma once

#include <memory>

class VODSession;

// A user's hold on a VODSession: while one lives, the session is in use
// (VODSession::InUse), and its manager neither expires it nor closes it for
// room, however long it has been idle. Copies are further holds; a lease that
// is moved from or default-made holds nothing. Other copies of the session's
// std::shared_ptr do not count.
//
// A manager makes the first lease of a session in its map under its own lock,
// the lock under which it looks at InUse before it drops a session: a session
// found unused there cannot gain a user before it is dropped. Every later
// lease is taken by a user that holds one already (a reply body, from the
// request that made it).
//
// Thread: one lease on one thread at a time; leases of one session on any.
class SessionLease {
public:
    SessionLease() = default;
    // Holds `session`, which may be null (the lease then holds nothing).
    explicit SessionLease(std::shared_ptr<VODSession> session);
    SessionLease(const SessionLease& other);
    SessionLease(SessionLease&& other) noexcept;
    SessionLease& operator=(SessionLease other) noexcept;
    ~SessionLease();

    VODSession* Get() const { return session.get(); }
    VODSession* operator->() const { return session.get(); }
    VODSession& operator*() const { return *session; }
    explicit operator bool() const { return session != nullptr; }

private:
    std::shared_ptr<VODSession> session;
};

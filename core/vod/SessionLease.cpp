/*
 * Counts a session's users: every non-null construction adds one, each destruction of a holding
 * lease takes one off, and a move carries the hold over uncounted.
 */
#include "core/vod/SessionLease.h"

#include <utility>

#include "core/vod/VODSession.h"

SessionLease::SessionLease(std::shared_ptr<VODSession> held) : session(std::move(held)) {
    if (session) {
        ++session->leases;
    }
}

SessionLease::SessionLease(const SessionLease& other) : SessionLease(other.session) {}

SessionLease::SessionLease(SessionLease&& other) noexcept : session(std::move(other.session)) {}

SessionLease& SessionLease::operator=(SessionLease other) noexcept {
    // The former session leaves with `other`, whose destructor then gives up its hold.
    std::swap(session, other.session);
    return *this;
}

SessionLease::~SessionLease() {
    if (session) {
        --session->leases;
    }
}

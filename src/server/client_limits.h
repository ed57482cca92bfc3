#pragma once

#include <QHash>
#include <QHostAddress>
#include <QString>

#include <optional>

namespace corvane::server {

// How often one client address may do something (sign in, sign up, ask for
// a reset mail): at most `limit` times in `windowMs`, as a bucket that
// refills evenly. An IPv6 address counts by its /64 (one household or
// office), an IPv4 address by itself.
//
// Kept in this server's memory: it is asked on every attempt, so writing it
// to the database would turn a flood into database load; a client's
// connection stays on one server, so each server limits the clients it
// serves. The table is bounded: past maxAddresses, addresses whose bucket
// has refilled are forgotten (they hold nothing), then the longest idle.
// Socket thread only.
class ClientLimit {
public:
    ClientLimit(int limit, qint64 windowMs, int maxAddresses = 100000);

    // Counts an attempt from `address` at `nowMs` (a steady clock) when one
    // is left; otherwise how long until one is, in milliseconds.
    std::optional<qint64> take(const QHostAddress &address, qint64 nowMs);

    int size() const { return int(m_buckets.size()); }
    // The key an address is counted under.
    static QString keyOf(const QHostAddress &address);

private:
    struct Bucket {
        double left = 0;
        qint64 at = 0; // when `left` was last brought up to date
    };
    double refilled(const Bucket &b, qint64 nowMs) const;
    void prune(qint64 nowMs);

    int m_limit;
    qint64 m_windowMs;
    int m_maxAddresses;
    QHash<QString, Bucket> m_buckets;
};

} // namespace corvane::server

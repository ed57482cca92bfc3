/*
 * Limits attempts per client address with one token bucket each, refilled from the time elapsed
 * whenever it is looked at, so no timer is needed. take() finds or creates the bucket, refills it
 * and spends a token, and calls prune() first when a new address meets a full table.
 */
#include "server/client_limits.h"

#include <algorithm>
#include <vector>

namespace corvane::server {

ClientLimit::ClientLimit(int limit, qint64 windowMs, int maxAddresses)
    : m_limit(std::max(1, limit)), m_windowMs(std::max<qint64>(1, windowMs)), m_maxAddresses(std::max(1, maxAddresses))
{
}

QString ClientLimit::keyOf(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4); // an IPv4-mapped IPv6 address too
    if (isV4)
        return QHostAddress(v4).toString();
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address.toString();
    Q_IPV6ADDR bytes = address.toIPv6Address();
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

double ClientLimit::refilled(const Bucket &b, qint64 nowMs) const
{
    const double rate = double(m_limit) / double(m_windowMs);
    return std::min<double>(m_limit, b.left + double(std::max<qint64>(0, nowMs - b.at)) * rate);
}

std::optional<qint64> ClientLimit::take(const QHostAddress &address, qint64 nowMs)
{
    const QString key = keyOf(address);
    auto it = m_buckets.find(key);
    if (it == m_buckets.end()) {
        if (m_buckets.size() >= m_maxAddresses)
            prune(nowMs);
        // Inserted after pruning, because a new bucket is full and prune() would remove it as
        // refilled.
        it = m_buckets.insert(key, Bucket{double(m_limit), nowMs});
    }
    Bucket &b = *it;
    b.left = refilled(b, nowMs);
    b.at = nowMs;
    if (b.left >= 1.0) {
        b.left -= 1.0;
        return std::nullopt;
    }
    const double rate = double(m_limit) / double(m_windowMs);
    // With 5 attempts per 60000 ms and 0.25 left, the missing 0.75 takes about 9000 ms; the 1
    // added makes up for the fraction cut off. A refused attempt costs no token.
    return qint64((1.0 - b.left) / rate) + 1;
}

void ClientLimit::prune(qint64 nowMs)
{
    for (auto it = m_buckets.begin(); it != m_buckets.end();)
        it = refilled(*it, nowMs) >= m_limit ? m_buckets.erase(it) : std::next(it);
    if (m_buckets.size() < m_maxAddresses)
        return;
    // Still full: the longest idle half goes.
    std::vector<qint64> times;
    times.reserve(size_t(m_buckets.size()));
    for (const Bucket &b : std::as_const(m_buckets))
        times.push_back(b.at);
    // For times 10, 20, 30, 40 the cut is 30 and three entries go. At least one entry always goes,
    // so take() has room.
    auto middle = times.begin() + std::ptrdiff_t(times.size() / 2);
    std::nth_element(times.begin(), middle, times.end());
    const qint64 cut = *middle;
    for (auto it = m_buckets.begin(); it != m_buckets.end();)
        it = it->at <= cut ? m_buckets.erase(it) : std::next(it);
}

} // namespace corvane::server

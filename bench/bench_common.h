/*
 * Turns timer readings into medians and prints them to stdout; failures go to stderr and end the
 * process with status 1.
 */
#pragma once
// What every benchmark prints and how: medians and `name: value unit` lines.

#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {

[[noreturn]] inline void die(const char *program, const QString &why)
{
    std::fprintf(stderr, "%s: %s\n", program, qPrintable(why));
    std::exit(1);
}

// Needs at least one value. An even count averages the middle two, so 1, 2, 3, 10 gives 2.5.
inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline void figure(const char *name, double value, const char *unit = nullptr)
{
    if (unit)
        std::printf("%s: %.2f %s\n", name, value, unit);
    else
        std::printf("%s: %.2f\n", name, value);
    std::fflush(stdout);
}

inline double msSince(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

} // namespace bench

#include "app/theme/tonal_palette.h"

#include "app/theme/hct.h"

#include <algorithm>
#include <cmath>

namespace corvane::theme {

namespace {

quint32 channelAverage(quint32 a, quint32 b)
{
    quint32 out = 0xff000000u;
    for (int shift : {16, 8, 0}) {
        const double mean = (((a >> shift) & 0xff) + ((b >> shift) & 0xff)) / 2.0;
        out |= quint32(std::floor(mean + 0.5)) << shift;
    }
    return out;
}

} // namespace

TonalPalette::TonalPalette(double hue, double chroma)
    : m_hue(hue)
    , m_chroma(chroma)
{
}

quint32 TonalPalette::tone(int t) const
{
    t = std::clamp(t, 0, 100);
    quint32 &slot = m_cache[size_t(t)];
    if (slot != 0)
        return slot;
    // On yellow hues the solved tone 99 comes out visibly tinted next to its
    // neighbours; use the channel mean of tones 98 and 100 there instead.
    const bool yellow = m_hue >= 105.0 && m_hue < 125.0;
    if (t == 99 && yellow)
        slot = channelAverage(tone(98), tone(100));
    else
        slot = Hct::solveToArgb(m_hue, m_chroma, t);
    return slot;
}

} // namespace corvane::theme

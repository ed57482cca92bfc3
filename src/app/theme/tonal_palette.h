#pragma once

#include <QtGlobal>

#include <array>

namespace corvane::theme {

// All tones of one hue and chroma: tone(0) is black, tone(100) white, and the
// tones between keep the hue and as much of the chroma as sRGB allows.
//
// Solved tones are remembered, so asking again is cheap. The cache makes a
// palette unsafe to share between threads; copy it instead.
class TonalPalette
{
public:
    TonalPalette(double hue, double chroma);

    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }

    // Opaque ARGB at tone t (clamped to 0..100).
    quint32 tone(int t) const;

private:
    double m_hue;
    double m_chroma;
    mutable std::array<quint32, 101> m_cache{}; // 0 = not solved yet
};

} // namespace corvane::theme

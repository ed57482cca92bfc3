#pragma once

#include <QtGlobal>

namespace corvane::theme {

// A colour as hue, chroma and tone.
//
// Hue (degrees, 0 <= h < 360) and chroma come from the CAM16 appearance model
// under fixed default viewing conditions (D65 white, mid-grey background,
// average surround); tone is CIE L* (0 black ... 100 white). Tone, unlike
// CAM16 lightness, tracks relative luminance exactly, which is what contrast
// between two colours depends on.
//
// An Hct always describes a real 8-bit sRGB colour: from() finds the closest
// displayable colour and keeps the hue, chroma and tone that colour actually has.
class Hct
{
public:
    // The colour 0xAARRGGBB (alpha is ignored).
    static Hct fromArgb(quint32 argb);

    // The displayable colour for the requested hue, chroma and tone. When the
    // request lies outside sRGB the chroma is reduced (hue and tone kept as far
    // as 8 bits allow). The result holds the achieved values.
    static Hct from(double hue, double chroma, double tone);

    // Only the opaque ARGB that from() would hold; cheaper, as it skips measuring
    // the result.
    static quint32 solveToArgb(double hue, double chroma, double tone);

    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }
    double tone() const { return m_tone; }
    // Opaque 0xFFRRGGBB.
    quint32 toArgb() const { return m_argb; }

    // CIE L* of a colour and the grey with a given L*.
    static double toneOf(quint32 argb);
    static quint32 greyOfTone(double tone);

private:
    Hct() = default;

    double m_hue = 0;
    double m_chroma = 0;
    double m_tone = 0;
    quint32 m_argb = 0xff000000u;
};

} // namespace corvane::theme

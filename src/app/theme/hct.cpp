#include "app/theme/hct.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace corvane::theme {

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

constexpr double kPi = 3.141592653589793;

// Linear sRGB (0..100) to CIE XYZ (D65, Y in 0..100).
constexpr Mat3 kXyzFromLinear = {{
    {0.41233895, 0.35762064, 0.18051042},
    {0.2126, 0.7152, 0.0722},
    {0.01932141, 0.11916382, 0.95034478},
}};
constexpr Vec3 kYFromLinear = kXyzFromLinear[1];

// CAM16's cone space (M16).
constexpr Mat3 kM16 = {{
    {0.401288, 0.650173, -0.051461},
    {-0.250268, 1.204414, 0.045854},
    {-0.002079, 0.048952, 0.953127},
}};

constexpr Vec3 kWhiteD65 = {95.047, 100.0, 108.883};

Vec3 mul(const Mat3 &m, const Vec3 &v)
{
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
            m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

Mat3 mul(const Mat3 &a, const Mat3 &b)
{
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return r;
}

Mat3 inverse(const Mat3 &m)
{
    // Cofactors over the determinant; the matrices here are well conditioned.
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    const double k = 1.0 / det;
    return {{
        {c00 * k, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * k, (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * k},
        {c01 * k, (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * k, (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * k},
        {c02 * k, (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * k, (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * k},
    }};
}

double dot(const Vec3 &a, const Vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double signum(double x) { return x < 0 ? -1.0 : (x > 0 ? 1.0 : 0.0); }

double sanitizeDegrees(double deg)
{
    deg = std::fmod(deg, 360.0);
    if (deg < 0)
        deg += 360.0;
    return deg >= 360.0 ? deg - 360.0 : deg;
}

double sanitizeRadians(double rad)
{
    rad = std::fmod(rad, 2 * kPi);
    return rad < 0 ? rad + 2 * kPi : rad;
}

// ---- sRGB transfer curve and CIE L* ------------------------------------------

// 8-bit channel -> linear 0..100.
double linearized(double channel255)
{
    const double x = channel255 / 255.0;
    const double lin = x <= 0.040449936 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    return lin * 100.0;
}

// Linear 0..100 -> unrounded 8-bit value (may fall outside 0..255).
double delinearizedExact(double linear)
{
    const double x = linear / 100.0;
    const double v = x <= 0.0031308 ? x * 12.92 : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
    return v * 255.0;
}

int delinearized(double linear)
{
    // Half-way cases round up, then the channel is clamped into range.
    const double rounded = std::floor(delinearizedExact(linear) + 0.5);
    return static_cast<int>(std::clamp(rounded, 0.0, 255.0));
}

quint32 argbFromLinear(const Vec3 &lin)
{
    return 0xff000000u | (quint32(delinearized(lin[0])) << 16) | (quint32(delinearized(lin[1])) << 8)
        | quint32(delinearized(lin[2]));
}

Vec3 linearFromArgb(quint32 argb)
{
    return {linearized((argb >> 16) & 0xff), linearized((argb >> 8) & 0xff), linearized(argb & 0xff)};
}

constexpr double kLabE = 216.0 / 24389.0;
constexpr double kLabKappa = 24389.0 / 27.0;

double lstarFromY(double y)
{
    const double t = y / 100.0;
    const double f = t > kLabE ? std::cbrt(t) : (kLabKappa * t + 16.0) / 116.0;
    return 116.0 * f - 16.0;
}

double yFromLstar(double lstar)
{
    const double u = (lstar + 16.0) / 116.0;
    const double u3 = u * u * u;
    return 100.0 * (u3 > kLabE ? u3 : (116.0 * u - 16.0) / kLabKappa);
}

// ---- CAM16 viewing conditions --------------------------------------------------

struct Viewing
{
    double n = 0, aw = 0, nbb = 0, ncb = 0, c = 0, nc = 0, fl = 0, z = 0;
    double tInner = 0; // 1 / (1.64 - 0.29^n)^0.73
    // Linear sRGB straight to the cone responses that the compression raises
    // to 0.42 (XYZ, M16, the adaptation gains and FL/100 in one step), and back.
    Mat3 scaledFromLinear{};
    Mat3 linearFromScaled{};
    // sRGB's 8-bit steps as linear values: plane k sits between codes k and k+1.
    std::array<double, 255> criticalPlanes{};
};

double compress(double fl, double x)
{
    const double p = std::pow(fl * std::abs(x) / 100.0, 0.42);
    return signum(x) * 400.0 * p / (p + 27.13);
}

Viewing makeViewing()
{
    Viewing v;
    const double adaptingLuminance = (200.0 / kPi) * yFromLstar(50.0) / 100.0;
    const double backgroundY = yFromLstar(50.0);
    const double f = 1.0; // average surround
    v.c = 0.69;
    v.nc = f;
    const double d = std::clamp(f * (1.0 - std::exp((-adaptingLuminance - 42.0) / 92.0) / 3.6), 0.0, 1.0);

    const Vec3 rgbW = mul(kM16, kWhiteD65);
    const Vec3 gains = {d * 100.0 / rgbW[0] + 1.0 - d, d * 100.0 / rgbW[1] + 1.0 - d, d * 100.0 / rgbW[2] + 1.0 - d};

    const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
    const double k4 = k * k * k * k;
    v.fl = k4 * adaptingLuminance + 0.1 * (1.0 - k4) * (1.0 - k4) * std::cbrt(5.0 * adaptingLuminance);
    v.n = backgroundY / kWhiteD65[1];
    v.z = 1.48 + std::sqrt(v.n);
    v.nbb = 0.725 / std::pow(v.n, 0.2);
    v.ncb = v.nbb;
    v.aw = (2.0 * compress(v.fl, gains[0] * rgbW[0]) + compress(v.fl, gains[1] * rgbW[1])
            + 0.05 * compress(v.fl, gains[2] * rgbW[2]))
        * v.nbb;
    v.tInner = 1.0 / std::pow(1.64 - std::pow(0.29, v.n), 0.73);

    Mat3 scale{};
    for (int i = 0; i < 3; ++i)
        scale[i][i] = gains[i] * v.fl / 100.0;
    v.scaledFromLinear = mul(scale, mul(kM16, kXyzFromLinear));
    v.linearFromScaled = inverse(v.scaledFromLinear);

    for (int k8 = 0; k8 < 255; ++k8)
        v.criticalPlanes[k8] = linearized(k8 + 0.5);
    return v;
}

const Viewing &viewing()
{
    static const Viewing v = makeViewing();
    return v;
}

// Post-adaptation responses (Ra, Ga, Ba) of a linear colour.
Vec3 adaptedResponses(const Viewing &v, const Vec3 &lin)
{
    const Vec3 s = mul(v.scaledFromLinear, lin);
    Vec3 r{};
    for (int i = 0; i < 3; ++i) {
        const double q = std::pow(std::abs(s[i]), 0.42);
        r[i] = signum(s[i]) * 400.0 * q / (q + 27.13);
    }
    return r;
}

// CAM16 hue in radians (-pi..pi) of a linear colour.
double hueRadiansOf(const Viewing &v, const Vec3 &lin)
{
    const Vec3 r = adaptedResponses(v, lin);
    const double a = (11.0 * r[0] - 12.0 * r[1] + r[2]) / 11.0;
    const double b = (r[0] + r[1] - 2.0 * r[2]) / 9.0;
    return std::atan2(b, a);
}

// ---- Solving hue/chroma/tone to a colour ---------------------------------------

// Newton's method on CAM16 lightness J with hue and chroma fixed, aiming at
// luminance y. Gives up (nullopt) as soon as the colour leaves the sRGB cube.
std::optional<quint32> solveByLightness(const Viewing &v, double hueRad, double chroma, double y)
{
    double j = std::sqrt(y) * 11.0;
    const double eHue = 0.25 * (std::cos(hueRad + 2.0) + 3.8);
    const double p1 = eHue * (50000.0 / 13.0) * v.nc * v.ncb;
    const double hSin = std::sin(hueRad);
    const double hCos = std::cos(hueRad);

    constexpr int kMaxEvaluations = 5;
    for (int round = 1; round <= kMaxEvaluations; ++round) {
        const double jNorm = j / 100.0;
        const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(jNorm);
        const double t = std::pow(alpha * v.tInner, 1.0 / 0.9);
        const double p2 = v.aw * std::pow(jNorm, 1.0 / v.c / v.z) / v.nbb;
        const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
        const double a = gamma * hCos;
        const double b = gamma * hSin;
        const Vec3 responses = {(460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0,
                                (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0,
                                (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0};
        Vec3 scaled{};
        for (int i = 0; i < 3; ++i) {
            const double mag = std::abs(responses[i]);
            const double base = std::max(0.0, 27.13 * mag / (400.0 - mag));
            scaled[i] = signum(responses[i]) * std::pow(base, 1.0 / 0.42);
        }
        const Vec3 lin = mul(v.linearFromScaled, scaled);
        if (lin[0] < 0 || lin[1] < 0 || lin[2] < 0)
            return std::nullopt;
        const double yj = dot(kYFromLinear, lin);
        if (yj <= 0)
            return std::nullopt;
        if (round == kMaxEvaluations || std::abs(yj - y) < 0.002) {
            if (lin[0] > 100.01 || lin[1] > 100.01 || lin[2] > 100.01)
                return std::nullopt;
            return argbFromLinear(lin);
        }
        // Y grows roughly with J squared.
        j -= (yj - y) * j / (2.0 * yj);
    }
    return std::nullopt;
}

// Whether b is met before c when turning anticlockwise from a.
bool inCyclicOrder(double a, double b, double c)
{
    return sanitizeRadians(b - a) < sanitizeRadians(c - a);
}

// The point on segment from->to whose `axis` coordinate equals `coordinate`.
Vec3 pointOnSegment(const Vec3 &from, const Vec3 &to, int axis, double coordinate)
{
    const double t = (coordinate - from[axis]) / (to[axis] - from[axis]);
    return {from[0] + (to[0] - from[0]) * t, from[1] + (to[1] - from[1]) * t, from[2] + (to[2] - from[2]) * t};
}

// The most chromatic displayable colour with hue hueRad and luminance y: the
// rim of the polygon where the plane of constant luminance cuts the linear RGB
// cube. First find the polygon side whose ends bracket the hue, then narrow it
// down by bisecting between the channels' 8-bit steps.
Vec3 mostChromaticAt(const Viewing &v, double hueRad, double y)
{
    // Polygon vertices: the plane meets the cube's 12 edges. An edge runs along
    // one axis with the other two channels pinned at 0 or 100.
    Vec3 below{}, above{};
    double belowGap = 10.0, aboveGap = 10.0; // more than a full turn
    double belowHue = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        const int u = (axis + 1) % 3;
        const int w = (axis + 2) % 3;
        for (int corner = 0; corner < 4; ++corner) {
            Vec3 p{};
            p[u] = (corner & 1) ? 100.0 : 0.0;
            p[w] = (corner & 2) ? 100.0 : 0.0;
            p[axis] = (y - kYFromLinear[u] * p[u] - kYFromLinear[w] * p[w]) / kYFromLinear[axis];
            if (p[axis] < 0.0 || p[axis] > 100.0)
                continue;
            const double h = hueRadiansOf(v, p);
            const double gapBelow = sanitizeRadians(hueRad - h);
            const double gapAbove = sanitizeRadians(h - hueRad);
            if (gapBelow < belowGap) {
                belowGap = gapBelow;
                below = p;
                belowHue = h;
            }
            if (gapAbove < aboveGap) {
                aboveGap = gapAbove;
                above = p;
            }
        }
    }

    Vec3 left = below, right = above;
    double leftHue = belowHue;
    for (int axis = 0; axis < 3; ++axis) {
        if (left[axis] == right[axis])
            continue;
        // Indices of the 8-bit steps just outside the segment's span on this axis.
        double lPlane, rPlane;
        if (left[axis] < right[axis]) {
            lPlane = std::floor(delinearizedExact(left[axis]) - 0.5);
            rPlane = std::ceil(delinearizedExact(right[axis]) - 0.5);
        } else {
            lPlane = std::ceil(delinearizedExact(left[axis]) - 0.5);
            rPlane = std::floor(delinearizedExact(right[axis]) - 0.5);
        }
        for (int halving = 0; halving < 8 && std::abs(rPlane - lPlane) > 1; ++halving) {
            const double mPlane = std::floor((lPlane + rPlane) / 2.0);
            const Vec3 mid = pointOnSegment(left, right, axis, v.criticalPlanes[int(mPlane)]);
            const double midHue = hueRadiansOf(v, mid);
            if (inCyclicOrder(leftHue, hueRad, midHue)) {
                right = mid;
                rPlane = mPlane;
            } else {
                left = mid;
                leftHue = midHue;
                lPlane = mPlane;
            }
        }
    }
    return {(left[0] + right[0]) / 2.0, (left[1] + right[1]) / 2.0, (left[2] + right[2]) / 2.0};
}

} // namespace

Hct Hct::fromArgb(quint32 argb)
{
    const Viewing &v = viewing();
    const Vec3 lin = linearFromArgb(argb);
    const Vec3 r = adaptedResponses(v, lin);

    const double a = (11.0 * r[0] - 12.0 * r[1] + r[2]) / 11.0;
    const double b = (r[0] + r[1] - 2.0 * r[2]) / 9.0;
    const double u = (20.0 * r[0] + 20.0 * r[1] + 21.0 * r[2]) / 20.0;
    const double p2 = (40.0 * r[0] + 20.0 * r[1] + r[2]) / 20.0;

    const double hueDeg = sanitizeDegrees(std::atan2(b, a) * 180.0 / kPi);
    const double j = 100.0 * std::pow(p2 * v.nbb / v.aw, v.c * v.z);
    const double eHue = 0.25 * (std::cos(hueDeg * kPi / 180.0 + 2.0) + 3.8);
    const double t = (50000.0 / 13.0) * eHue * v.nc * v.ncb * std::hypot(a, b) / (u + 0.305);
    const double chroma = std::pow(t, 0.9) / v.tInner * std::sqrt(j / 100.0);

    Hct h;
    h.m_hue = hueDeg;
    h.m_chroma = chroma;
    h.m_tone = lstarFromY(dot(kYFromLinear, lin));
    h.m_argb = 0xff000000u | (argb & 0x00ffffffu);
    return h;
}

quint32 Hct::solveToArgb(double hue, double chroma, double tone)
{
    if (chroma < 0.0001 || tone < 0.0001 || tone > 99.9999)
        return greyOfTone(tone);
    const Viewing &v = viewing();
    const double hueRad = sanitizeDegrees(hue) * kPi / 180.0;
    const double y = yFromLstar(tone);
    if (const auto exact = solveByLightness(v, hueRad, chroma, y))
        return *exact;
    return argbFromLinear(mostChromaticAt(v, hueRad, y));
}

Hct Hct::from(double hue, double chroma, double tone)
{
    return fromArgb(solveToArgb(hue, chroma, tone));
}

double Hct::toneOf(quint32 argb)
{
    return lstarFromY(dot(kYFromLinear, linearFromArgb(argb)));
}

quint32 Hct::greyOfTone(double tone)
{
    const quint32 c = quint32(delinearized(yFromLstar(tone)));
    return 0xff000000u | (c << 16) | (c << 8) | c;
}

} // namespace corvane::theme

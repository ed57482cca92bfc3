// Colour maths of the theme, checked against schemes produced by the reference
// colour library (@material/material-color-utilities 0.4.0, tonal spot,
// contrast 0) for the ten accent colours offered in settings. The data file
// keeps only the reference's per-seed section; the other generator variants it
// also had are not what the app uses.

#include "app/theme/hct.h"
#include "app/theme/material_scheme.h"
#include "app/theme/tonal_palette.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include <cmath>

using namespace corvane::theme;

namespace {

quint32 parseHex(const QString &hex)
{
    bool ok = false;
    const quint32 rgb = hex.mid(1).toUInt(&ok, 16);
    if (!hex.startsWith(u'#') || hex.size() != 7 || !ok)
        qFatal("bad colour in reference data: %s", qPrintable(hex));
    return 0xff000000u | rgb;
}

QString hex(quint32 argb)
{
    return QStringLiteral("#%1").arg(argb & 0xffffffu, 6, 16, QLatin1Char('0')).toUpper();
}

// Largest per-channel difference of two colours (alpha included).
int channelDistance(quint32 a, quint32 b)
{
    int worst = 0;
    for (int shift : {24, 16, 8, 0})
        worst = std::max(worst, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
    return worst;
}

double hueDistance(double a, double b)
{
    const double d = std::fmod(std::abs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

} // namespace

class TestMaterialScheme : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void referenceScheme_data();
    void referenceScheme();
    void roleLookup();

    void paletteTones_data();
    void paletteTones();

    void hctOfReferenceColours_data();
    void hctOfReferenceColours();

    void roundTrip_data();
    void roundTrip();
    void outOfGamutRequests_data();
    void outOfGamutRequests();
    void extremeTones();

private:
    QJsonArray m_seeds;
};

void TestMaterialScheme::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // Beside this file; the test's source folder is tests/, one up.
    QString path = QFINDTESTDATA("data/m3_seed_schemes.json");
    if (path.isEmpty())
        path = QFINDTESTDATA("theme/data/m3_seed_schemes.json");
    QVERIFY2(!path.isEmpty(), "reference data not found");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &err);
    QVERIFY2(err.error == QJsonParseError::NoError, qPrintable(err.errorString()));
    m_seeds = doc.object().value(u"seeds").toArray();
    QCOMPARE(m_seeds.size(), 10);
}

void TestMaterialScheme::referenceScheme_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QJsonObject>("expected");
    for (const QJsonValue &v : std::as_const(m_seeds)) {
        const QJsonObject s = v.toObject();
        const QString seed = s.value(u"seed").toString();
        for (const bool dark : {false, true}) {
            QTest::addRow("%s %s", qPrintable(seed), dark ? "dark" : "light")
                << parseHex(seed) << dark << s.value(dark ? u"dark" : u"light").toObject();
        }
    }
}

void TestMaterialScheme::referenceScheme()
{
    QFETCH(quint32, seed);
    QFETCH(bool, dark);
    QFETCH(QJsonObject, expected);

    // Exactly the roles the reference lists, no more and no fewer.
    const QStringList names = MaterialScheme::roleNames();
    const QStringList expectedNames = expected.keys();
    QCOMPARE(QSet<QString>(names.cbegin(), names.cend()), QSet<QString>(expectedNames.cbegin(), expectedNames.cend()));
    QCOMPARE(names.size(), expectedNames.size());

    const MaterialScheme scheme = tonalSpot(seed, dark);
    QStringList mismatches;
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        const quint32 want = parseHex(it.value().toString());
        const std::optional<quint32> got = scheme.color(it.key());
        if (!got)
            mismatches << QStringLiteral("%1: missing").arg(it.key());
        else if (channelDistance(*got, want) > 1)
            mismatches << QStringLiteral("%1: got %2, want %3").arg(it.key(), hex(*got), hex(want));
    }
    QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(QStringLiteral("; "))));
}

void TestMaterialScheme::roleLookup()
{
    const MaterialScheme scheme = tonalSpot(0xff3f51b5u, false);
    QCOMPARE(scheme.color(u"surfaceContainerHigh"), std::optional<quint32>(scheme.surfaceContainerHigh));
    QCOMPARE(scheme.color(u"onPrimary"), std::optional<quint32>(scheme.onPrimary));
    QVERIFY(!scheme.color(u"").has_value());
    QVERIFY(!scheme.color(u"OnPrimary").has_value());
    QVERIFY(!scheme.color(u"primaryFixed").has_value());
    // The seed's alpha plays no part and every role comes out opaque.
    const MaterialScheme translucentSeed = tonalSpot(0x003f51b5u, false);
    for (const QString &role : MaterialScheme::roleNames()) {
        QCOMPARE(translucentSeed.color(role), scheme.color(role));
        QCOMPARE(*scheme.color(role) >> 24, 0xffu);
    }
}

void TestMaterialScheme::paletteTones_data()
{
    QTest::addColumn<double>("hue");
    QTest::addColumn<double>("chroma");
    QTest::addColumn<QJsonObject>("tones");
    for (const QJsonValue &v : std::as_const(m_seeds)) {
        const QJsonObject s = v.toObject();
        const QJsonObject palettes = s.value(u"palettes").toObject();
        for (auto it = palettes.constBegin(); it != palettes.constEnd(); ++it) {
            const QJsonObject p = it.value().toObject();
            QTest::addRow("%s %s", qPrintable(s.value(u"seed").toString()), qPrintable(it.key()))
                << p.value(u"hue").toDouble() << p.value(u"chroma").toDouble() << p.value(u"tones").toObject();
        }
    }
}

// Every tone the reference lists (tones no role uses included), solved from
// the palette's hue and chroma: this is where gamut mapping gets exercised.
// Exact, unlike the roles: solving J to full precision instead of stopping
// Newton's method where the reference does, or bisecting the gamut edge a step
// less, moves some tones by one unit, which a +-1 tolerance would let through.
void TestMaterialScheme::paletteTones()
{
    QFETCH(double, hue);
    QFETCH(double, chroma);
    QFETCH(QJsonObject, tones);

    const TonalPalette palette(hue, chroma);
    QStringList mismatches;
    for (auto it = tones.constBegin(); it != tones.constEnd(); ++it) {
        const quint32 want = parseHex(it.value().toString());
        const quint32 got = palette.tone(it.key().toInt());
        if (got != want)
            mismatches << QStringLiteral("T%1: got %2, want %3").arg(it.key(), hex(got), hex(want));
    }
    QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(QStringLiteral("; "))));
    QCOMPARE(tones.size(), 25);
}

void TestMaterialScheme::hctOfReferenceColours_data()
{
    QTest::addColumn<QJsonObject>("seed");
    for (const QJsonValue &v : std::as_const(m_seeds)) {
        const QJsonObject s = v.toObject();
        QTest::newRow(qPrintable(s.value(u"seed").toString())) << s;
    }
}

// Hue, chroma and tone of the seed and of every reference palette colour, to
// 1e-3 (the reference is rounded to four decimals).
void TestMaterialScheme::hctOfReferenceColours()
{
    QFETCH(QJsonObject, seed);

    struct Sample
    {
        QString label;
        quint32 argb;
        double hue, chroma, tone;
    };
    QList<Sample> samples;
    const QJsonObject seedHct = seed.value(u"hct").toObject();
    samples.append({QStringLiteral("seed"), parseHex(seed.value(u"seed").toString()), seedHct.value(u"hue").toDouble(),
                    seedHct.value(u"chroma").toDouble(), seedHct.value(u"tone").toDouble()});
    const QJsonObject palettes = seed.value(u"palettes").toObject();
    for (auto p = palettes.constBegin(); p != palettes.constEnd(); ++p) {
        const QJsonObject tones = p.value().toObject().value(u"tones").toObject();
        const QJsonObject measured = p.value().toObject().value(u"measuredHctOfTones").toObject();
        QCOMPARE(measured.size(), tones.size());
        for (auto m = measured.constBegin(); m != measured.constEnd(); ++m) {
            const QJsonArray hct = m.value().toArray();
            samples.append({p.key() + QStringLiteral(" T") + m.key(), parseHex(tones.value(m.key()).toString()),
                            hct.at(0).toDouble(), hct.at(1).toDouble(), hct.at(2).toDouble()});
        }
    }

    QStringList mismatches;
    for (const Sample &s : std::as_const(samples)) {
        const Hct h = Hct::fromArgb(s.argb);
        if (hueDistance(h.hue(), s.hue) > 1e-3 || std::abs(h.chroma() - s.chroma) > 1e-3
            || std::abs(h.tone() - s.tone) > 1e-3 || std::abs(Hct::toneOf(s.argb) - s.tone) > 1e-3) {
            mismatches << QStringLiteral("%1 %2: got (%3, %4, %5), want (%6, %7, %8)")
                              .arg(s.label, hex(s.argb))
                              .arg(h.hue(), 0, 'f', 4)
                              .arg(h.chroma(), 0, 'f', 4)
                              .arg(h.tone(), 0, 'f', 4)
                              .arg(s.hue, 0, 'f', 4)
                              .arg(s.chroma, 0, 'f', 4)
                              .arg(s.tone, 0, 'f', 4);
        }
    }
    QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(QStringLiteral("; "))));
    QCOMPARE(samples.size(), 1 + 6 * 25);
}

void TestMaterialScheme::roundTrip_data()
{
    QTest::addColumn<quint32>("argb");
    QTest::newRow("indigo") << 0xff3f51b5u;
    QTest::newRow("amber") << 0xffffc107u;
    QTest::newRow("teal") << 0xff009688u;
    QTest::newRow("red corner") << 0xffff0000u;
    QTest::newRow("green corner") << 0xff00ff00u;
    QTest::newRow("blue corner") << 0xff0000ffu;
    QTest::newRow("yellow corner") << 0xffffff00u;
    QTest::newRow("dark navy") << 0xff0b154bu;
    QTest::newRow("near white") << 0xfffefbffu;
    QTest::newRow("mid grey") << 0xff808080u;
    QTest::newRow("near black") << 0xff010101u;
}

// A displayable colour, described by its own hue, chroma and tone, solves back
// to itself.
void TestMaterialScheme::roundTrip()
{
    QFETCH(quint32, argb);
    const Hct h = Hct::fromArgb(argb);
    const Hct back = Hct::from(h.hue(), h.chroma(), h.tone());
    QVERIFY2(channelDistance(back.toArgb(), argb) <= 1,
             qPrintable(QStringLiteral("%1 came back as %2").arg(hex(argb), hex(back.toArgb()))));
    QCOMPARE(Hct::solveToArgb(h.hue(), h.chroma(), h.tone()), back.toArgb());
    QCOMPARE(back.toArgb() >> 24, 0xffu);
}

void TestMaterialScheme::outOfGamutRequests_data()
{
    QTest::addColumn<double>("hue");
    QTest::addColumn<double>("chroma");
    QTest::addColumn<double>("tone");
    QTest::newRow("red, mid tone") << 27.0 << 200.0 << 50.0;
    QTest::newRow("green, light") << 142.0 << 200.0 << 80.0;
    QTest::newRow("blue, dark") << 265.0 << 200.0 << 30.0;
    QTest::newRow("yellow, very light") << 100.0 << 150.0 << 95.0;
    QTest::newRow("magenta, very dark") << 330.0 << 120.0 << 8.0;
    QTest::newRow("cyan, hue past 360") << 560.0 << 150.0 << 70.0;
    QTest::newRow("indigo T90") << 278.7121 << 36.0 << 90.0;
}

// Asking for more chroma than sRGB has at a hue and tone gives the most
// chromatic colour there: on the surface of the RGB cube, with the tone and
// hue still close to the request.
void TestMaterialScheme::outOfGamutRequests()
{
    QFETCH(double, hue);
    QFETCH(double, chroma);
    QFETCH(double, tone);

    const Hct h = Hct::from(hue, chroma, tone);
    const quint32 c = h.toArgb();
    const int r = (c >> 16) & 0xff, g = (c >> 8) & 0xff, b = c & 0xff;
    QVERIFY2(r == 0 || g == 0 || b == 0 || r == 255 || g == 255 || b == 255, qPrintable(hex(c)));
    QVERIFY2(std::abs(h.tone() - tone) < 0.5, qPrintable(QString::number(h.tone())));
    QVERIFY2(hueDistance(h.hue(), std::fmod(hue, 360.0)) < 2.0, qPrintable(QString::number(h.hue())));
    QVERIFY(h.chroma() < chroma);
}

void TestMaterialScheme::extremeTones()
{
    // Tone 0 and 100 are black and white whatever the hue and chroma.
    QCOMPARE(Hct::solveToArgb(27.0, 80.0, 0.0), 0xff000000u);
    QCOMPARE(Hct::solveToArgb(142.0, 80.0, 100.0), 0xffffffffu);
    QCOMPARE(Hct::solveToArgb(142.0, 80.0, 130.0), 0xffffffffu);
    QCOMPARE(Hct::solveToArgb(142.0, 80.0, -5.0), 0xff000000u);
    // No chroma is a grey of that tone.
    QCOMPARE(Hct::solveToArgb(200.0, 0.0, 50.0), 0xff777777u);
    QCOMPARE(Hct::greyOfTone(50.0), 0xff777777u);
    QVERIFY(std::abs(Hct::toneOf(0xff777777u) - 50.0) < 0.3);
    // Greys keep their tone across the whole range.
    for (int t = 1; t < 100; t += 7) {
        const quint32 grey = Hct::greyOfTone(t);
        QVERIFY2(std::abs(Hct::toneOf(grey) - t) < 0.5, qPrintable(QStringLiteral("T%1 -> %2").arg(t).arg(hex(grey))));
    }
}

QTEST_GUILESS_MAIN(TestMaterialScheme)
#include "tst_material_scheme.moc"

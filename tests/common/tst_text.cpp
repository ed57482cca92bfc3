// The app's text helpers: which characters trimming removes (and which it
// keeps), lower-casing, and the stored-text forms.
#include "common/text.h"

#include <QTest>

using namespace corvane;

// The characters under test are written as escapes where they would be invisible or look like a
// plain space in the source.
class TextTest : public QObject {
    Q_OBJECT
private slots:
    void trimming_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("trimmed");
        QTest::newRow("ASCII blanks") << QStringLiteral(" \t\n\v\f\rAnn Lee \r\n") << QStringLiteral("Ann Lee");
        // U+FEFF is not white space to Unicode, so it has to be trimmed as a special case.
        QTest::newRow("byte-order mark (QString::trimmed keeps it)") << QStringLiteral("\uFEFFAnn\uFEFF") << QStringLiteral("Ann");
        QTest::newRow("next line, no-break space") << QStringLiteral("\u0085\u00A0Ann\u00A0") << QStringLiteral("Ann");
        QTest::newRow("Ogham, en quad … hair space") << QStringLiteral("\u1680\u2000\u200AAnn\u2009") << QStringLiteral("Ann");
        QTest::newRow("line and paragraph separators") << QStringLiteral("\u2028Ann\u2029") << QStringLiteral("Ann");
        QTest::newRow("narrow, medium, ideographic spaces") << QStringLiteral("\u202F\u205FAnn\u3000") << QStringLiteral("Ann");
        // Trimming works on the two ends only; blanks between words stay as typed, the no-break
        // space included.
        QTest::newRow("inner blanks stay") << QStringLiteral(" Ann \u00A0 Lee ") << QStringLiteral("Ann \u00A0 Lee");
        // U+200B has space in its name but lacks Unicode's white space property, so it counts as
        // text.
        QTest::newRow("zero-width space is not white space") << QStringLiteral("\u200BAnn\u200B") << QStringLiteral("\u200BAnn\u200B");
        QTest::newRow("Mongolian vowel separator is not either") << QStringLiteral("\u180EAnn") << QStringLiteral("\u180EAnn");
        // When nothing but blanks is given the result is empty.
        QTest::newRow("only blanks") << QStringLiteral(" \uFEFF\u3000 ") << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void trimming()
    {
        QFETCH(QString, text);
        QFETCH(QString, trimmed);
        QCOMPARE(trimText(text), trimmed);
        // The view form must cut at the same places as the copying form.
        QCOMPARE(trimView(text).toString(), trimmed);
    }

    void wordsAndCase()
    {
        QStringList words;
        // Each word is copied out, so the list owns its text.
        for (const QStringView w : wordsOf(QStringLiteral("\uFEFF Mary\u00A0Ann  Smith\u3000")))
            words << w.toString();
        // The no-break space separates words just like a plain one, and the two spaces before
        // Smith do not produce an empty word.
        QCOMPARE(words, (QStringList{"Mary", "Ann", "Smith"}));
        QVERIFY(wordsOf(QStringLiteral(" \u2028 ")).isEmpty());
        QCOMPARE(trimLower(QStringLiteral(" \uFEFFAdmin ")), QStringLiteral("admin"));
        // Full lower-casing: one capital may become two code points.
        QCOMPARE(lowerText(QStringLiteral("\u0130STANBUL")), QStringLiteral("i\u0307stanbul"));
        QCOMPARE(lowerText(QStringLiteral("ÀÉÎ")), QStringLiteral("àéî"));
    }

    void storedText()
    {
        QCOMPARE(textOrNull(QStringLiteral("Ann")), QVariant(QStringLiteral("Ann")));
        // Empty text is stored as null, and an optional that is unset or holds empty text gives
        // the same.
        QVERIFY(textOrNull(QString()).isNull());
        QVERIFY(textOrNull(std::optional<QString>()).isNull());
        QVERIFY(textOrNull(std::optional<QString>(QString())).isNull());
        QCOMPARE(trimmedString(QVariant(QStringLiteral(" grace \uFEFF"))), std::optional<QString>(QStringLiteral("grace")));
        // A number is not turned into the text "7": anything but a string gives no value.
        QCOMPARE(trimmedString(QVariant(qint64(7))), std::optional<QString>());
        QCOMPARE(trimmedString(QVariant()), std::optional<QString>());
    }
};

QTEST_GUILESS_MAIN(TextTest)
#include "tst_text.moc"

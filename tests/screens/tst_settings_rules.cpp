// The pure rules behind the settings screen: Church IDs, sheet links and their
// addresses, display names, and how a membership record's role is read.
#include "platform/config.h"
#include "platform/error.h"
#include "platform/store/value.h"
#include "screens/settings/settings_rules.h"
#include "sheets/sheet_config.h"

#include <QStandardPaths>
#include <QTest>

using namespace corvane;
using namespace corvane::settings;
using corvane::sheets::parseGoogleSheet;
using corvane::sheets::SheetLink;

// Lets these optionals be column types in the test tables. An empty one means a refused link here,
// and a gid that could not be read in the configuration test. The tests in this class only pass
// values in and compare what comes back, without a store or a server.
Q_DECLARE_METATYPE(std::optional<SheetLink>)
Q_DECLARE_METATYPE(std::optional<qint64>)

class SettingsRulesTest : public QObject {
    Q_OBJECT
private slots:
    // Set before any other slot runs, so standard paths never lead to the user's own files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The rows describe one rule: lower-case the text, turn each run of characters other than a-z
    // and 0-9 into a single "_", and drop "_" at both ends.
    void slugify_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("id");
        // The examples the Church ID rule is known by.
        QTest::newRow("name with blanks and !") << "  Grace Community Church!  " << "grace_community_church";
        // The full stop and the blank form one run and give one "_", while the apostrophe gives
        // its own.
        QTest::newRow("apostrophe") << "St. Paul's" << "st_paul_s";
        // The accented letter is not reduced to "e". It becomes a "_" like any other character
        // outside the set, and at the start that is dropped. In "São João" below the same rule
        // leaves "_" in the middle of the words.
        QTest::newRow("accent dropped") << QString::fromUtf8("Église") << "glise";
        // Nothing usable is left, so the result is empty. Callers have to expect an empty ID from
        // text that is not empty.
        QTest::newRow("only punctuation") << "***" << "";
        QTest::newRow("typed id equals name") << "grace_church" << "grace_church";
        QTest::newRow("upper case and blanks") << " GRACE church " << "grace_church";
        // A typed "_" is treated like any other separator, so it collapses and is dropped at the
        // ends too.
        QTest::newRow("underscores collapse") << "__a___b__" << "a_b";
        QTest::newRow("digits kept") << "Church 2 of 3" << "church_2_of_3";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("blanks only, with BOM and ideographic space")
            << QString::fromUtf8("\xEF\xBB\xBF \u3000\t") << "";
        // Emoji outside the BMP are one code point (one "_"), not two.
        QTest::newRow("emoji surrogate pair between letters") << QString::fromUtf8("a\U0001F64Fb") << "a_b";
        QTest::newRow("emoji only") << QString::fromUtf8("\U0001F64F\U0001F525") << "";
        // Half of a surrogate pair can't be written in valid UTF-8, so it is put together from a
        // QChar. It has to act as one separator and not upset the reading of the "y" after it.
        QTest::newRow("lone high surrogate") << QStringLiteral("x") + QChar(0xD83D) + QStringLiteral("y") << "x_y";
        QTest::newRow("lone low surrogate at end") << QStringLiteral("xy") + QChar(0xDE4F) << "xy";
        QTest::newRow("accents in the middle") << QString::fromUtf8("São João") << "s_o_jo_o";
        // Lower-casing full-width letters gives full-width small letters, which are still outside
        // a-z. A compatibility normalisation step would change this result to "abc_church".
        QTest::newRow("full-width letters are not a-z") << QString::fromUtf8("ＡＢＣ church") << "church";
        // Full lower-casing maps the Kelvin sign to an ASCII k.
        QTest::newRow("Kelvin sign lower-cases to k") << QString::fromUtf8("\u212Aing") << "king";
        // Full lower-casing turns this letter into "i" plus a combining dot. The dot is outside
        // the set and becomes the "_" before "stanbul".
        QTest::newRow("dotted capital I") << QString::fromUtf8("\u0130stanbul") << "i_stanbul";
        QTest::newRow("punctuation run") << "a!@#$%^&*()b" << "a_b";
        QTest::newRow("hyphen") << "grace-church" << "grace_church";
        QTest::newRow("NBSP inside") << QString::fromUtf8("grace\u00A0church") << "grace_church";
    }
    void slugify()
    {
        QFETCH(QString, text);
        QFETCH(QString, id);
        // The qualifier is needed: inside the class, the plain name finds the test slot and not
        // the function under test.
        const QString got = settings::slugify(text);
        QCOMPARE(got, id);
        // Every Church ID keeps the shape the store paths rely on.
        for (QChar c : got)
            QVERIFY((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_');
        // Checked for every row besides the exact value, so a new row with a wrongly expected ID
        // still fails if it breaks the shape.
        QVERIFY(!got.startsWith(u'_') && !got.endsWith(u'_') && !got.contains(QStringLiteral("__")));
    }

    // A link needs both a sheet id and a tab number, and the result is empty if either is missing.
    // The tab counts only as "gid=" right after "?" or "&".
    void parseGoogleSheet_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<SheetLink>>("expected");
        const QString base = QStringLiteral("https://docs.google.com/spreadsheets/d/");
        // Builds the expected value for an accepted link; "refused" below is the empty
        // counterpart.
        auto link = [](const char *id, qint64 gid) { return std::optional<SheetLink>(SheetLink{id, gid}); };
        const std::optional<SheetLink> refused;

        QTest::newRow("edit link with ?gid and #gid") << base + "1AbC-d_9/edit?gid=123#gid=123" << link("1AbC-d_9", 123);
        // "#gid=" alone is no tab, because "#" is neither "?" nor "&".
        QTest::newRow("tab only after #") << base + "1AbC/edit#gid=0" << refused;
        QTest::newRow("gid after &") << base + "1AbC/edit?usp=sharing&gid=55" << link("1AbC", 55);
        QTest::newRow("leading zeros") << base + "1AbC/edit?gid=007" << link("1AbC", 7);
        // Without an address, the text may start with the sheet id itself. "-" and "_" belong to
        // the id, and it ends at "?" or "&".
        QTest::newRow("bare id and tab") << "my-sheet?gid=5" << link("my-sheet", 5);
        QTest::newRow("bare id, other parameters first") << "my_sheet&x=1&gid=5" << link("my_sheet", 5);
        QTest::newRow("tab alone") << "?gid=5" << refused;
        // The text has no /spreadsheets/d/ part and can't be a bare id either, so a valid gid does
        // not help.
        QTest::newRow("another site") << "https://example.org/x?gid=5" << refused;
        // In published links "e" is followed by another kind of id, which is not a sheet id, so
        // they are refused. The two rows below keep a sheet whose id really is "e" working, so
        // "e/" alone must not be the test.
        QTest::newRow("published link") << base + "e/2PACX-1vQ/pubhtml?gid=0" << refused;
        QTest::newRow("an id that is just e") << base + "e?gid=0" << link("e", 0);
        QTest::newRow("the edit link of the id e") << base + "e/edit?gid=0" << link("e", 0);
        QTest::newRow("published as csv") << base + "e/2PACX-1vQ/pub?output=csv&gid=0" << refused;
        // The largest value a qint64 holds is still accepted. One more, in the next row, is
        // refused and neither wraps to a negative number nor is cut to the maximum.
        QTest::newRow("largest gid") << base + "x/edit?gid=9223372036854775807" << link("x", 9223372036854775807LL);
        QTest::newRow("gid past 2^63-1") << base + "x/edit?gid=9223372036854775808" << refused;
        QTest::newRow("gid far too long") << base + "x/edit?gid=123456789012345678901234567890" << refused;
        QTest::newRow("several gids: the first counts") << base + "x/edit?gid=1&gid=2" << link("x", 1);
        // The first gid decides even when it can't be used; there is no fallback to the second.
        QTest::newRow("first gid too large, second ignored")
            << base + "x/edit?gid=99999999999999999999&gid=2" << refused;
        // "#gid=3" is passed over, but "&gid=4" counts although it stands after the "#".
        QTest::newRow("#gid then &gid") << base + "x/edit#gid=3&gid=4" << link("x", 4);
        QTest::newRow("blanks around") << "  \t" + base + "abc/edit?gid=9 \n" << link("abc", 9);
        QTest::newRow("empty") << "" << refused;
        QTest::newRow("blank") << QString::fromUtf8(" \u00A0\u3000 ") << refused;
        QTest::newRow("no gid") << base + "abc/edit" << refused;
        QTest::newRow("gid= without digits") << base + "abc/edit?gid=" << refused;
        QTest::newRow("negative gid is not digits") << base + "abc/edit?gid=-1" << refused;
        QTest::newRow("gid without ? or &") << base + "abc/editgid=5" << refused;
        QTest::newRow("mygid= does not count") << base + "abc/edit?mygid=5" << refused;
        // The id is the longest run of allowed characters, so "ab.cd" gives "ab" and the rest is
        // ignored instead of causing a refusal.
        QTest::newRow("id stops at a disallowed character") << base + "ab.cd/edit?gid=1" << link("ab", 1);
        // These are Arabic-Indic digits, which Unicode-aware digit checks accept. Only 0 to 9 make
        // a gid.
        QTest::newRow("non-ASCII digits are not a gid")
            << base + QString::fromUtf8("abc/edit?gid=\u0661\u0662") << refused;
        QTest::newRow("first /spreadsheets/d/ wins") << base + "one/x/spreadsheets/d/two?gid=1" << link("one", 1);
        QTest::newRow("/spreadsheets/d/ without id character")
            << "https://h/spreadsheets/d/?gid=1" << refused;
    }
    void parseGoogleSheet()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<SheetLink>, expected);
        // Qualified because the test slot of the same name hides the function within the class.
        const std::optional<SheetLink> got = sheets::parseGoogleSheet(text);
        // Has to come first. Once both sides agree on having a value, the check on got below also
        // covers the access to expected.
        QCOMPARE(got.has_value(), expected.has_value());
        if (got) {
            QCOMPARE(got->sheetId, expected->sheetId);
            QCOMPARE(got->gid, expected->gid);
        }
    }

    // Each field is read on its own, and usable() then needs a sheet id that is not empty as well
    // as a gid.
    void readersTakeStoredConfiguration_data()
    {
        QTest::addColumn<QVariantMap>("data");
        QTest::addColumn<QString>("sheetId");
        QTest::addColumn<std::optional<qint64>>("gid");
        QTest::addColumn<bool>("usable");
        QTest::newRow("integer gid")
            << QVariantMap{{"sheetId", " abc "}, {"gid", qint64(12)}} << "abc" << std::optional<qint64>(12) << true;
        QTest::newRow("gid as text") << QVariantMap{{"sheetId", "abc"}, {"gid", " 34 "}} << "abc"
                                     << std::optional<qint64>(34) << true;
        // The whole text must be a number; the leading 3 is not taken from "3a".
        QTest::newRow("gid text not a number")
            << QVariantMap{{"sheetId", "abc"}, {"gid", "3a"}} << "abc" << std::optional<qint64>() << false;
        // A double is refused even when it is whole. Only an integer or text gives a gid.
        QTest::newRow("gid as double") << QVariantMap{{"sheetId", "abc"}, {"gid", 3.0}} << "abc"
                                       << std::optional<qint64>() << false;
        QTest::newRow("gid text too large") << QVariantMap{{"sheetId", "abc"}, {"gid", "99999999999999999999"}}
                                            << "abc" << std::optional<qint64>() << false;
        // Tab 0 is a valid gid, so it is the blank sheet id that makes this configuration
        // unusable. The gid is still read.
        QTest::newRow("blank sheetId") << QVariantMap{{"sheetId", "  "}, {"gid", qint64(0)}} << ""
                                       << std::optional<qint64>(0) << false;
        // A sheet id of another kind reads as empty and does not fail the read, unlike a role of
        // another kind further below.
        QTest::newRow("sheetId not text") << QVariantMap{{"sheetId", qint64(5)}, {"gid", qint64(0)}} << ""
                                          << std::optional<qint64>(0) << false;
        QTest::newRow("nothing") << QVariantMap{} << "" << std::optional<qint64>() << false;
    }
    void readersTakeStoredConfiguration()
    {
        QFETCH(QVariantMap, data);
        QFETCH(QString, sheetId);
        QFETCH(std::optional<qint64>, gid);
        QFETCH(bool, usable);
        const sheets::SheetConfig c = sheets::SheetConfig::fromDoc(data);
        QCOMPARE(c.sheetId, sheetId);
        QCOMPARE(c.gid, gid);
        QCOMPARE(c.usable(), usable);
    }

    void addressesComeFromTheDeployment()
    {
        // The first addresses come from an untouched configuration, so they pin its default base.
        // The base is changed only after them.
        DeploymentConfig config;
        QCOMPARE(sheets::csvExportUrl(config, "abc", 7),
                 QStringLiteral("https://docs.google.com/spreadsheets/d/abc/export?format=csv&gid=7"));
        QCOMPARE(sheets::editUrl(config, "abc", 7), QStringLiteral("https://docs.google.com/spreadsheets/d/abc/edit?gid=7"));
        QCOMPARE(sheets::exampleLink(config),
                 QStringLiteral("https://docs.google.com/spreadsheets/d/<id>/edit?gid=<tab>"));

        // The base ends in "/" here, and the addresses below must still have a single slash before
        // "spreadsheets".
        config.sheetsBaseUrl = QStringLiteral("http://127.0.0.1:8123/");
        config.peopleTemplateSheetId = QStringLiteral("PEOPLE_T");
        config.sermonTemplateSheetId = QStringLiteral("SERMON_T");
        // The largest gid the link reader accepts has to come out with all its digits.
        QCOMPARE(sheets::csvExportUrl(config, "abc", 9223372036854775807LL),
                 QStringLiteral("http://127.0.0.1:8123/spreadsheets/d/abc/export?format=csv&gid=9223372036854775807"));
        QCOMPARE(sheets::peopleTemplateCopyUrl(config), QStringLiteral("http://127.0.0.1:8123/spreadsheets/d/PEOPLE_T/copy"));
        QCOMPARE(sheets::sermonTemplateCopyUrl(config), QStringLiteral("http://127.0.0.1:8123/spreadsheets/d/SERMON_T/copy"));
        // A stored gid is written out as stored.
        QCOMPARE(sheets::editUrl(config, "abc", QStringLiteral("007")),
                 QStringLiteral("http://127.0.0.1:8123/spreadsheets/d/abc/edit?gid=007"));
        // A stored sheet id is outside input: it is percent-encoded, so it
        // can reach no other path, query or host.
        QCOMPARE(sheets::csvExportUrl(config, "../x?gid=1#@evil.example/ é", 3),
                 QStringLiteral("http://127.0.0.1:8123/spreadsheets/d/..%2Fx%3Fgid%3D1%23%40evil.example%2F%20%C3%A9"
                                "/export?format=csv&gid=3"));
        // The slash is encoded as %2F, so the id stays one path segment.
        QCOMPARE(sheets::editUrl(config, "a/b", 3), QStringLiteral("http://127.0.0.1:8123/spreadsheets/d/a%2Fb/edit?gid=3"));
    }

    // The first word becomes the first name and the remaining words the last name. hasLast is a
    // column of its own because an empty last name in the table means that none was given.
    void displayNameSplits_data()
    {
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<bool>("hasLast");
        QTest::newRow("three words") << "Mary Ann Smith" << "Mary" << "Ann Smith" << true;
        QTest::newRow("one word") << "Mary" << "Mary" << "" << false;
        // White space of any kind separates words, U+3000 included, and the words of the last name
        // are joined again with single blanks: "Ann Smith".
        QTest::newRow("runs of white space") << "  Mary \t Ann\u3000Smith  " << "Mary" << "Ann Smith" << true;
        QTest::newRow("empty") << "" << "" << "" << false;
    }
    void displayNameSplits()
    {
        QFETCH(QString, displayName);
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(bool, hasLast);
        const NameParts parts = splitDisplayName(displayName);
        QCOMPARE(parts.firstName.value_or(QString()), first);
        // An empty display name must leave the first name unset and not set to empty text.
        QCOMPARE(parts.firstName.has_value(), !first.isEmpty());
        QCOMPARE(parts.lastName.has_value(), hasLast);
        QCOMPARE(parts.lastName.value_or(QString()), last);
        // The opposite direction: both parts are trimmed, and a blank goes between them only if
        // neither is empty. These checks do not depend on the row and repeat with each one.
        QCOMPARE(fullName(" Ada ", ""), QStringLiteral("Ada"));
        QCOMPARE(fullName("", " Lovelace"), QStringLiteral("Lovelace"));
        QCOMPARE(fullName("Ada", "Lovelace"), QStringLiteral("Ada Lovelace"));
    }

    // The role text and the two flags are separate sources, and either can make someone an admin
    // or a pastor. An admin always counts as a pastor too, but not the other way round.
    void roleReading_data()
    {
        QTest::addColumn<QVariantMap>("data");
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("isAdmin");
        QTest::addColumn<bool>("isPastor");
        QTest::newRow("no record") << QVariantMap{} << "" << false << false;
        // The role is trimmed and lower-cased before it is compared, and the cleaned text is what
        // is returned.
        QTest::newRow("Admin with capital and trailing blank")
            << QVariantMap{{"role", "Admin "}} << "admin" << true << true;
        QTest::newRow("pastor text only") << QVariantMap{{"role", "pastor"}} << "pastor" << false << true;
        // The flag alone is enough for both results, while the role itself stays empty.
        QTest::newRow("flags without role") << QVariantMap{{"isAdmin", true}} << "" << true << true;
        QTest::newRow("isPastor flag") << QVariantMap{{"role", "member"}, {"isPastor", true}} << "member" << false
                                       << true;
        // Only a stored boolean true counts. The text "true" and the number 1 are ignored without
        // an error.
        QTest::newRow("flag as text is not true")
            << QVariantMap{{"isAdmin", "true"}, {"isPastor", qint64(1)}} << "" << false << false;
        // A role stored as null is treated like a missing one and does not raise the error for a
        // wrong kind.
        QTest::newRow("null role") << QVariantMap{{"role", QVariant()}} << "" << false << false;
    }
    void roleReading()
    {
        QFETCH(QVariantMap, data);
        QFETCH(QString, role);
        QFETCH(bool, isAdmin);
        QFETCH(bool, isPastor);
        const MemberRole r = readMemberRole(data);
        QCOMPARE(r.role.value_or(QString()), role);
        QCOMPARE(r.isAdmin, isAdmin);
        QCOMPARE(r.isPastor, isPastor);
    }

    // A role that is present but not text throws an Error and is not read as "no role". A flag of
    // the wrong kind, in the table above, just counts as false. The list in the last check is
    // refused although it contains "admin".
    void roleOfAnotherKindFailsTheRead()
    {
        QVERIFY_THROWS_EXCEPTION(Error, readMemberRole({{"role", qint64(1)}}));
        QVERIFY_THROWS_EXCEPTION(Error, readMemberRole({{"role", true}}));
        QVERIFY_THROWS_EXCEPTION(Error, readMemberRole({{"role", QVariantList{"admin"}}}));
    }
};

// Runs on QCoreApplication, which is enough since no test here creates a window or other GUI
// object.
QTEST_GUILESS_MAIN(SettingsRulesTest)
#include "tst_settings_rules.moc"

// The user profile record's one writer, on the real embedded store: every
// flow's write merges over what the others wrote.
#include "records/store_paths.h"
#include "records/user_records.h"
#include "support/platform_fixture.h"
#include "support/test_support.h"

#include <QStandardPaths>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

class UserRecordsTest : public QObject {
    Q_OBJECT
private slots:
    // Must run before a test opens a store, so that Qt's standard paths lead to its test
    // locations.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void fromUser_data()
    {
        QTest::addColumn<QVariant>("email");
        QTest::addColumn<QVariant>("displayName");
        QTest::addColumn<QVariant>("wantEmail");
        QTest::addColumn<QString>("wantDisplayName");
        QTest::addColumn<QVariant>("wantName");
        const QVariant none;
        // The address is trimmed as well, and the display name also becomes the record's name.
        QTest::newRow("both") << QVariant(" ann@example.org ") << QVariant("Ann Lee") << QVariant("ann@example.org")
                              << "Ann Lee" << QVariant("Ann Lee");
        QTest::newRow("e-mail only") << QVariant("ann@example.org") << none << QVariant("ann@example.org") << ""
                                     << QVariant("ann@example.org");
        // A blank display name counts as none: it becomes empty and the name falls back to the
        // address. MemberRoles::joiningAs leaves the name unset in this case.
        QTest::newRow("blank name") << QVariant("ann@example.org") << QVariant(QString::fromUtf8("\uFEFF \u3000"))
                                    << QVariant("ann@example.org") << "" << QVariant("ann@example.org");
        // With nothing to fall back on, the name is null; the uid is not used here, though the
        // membership record does show it.
        QTest::newRow("neither") << none << QVariant("  ") << none << "" << none;
    }
    void fromUser()
    {
        QFETCH(QVariant, email);
        QFETCH(QVariant, displayName);
        QFETCH(QVariant, wantEmail);
        QFETCH(QString, wantDisplayName);
        QFETCH(QVariant, wantName);
        // Invalid QVariants become nullopt, so that an absent value and a blank one are tested as
        // separate cases.
        User user{QStringLiteral("u1"), email.isValid() ? std::optional<QString>(email.toString()) : std::nullopt,
                  displayName.isValid() ? std::optional<QString>(displayName.toString()) : std::nullopt};
        const records::UserProfile p = records::UserProfile::fromUser(user);
        QCOMPARE(p.uid, QStringLiteral("u1"));
        QCOMPARE(p.email, wantEmail);
        QCOMPARE(p.displayName, wantDisplayName);
        QCOMPARE(p.name, wantName);
        // Both stay unset, because a user has a single display name and no separate parts. Unset
        // means the write leaves the stored names alone, while an empty string clears them.
        QVERIFY(!p.firstName && !p.lastName);
    }

    // Sign-up writes the names; the gate's bootstrap (no names) keeps them;
    // joining sets the church; the profile editor renames; leaving clears the
    // church and nothing else.
    void flowsMergeIntoOneRecord()
    {
        PlatformFixture f;
        DocumentStore *store = f.services().store;
        const DocumentRef path = StorePaths::user(QStringLiteral("u1"));

        // Filled in by hand, not with fromUser, because sign-up knows the first and last name.
        records::UserProfile signUp;
        signUp.uid = QStringLiteral("u1");
        signUp.email = QStringLiteral("ruth@example.com");
        signUp.displayName = QStringLiteral("Ruth Moab");
        signUp.name = QStringLiteral("Ruth Moab");
        signUp.firstName = QStringLiteral("Ruth");
        // Set but empty, unlike the unset optional that fromUser gives: this one is to be written.
        signUp.lastName = QString();
        await(records::writeUserProfile(store, signUp));
        auto doc = await(store->get(path));
        QCOMPARE(doc.data.value("firstName").toString(), QStringLiteral("Ruth"));
        // The key must exist and hold null. Checking the value alone would not do, since a missing
        // key also reads as null.
        QVERIFY(doc.data.contains("lastName") && value::isNull(doc.data.value("lastName")));
        QVERIFY(value::isTimestamp(doc.data.value("updatedAt")));

        // This profile has no first or last name, so it must not erase the "Ruth" written by
        // sign-up.
        await(records::writeUserProfile(
            store, records::UserProfile::fromUser(User{QStringLiteral("u1"), QStringLiteral("ruth@example.com"),
                                                       QStringLiteral("Ruth Moab")})));
        await(records::setUserChurch(store, QStringLiteral("u1"), QStringLiteral("grace")));
        doc = await(store->get(path));
        // Still there after a profile write without it and a write of the church.
        QCOMPARE(doc.data.value("firstName").toString(), QStringLiteral("Ruth"));
        QCOMPARE(doc.data.value("churchId").toString(), QStringLiteral("grace"));

        // The copy keeps uid, e-mail and the empty last name; the lines below change only what the
        // user edited.
        records::UserProfile edit = signUp;
        edit.displayName = QString();
        edit.name = QStringLiteral("ruth@example.com");
        // An empty first name is an explicit wish to clear it, so null replaces "Ruth".
        edit.firstName = QString();
        await(records::writeUserProfile(store, edit));
        // Comes after the edit, so the checks below see both results in one record.
        await(records::clearUserChurch(store, QStringLiteral("u1")));
        doc = await(store->get(path));
        // Leaving removes the key itself, whereas the cleared names below stay as keys with null
        // values.
        QVERIFY(!doc.data.contains("churchId"));
        QVERIFY(value::isNull(doc.data.value("displayName")));
        QVERIFY(value::isNull(doc.data.value("firstName")));
        QCOMPARE(doc.data.value("name").toString(), QStringLiteral("ruth@example.com"));
        QCOMPARE(doc.data.value("email").toString(), QStringLiteral("ruth@example.com"));
        // The full list of keys, in sorted order, shows that churchId is gone and that no flow
        // left an extra field behind.
        QCOMPARE(QStringList(doc.data.keys()),
                 QStringList({"displayName", "email", "firstName", "lastName", "name", "updatedAt"}));
    }
};

QTEST_MAIN(UserRecordsTest)
#include "tst_user_records.moc"

// The membership record's one writer, on the real embedded store: joining,
// the gate's bootstrap, an admin's role change and the profile editor merge
// into one record; leaving removes it.
#include "records/store_paths.h"
#include "records/member_records.h"
#include "support/platform_fixture.h"
#include "support/test_support.h"

#include <QStandardPaths>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

class MemberRecordsTest : public QObject {
    Q_OBJECT
private slots:
    // Points Qt's standard paths at its test locations before the first test opens a store, away
    // from the user's own folders.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void joiningAs_data()
    {
        QTest::addColumn<QVariant>("email");
        QTest::addColumn<QVariant>("displayName");
        QTest::addColumn<QVariant>("wantName"); // none: not written
        const QVariant none;
        // The blanks around the name are trimmed before it is used.
        QTest::newRow("display name") << QVariant("ann@example.org") << QVariant(" Ann Lee ") << QVariant("Ann Lee");
        // With no display name at all, the e-mail address serves as the name.
        QTest::newRow("e-mail only") << QVariant("ann@example.org") << none << QVariant("ann@example.org");
        // A name that is present but blank leaves the name unset and does not fall back to the
        // e-mail address. UserProfile::fromUser treats this case differently.
        QTest::newRow("blank name") << QVariant("ann@example.org") << QVariant(QString::fromUtf8("\uFEFF ")) << none;
        QTest::newRow("neither") << none << none << none;
    }
    void joiningAs()
    {
        QFETCH(QVariant, email);
        QFETCH(QVariant, displayName);
        QFETCH(QVariant, wantName);
        // An invalid QVariant in the row stands for an absent value, which User holds as nullopt.
        const User user{QStringLiteral("u1"), email.isValid() ? std::optional<QString>(email.toString()) : std::nullopt,
                        displayName.isValid() ? std::optional<QString>(displayName.toString()) : std::nullopt};
        const records::MemberRoles r = records::MemberRoles::joiningAs(user, true, false);
        QVERIFY(r.isAdmin && !r.isPastor && r.joining);
        QCOMPARE(r.name.has_value(), wantName.isValid());
        if (r.name)
            QCOMPARE(*r.name, wantName.toString());
        // The optional is set even for a user without an address; it then holds a null QVariant,
        // which is not the same as leaving the field out.
        QVERIFY(r.email.has_value());
        QCOMPARE(*r.email, email);
    }

    // The writes are made in sequence on one record, and each check relies on what the earlier
    // writes left behind.
    void flowsMergeIntoOneRecord()
    {
        PlatformFixture f;
        DocumentStore *store = f.services().store;
        const QString church = QStringLiteral("grace");
        const DocumentRef path = StorePaths::member(church, QStringLiteral("u1"));
        const User ann{QStringLiteral("u1"), QStringLiteral("ann@example.org"), std::nullopt};

        // Neither admin nor pastor, so the stored role is "member"; joining also stamps joinedAt.
        await(records::writeMemberRoles(store, church, ann.uid, records::MemberRoles::joiningAs(ann, false, false)));
        auto doc = await(store->get(path));
        QCOMPARE(doc.data.value("role").toString(), QStringLiteral("member"));
        QCOMPARE(doc.data.value("name").toString(), QStringLiteral("ann@example.org"));
        QVERIFY(value::isTimestamp(doc.data.value("joinedAt")));
        // Kept for comparison after the later writes, which must not stamp it anew.
        const QVariant joinedAt = doc.data.value("joinedAt");

        // The gate's bootstrap of a user with no name at all: the uid shows.
        records::UserProfile bare = records::UserProfile::fromUser(User{ann.uid, std::nullopt, std::nullopt});
        await(records::writeMemberProfile(store, church, bare));
        doc = await(store->get(path));
        // The profile write replaces the name: the address stored on joining gives way to the uid,
        // the last fallback.
        QCOMPARE(doc.data.value("name").toString(), QStringLiteral("u1"));
        // A profile write carries no role, so the merge leaves the stored one alone.
        QCOMPARE(doc.data.value("role").toString(), QStringLiteral("member"));

        // An admin's change keeps when they joined; the profile editor's
        // names keep the roles.
        await(records::writeMemberRoles(store, church, ann.uid, {true, true, QStringLiteral("Ann"), std::nullopt, false}));
        records::UserProfile edited = records::UserProfile::fromUser(User{ann.uid, ann.email, QStringLiteral("Ann Lee")});
        edited.firstName = QStringLiteral("Ann");
        edited.lastName = QStringLiteral("Lee");
        await(records::writeMemberProfile(store, church, edited));
        doc = await(store->get(path));
        // The admin's write had joining set to false, so the time from the first write is still
        // there.
        QCOMPARE(doc.data.value("joinedAt"), joinedAt);
        // The roles come from the admin's write and outlive the profile write made after it.
        QVERIFY(doc.data.value("isAdmin").toBool() && doc.data.value("isPastor").toBool());
        // The admin had written "Ann"; the later profile write wins, because both flows write this
        // field.
        QCOMPARE(doc.data.value("name").toString(), QStringLiteral("Ann Lee"));
        QCOMPARE(doc.data.value("lastName").toString(), QStringLiteral("Lee"));

        await(records::removeMember(store, church, ann.uid));
        // The whole record must be gone, not just emptied of its fields.
        QVERIFY(!await(store->get(path)).exists);
    }
};

QTEST_MAIN(MemberRecordsTest)
#include "tst_member_records.moc"

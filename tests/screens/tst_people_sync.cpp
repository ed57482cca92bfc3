// The people sheet import, run by the People screen's controller against a
// real sheet server on 127.0.0.1 and the embedded store.
#include "tst_people_fixture.h"

#include "screens/people/people_screen.h"

#include <QSignalSpy>
#include <QStandardPaths>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

// Thirteen columns, ended by a line break so that rows can be appended directly. Postal Code and
// Member Status are written with a blank, unlike the template's names, and must be recognised all
// the same.
const QByteArray Header = "PersonID,HouseholdID,HouseholdName,FirstName,LastName,Child,Email,Phone,Address,City,"
                          "Postal Code,Member Status,Notes\n";

// A screen started on the fixture's app, its first load done.
std::unique_ptr<PeopleScreenState> openScreen(PeopleFixture &f)
{
    auto state = std::make_unique<PeopleScreenState>();
    state->start(f.app);
    // Short, so that the stalled server does not hold up the run. The expected timeout message in
    // failuresLeaveStore_data spells out this very length, so the two must change together.
    state->setFetchTimeout(1500ms);
    // The role counts as read once isAdmin is true, which cannot be so before the load. It also
    // means that this helper serves admins alone; a test that takes the role away does so after
    // the screen is open.
    if (!spinUntil([&] { return !state->loadingConfig() && !state->loadingRole() && state->isAdmin(); }, 3000))
        QTest::qFail("the screen did not load its settings and role", __FILE__, __LINE__);
    return state;
}

// How long an import may take before a test gives up on it. Generous on
// purpose: a slow or sanitized build must not give up while the import still
// runs, or the fixture would go away under it.
constexpr int SyncLimitMs = 120000;

// Confirms and runs one import to its end.
void runSync(PeopleScreenState &state)
{
    // A failed QVERIFY in here returns from this helper and not from the test that called it, so
    // callers go on to check the error text and the store themselves.
    state.requestSync();
    QVERIFY(state.confirmOpen());
    // Made after the question has opened, so that the opening does not count as the signal
    // expected from the answer.
    QSignalSpy dialogs(&state, &PeopleScreenState::dialogsChanged);
    state.answerSyncConfirm(true);
    // The progress dialog opened (checks that fail at once close it again).
    QVERIFY(!dialogs.isEmpty());
    QVERIFY(spinUntil([&] { return !state.syncing(); }, SyncLimitMs));
}

QStringList notices(const QSignalSpy &spy)
{
    QStringList out;
    for (const auto &args : spy)
        out << args.at(0).toString();
    return out;
}

// Three people share a household: rows(6) puts P0 to P2 in H0 and P3 to P5 in H1. With from the
// numbering starts later but ids and households stay the same, so rows(998, 2) is the sheet of a
// thousand without its first two people.
QByteArray rows(int count, int from = 0, const QByteArray &household = "H")
{
    QByteArray out;
    for (int i = from; i < from + count; ++i)
        out += QByteArray("P") + QByteArray::number(i) + "," + household + QByteArray::number(i / 3)
               + ",,First" + QByteArray::number(i) + ",Last,no,,555-" + QByteArray::number(i) + ",,,,,\n";
    return out;
}

} // namespace

class TestPeopleSync : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Headers in other spellings, ids, derived households, extra fields and
    // the stamp on the configuration.
    void importsRecords()
    {
        PeopleFixture f;
        // Blanks and a capital in the role must not stop the import, which checks the role as the
        // screen does.
        f.setRole(" Admin ");
        f.configureSheet();
        QByteArray csv;
        // The header starts with a byte-order mark and a blank, and mixes case, blanks and
        // underscores; each name must still find its column.
        csv += "\xEF\xBB\xBF person id ,Household Id,household_name,FIRST_NAME,last name,is_child,Email,Phone,"
               "Postal Code,Notes\r\n";
        // A doubled quote inside a quoted cell stands for one, so the note reads Likes "tea".
        csv += "P-0042,H-1,The Lees,Ann,Lee,Yes,ann@x.org,\"(555) 010-2000\",12345,\"Likes \"\"tea\"\"\"\r\n";
        // Without a PersonID the record's id is made from the household and the name: H-7, Ann and
        // Lee give h-7_ann_lee.
        csv += ",H-7,,Ann,Lee,,,,,\r\n";
        // With neither id the household is derived from the e-mail address, lower-cased and with
        // its dots and at sign as underscores, behind an S_.
        csv += ",,,Bo,Chen,,Bo.Chen@Example.org,,,\r\n";
        // With no e-mail either, the name alone makes the household, S_cy_park. The 1 in the child
        // column means yes.
        csv += ",,,Cy,Park,1,,,,\r\n";
        csv += "P9,H-9,,,,,,,,\r\n"; // no name: skipped, not counted
        csv += "P-0042,H-1,The Lees,Ann,Lee-Kim,no,,,,\r\n"; // same id: the later row wins
        // Of the six data rows, P9 falls out for want of a name and the second P-0042 takes the
        // place of the first: 6 - 1 - 1 = 4 records.
        f.serveSheet(csv);

        QSignalSpy noticeSpy(f.app, &CorvaneApp::noticeRequested);
        auto state = openScreen(f);
        QVERIFY(state->isAdmin());
        runSync(*state);
        QCOMPARE(state->errorText(), QString());
        // Six named rows, two of them the same person: four records.
        QCOMPARE(notices(noticeSpy), QStringList{"Synced 4 people to the team database."});
        QVERIFY(!state->progressOpen());

        const auto docs = f.peopleDocs();
        // Document ids are lower case, while hyphens in given ids are kept. The derived ones join
        // household and name, which is why Cy's reads s_cy_park_cy_park.
        QCOMPARE(docs.keys(), (QStringList{"h-7_ann_lee", "p-0042", "s_bo_chen_example_org_bo_chen", "s_cy_park_cy_park"}));
        const QVariantMap ann = docs.value("p-0042");
        // The later row replaces the earlier one as a whole: the name and the child mark are its
        // own, and no e-mail is carried over from the first.
        QCOMPARE(ann.value("name").toString(), QString("Ann Lee-Kim"));
        QCOMPARE(ann.value("isChild").toBool(), false);
        QCOMPARE(ann.value("householdName").toString(), QString("The Lees"));
        QCOMPARE(ann.value("fields").toMap(), QVariantMap()); // the later row has no extra cells
        QCOMPARE(ann.value("source").toString(), QString("google_sheet"));
        // The run id is the app clock's time in milliseconds, as text. The comparison relies on
        // the test clock not having moved since the import.
        QCOMPARE(ann.value("syncRunId").toString(), QString::number(f.clock->nowMicros() / 1000));
        QVERIFY(value::isTimestamp(ann.value("syncedAt")));
        // The derived document id is not written back as a PersonID; the sheet gave none, so the
        // field stays empty.
        QCOMPARE(docs.value("h-7_ann_lee").value("personId").toString(), QString());
        // The household id keeps its capital S; lower case applies to the document id.
        QCOMPARE(docs.value("s_bo_chen_example_org_bo_chen").value("householdId").toString(),
                 QString("S_bo_chen_example_org"));
        // The address is simplified for the ids alone. The stored field has it as the sheet
        // spelled it.
        QCOMPARE(docs.value("s_bo_chen_example_org_bo_chen").value("fields").toMap(),
                 (QVariantMap{{"Email", "Bo.Chen@Example.org"}}));
        QCOMPARE(docs.value("s_cy_park_cy_park").value("householdId").toString(), QString("S_cy_park"));
        QCOMPARE(docs.value("s_cy_park_cy_park").value("isChild").toBool(), true);

        const auto config = await(f.store()->get(StorePaths::peopleConfig("grace"))).data;
        QCOMPARE(config.value("lastSyncedBy").toString(), QString("admin@grace.org"));
        QCOMPARE(config.value("sheetId").toString(), QString("sheet-1")); // merged, not replaced
        // The line shows the new stamp without a call to refresh, so the import itself must update
        // the screen.
        QCOMPARE(state->statusLine(), QString("Team database • Last synced 2024-03-05 09:07 by admin@grace.org"));
        QCOMPARE(f.server.requests().size(), 1);
        QCOMPARE(f.server.requests().first().target, QByteArray(PeopleFixture::SheetPath));

        // The live listen regroups the new records.
        QVERIFY(spinUntil([&] { return state->households()->count() == 4; }));
        QCOMPARE(state->bodyState(), PeopleScreenState::BodyState::List);
    }

    // Quoted fields survive whatever the sheet's text encoding.
    void charsets_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        const QByteArray head = "PersonID,HouseholdID,FirstName,LastName,Child,Notes\n";
        // C3 AB and C3 BC are ë and ü in UTF-8. A hex escape runs on as long as hex digits follow,
        // so a name put in here must not continue with a letter from a to f straight after an
        // escape.
        QTest::newRow("utf-8 with byte-order mark")
            << QByteArray("\xEF\xBB\xBF") + head + "P1,H,Zo\xC3\xAB,M\xC3\xBCller,no,\"a\nb\"\n" << QByteArray("text/csv; charset=utf-8");
        // The same two letters as single bytes, EB and FC, which would not be valid UTF-8.
        QTest::newRow("declared windows-1252")
            << head + "P1,H,Zo\xEB,M\xFCller,no,\"a\nb\"\n" << QByteArray("text/csv; charset=windows-1252");
        QTest::newRow("undeclared with byte-order mark is utf-8")
            << QByteArray("\xEF\xBB\xBF") + head + "P1,H,Zo\xC3\xAB,M\xC3\xBCller,no,\"a\nb\"\n" << QByteArray("text/csv");
        QTest::newRow("no content type, byte-order mark")
            << QByteArray("\xEF\xBB\xBF") + head + "P1,H,Zo\xC3\xAB,M\xC3\xBCller,no,\"a\nb\"\n" << QByteArray();
        QTest::newRow("undeclared is Latin-1")
            << head + "P1,H,Zo\xEB,M\xFCller,no,\"a\nb\"\n" << QByteArray("text/csv");
        // The line ends are bare carriage returns, but the line break inside the quoted cell is
        // still a line feed. The parser must end rows at the one and keep the other as text.
        QTest::newRow("CR line ends") << QByteArray(head).replace('\n', '\r') + "P1,H,Zo\xC3\xAB,M\xC3\xBCller,no,\"a\nb\"\r"
                                      << QByteArray("text/csv; charset=utf-8");
    }
    // The rows differ in bytes and in declared type, yet must all give the same name and note, so
    // the expected values are fixed here and not in the data.
    void charsets()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        PeopleFixture f;
        f.setRole("admin");
        f.configureSheet();
        f.serveSheet(body, contentType);
        auto state = openScreen(f);
        runSync(*state);
        QCOMPARE(state->errorText(), QString());
        const QVariantMap p1 = f.peopleDocs().value("p1");
        QCOMPARE(p1.value("name").toString(), QString("Zoë Müller"));
        QCOMPARE(p1.value("fields").toMap().value("Notes").toString(), QString("a\nb"));
    }

    // 1,000 rows go in batches of 450, 450 and 100; a second run removes the
    // people who left the sheet and moves a changed PersonID.
    void batchesAndRemoval()
    {
        PeopleFixture f;
        f.setRole("admin");
        f.configureSheet();
        // Records from elsewhere: an older run's and a hand-made one.
        await(f.store()->set(f.people().doc("old"), {{"name", "Old Timer"}, {"syncRunId", "1"}}));
        // This record has no run id at all. It must go as well, since the import ends at exactly
        // the sheet's 1,000 people.
        await(f.store()->set(f.people().doc("manual"), {{"name", "Hand Made"}}));

        f.serveSheet(Header + rows(1000));
        auto state = openScreen(f);

        // Declared before the listen whose callback writes into it, so the list is destroyed after
        // the listen is.
        QList<int> sizes;
        auto listen = f.store()->listen(Query(f.people()), state.get(),
                                        [&](const QuerySnapshot &s) { sizes.append(int(s.size())); });
        // The two existing records must have been delivered before the import starts, or the first
        // size seen could already include a batch.
        QVERIFY(spinUntil([&] { return !sizes.isEmpty(); }));
        runSync(*state);
        QCOMPARE(state->errorText(), QString());
        // The last delivery may come after the import reports its end.
        QVERIFY(spinUntil([&] { return sizes.last() == 1000; }));
        // 2 before, then each batch: 452, 902, 1002, then the removal pass.
        // Deliveries are coalesced, but each shows whole batches only.
        const QList<int> steps{2, 452, 902, 1002, 1000};
        QCOMPARE(sizes.first(), 2);
        // The variable at is the last step reached. Looking from the place after it lets
        // deliveries skip steps, as 2, 902, 1000 does, but a size outside the list, a repeated one
        // or a step backwards gives -1 and fails. A size of 1001 would mean that the two removals
        // did not go together.
        for (qsizetype i = 1, at = 0; i < sizes.size(); ++i) {
            const qsizetype next = steps.indexOf(sizes[i], at + 1);
            QVERIFY2(next > at, qPrintable(QStringLiteral("%1 after %2").arg(sizes[i]).arg(sizes[i - 1])));
            at = next;
        }

        // The second run needs another time to get another run id. With the same id, the people
        // who left would look as if this run had written them and would stay.
        f.clock->advanceMillis(60'000);
        QByteArray second = Header + rows(998, 2);          // P0 and P1 leave
        // The comma in the pattern keeps P50 to P59 and P500 to P599 as they are.
        second.replace("P5,", "P5-NEW,");                   // P5 changes its id
        f.serveSheet(second);
        runSync(*state);
        QCOMPARE(state->errorText(), QString());
        const auto docs = f.peopleDocs();
        QCOMPARE(docs.size(), 998);
        // The old p5 has to go like the people who left: a changed PersonID makes a new document.
        QVERIFY(!docs.contains("p0") && !docs.contains("p1") && !docs.contains("p5"));
        QVERIFY(docs.contains("p5-new") && docs.contains("p999"));
        // People whose rows did not change must be stamped again too, otherwise the removal would
        // take them for leftovers.
        for (const QVariantMap &d : docs)
            QCOMPARE(d.value("syncRunId").toString(), QString::number(f.clock->nowMicros() / 1000));
    }

    // Every failure before the writes ends in its message and leaves the
    // store as it was.
    void failuresLeaveStore_data()
    {
        // An empty error text marks a setup that is expected to succeed.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("error");

        // The list of expected names stays the same; just the missing ones are filled in at %1.
        const QString headers = "People sheet headers do not match the template. Missing: %1.\n\nExpected headers "
                                "include: PersonID, HouseholdID, HouseholdName, FirstName, LastName, Child, Email, "
                                "Phone, Address, City, PostalCode, MemberStatus, Notes.";
        QTest::newRow("403") << "403" << "Exception: Google Sheets export failed (HTTP 403)";
        QTest::newRow("404") << "404" << "Exception: Google Sheets export failed (HTTP 404)";
        QTest::newRow("500") << "500" << "Exception: Google Sheets export failed (HTTP 500)";
        // The 1500 ms set in openScreen, written out in seconds with six decimals.
        QTest::newRow("stall") << "stall" << "TimeoutException after 0:00:01.500000: Future not completed";
        // The page arrives as an ordinary successful reply, so it is the header check that must
        // turn it away. The five names listed are the required columns; HouseholdName and the
        // contact columns may be absent.
        QTest::newRow("html sign-in page")
            << "html" << "Bad state: " + headers.arg("PersonID, FirstName, LastName, HouseholdID, Child");
        QTest::newRow("no Child column") << "nochild" << "Bad state: " + headers.arg("Child");
        QTest::newRow("header only") << "headeronly" << "Exception: No data rows found in sheet export.";
        // A line of nothing but blanks and commas counts as empty, not as a row without a name,
        // which has a message of its own.
        QTest::newRow("blank lines under the header") << "blanks" << "Exception: No data rows found in sheet export.";
        QTest::newRow("no row has a name")
            << "nameless"
            << "Exception: No row of the sheet has a first or last name, so nobody would be synced. Nothing was "
               "changed.";
        QTest::newRow("not configured")
            << "noconfig"
            << "Bad state: People sheet is not configured for this church. Ask an admin to set it in Settings → Church.";
        QTest::newRow("gid as text is read") << "textgid" << "";
        QTest::newRow("signed out") << "signedout" << "Bad state: Not signed in.";
        QTest::newRow("no church")
            << "nochurch" << "Bad state: No church selected. Go to Settings → Church to join or create a church.";
        QTest::newRow("demoted while the screen was open")
            << "demoted" << "Bad state: Only admins can sync people from the Google Sheet.";
    }
    void failuresLeaveStore()
    {
        QFETCH(QString, setup);
        QFETCH(QString, error);
        PeopleFixture f;
        f.setRole("admin");
        f.configureSheet(QStringLiteral("sheet-1"), setup == "textgid" ? QVariant(" 7 ") : QVariant(qint64(7)));
        // The older run id makes this record one that a removal pass would delete, so its survival
        // shows that the pass did not run. In the row that succeeds it does go, and p1 alone is
        // left.
        await(f.store()->set(f.people().doc("kept"), {{"name", "Kept Person"}, {"syncRunId", "1"}}));
        const auto before = f.peopleDocs();

        // Setups about the server's reply are dealt with here, before the screen opens. The others
        // change the store, the session or the sign-in and follow below.
        if (setup == "403" || setup == "404" || setup == "500")
            f.serve(SheetReply::plain(setup.toInt(), "denied"));
        else if (setup == "stall")
            f.serve(SheetReply::stalled());
        else if (setup == "html")
            f.serveSheet("<!DOCTYPE html>\n<html lang=\"en\">\n<head><title>Sign in - Google Accounts</title></head>\n"
                         "<body>\n<div>Sign in, to continue to Sheets</div>\n</body>\n</html>\n",
                         "text/html; charset=utf-8");
        else if (setup == "nochild")
            f.serveSheet("PersonID,HouseholdID,FirstName,LastName\nP1,H,Ann,Lee\n");
        else if (setup == "headeronly")
            f.serveSheet(Header);
        else if (setup == "blanks")
            f.serveSheet(Header + "\n , ,\n\r\n");
        else if (setup == "nameless")
            f.serveSheet("PersonID,HouseholdID,FirstName,LastName,Child\nP1,H,,,no\nP2,H, , ,yes\n");
        else if (setup == "textgid")
            f.serveSheet("PersonID,HouseholdID,FirstName,LastName,Child\nP1,H,Ann,Lee,no\n");

        QSignalSpy noticeSpy(f.app, &CorvaneApp::noticeRequested);
        auto state = openScreen(f);
        // These changes must wait until the screen is open, because openScreen needs an admin with
        // a church to finish.
        if (setup == "noconfig") {
            await(f.store()->remove(StorePaths::peopleConfig("grace")));
            await(state->loadSheetConfig());
        } else if (setup == "signedout") {
            await(f.platform->services().identity->signOut());
        } else if (setup == "nochurch") {
            // A church id made of blanks counts as no church.
            f.app->session()->setChurch(f.user.uid, "  ");
        } else if (setup == "demoted") {
            f.setRole("member");
        }
        // The open screen still takes the user for an admin, even after the demotion, so the
        // question can be confirmed. The refusal must therefore come from the import's own look at
        // the role.
        QVERIFY(state->isAdmin());
        runSync(*state);
        QCOMPARE(state->errorText(), error);
        QVERIFY(!state->progressOpen());
        QVERIFY(!state->syncing());
        if (!error.isEmpty()) {
            // Compares whole documents, so even a changed stamp on the kept record would show.
            QCOMPARE(f.peopleDocs(), before);
            QCOMPARE(notices(noticeSpy), QStringList());
            const auto config = await(f.store()->get(StorePaths::peopleConfig("grace"))).data;
            // The stamp must not be written on failure, or the status line would tell of an import
            // that did not happen.
            QVERIFY(!config.contains("lastSyncedAt"));
        } else {
            QCOMPARE(f.peopleDocs().keys(), QStringList{"p1"});
        }
    }

    void cancelChangesNothing()
    {
        PeopleFixture f;
        f.setRole("admin");
        f.configureSheet();
        f.serveSheet(Header + rows(3));
        auto state = openScreen(f);
        state->requestSync();
        QVERIFY(state->confirmOpen());
        state->answerSyncConfirm(false);
        // Something that must not happen cannot be waited for, so the event loop gets a short time
        // in which a wrongly started import would show.
        spin(100);
        QVERIFY(!state->confirmOpen());
        QVERIFY(!state->syncing());
        QCOMPARE(f.server.requests().size(), 0);
        QCOMPARE(f.peopleDocs().size(), 0);
    }

    // A large sheet: 10,000 rows, a 300-character cell, quoted line breaks;
    // the progress bar moves through the writes and then the removals.
    void largeSheet()
    {
        PeopleFixture f;
        f.setRole("admin");
        f.configureSheet();
        QByteArray csv = Header + rows(10000);
        // The cell is 150 characters, a line break and 149 more, 300 in all. It sits in the ninth
        // column, Address, and makes this the 10,001st row.
        csv += "P-LONG,H,,Long,Cell,no,,,\"" + QByteArray(150, 'x') + "\n" + QByteArray(149, 'y') + "\",,,,\n";
        f.serveSheet(csv);
        auto state = openScreen(f);
        QList<double> progress;
        QStringList details;
        // Progress and text are recorded together, so the same index in both lists belongs to the
        // same moment. The check at the end uses this.
        connect(state.get(), &PeopleScreenState::progressChanged, state.get(), [&] {
            progress.append(state->progress());
            details.append(state->progressDetail());
        });
        runSync(*state);
        QCOMPARE(state->errorText(), QString());
        QCOMPARE(f.peopleDocs().size(), 10001);
        QCOMPARE(f.peopleDocs().value("p-long").value("fields").toMap().value("Address").toString().size(), 300);
        // The first batch holds 450 people, and the count is reported after it. At that size
        // 10,001 people take 22 full batches and one of 101.
        QVERIFY(details.contains("Writing people: 450 of 10001"));
        QVERIFY(details.contains("Writing people: 10001 of 10001"));
        QVERIFY(details.contains("Checking for people no longer in the sheet…"));
        // The bar may not go back while people are written. The range ends just before the last
        // write message, so the removals are left out. That message must have been found above, as
        // indexOf would otherwise give -1 and a range that ends before it begins.
        QVERIFY(std::is_sorted(progress.begin(), progress.begin() + details.indexOf("Writing people: 10001 of 10001")));
    }

    // The screen may close while an import runs: the import still ends, and
    // nothing touches the closed screen.
    void screenClosedMidway()
    {
        PeopleFixture f;
        f.setRole("admin");
        f.configureSheet();
        f.serveSheet(Header + rows(2000));
        auto state = openScreen(f);
        // Not done through runSync, which would wait for the import to end and leave nothing to
        // interrupt.
        state->requestSync();
        state->answerSyncConfirm(true);
        // Under way: the sheet was asked for.
        QVERIFY(spinUntil([&] { return !f.server.requests().isEmpty(); }));
        // Destroys the screen while the import is running, so the import must not depend on the
        // screen for anything it still needs.
        state.reset();
        // With the screen gone nobody can be asked whether the import is still running. The stamp
        // on the configuration serves as the sign, since a freshly configured sheet has none.
        QVERIFY(spinUntil([&] {
            const auto config = await(f.store()->get(StorePaths::peopleConfig("grace"))).data;
            return config.contains("lastSyncedAt");
        }, SyncLimitMs));
        QCOMPARE(f.peopleDocs().size(), 2000);
    }
};

QTEST_MAIN(TestPeopleSync)
#include "tst_people_sync.moc"

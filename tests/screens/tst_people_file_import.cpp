// The import of a CSV file from this computer: the sheet import's rules,
// batches, removal pass and safety, run by the People screen's controller on
// the embedded store; files that are no CSV refused with the store untouched.
#include "settings_fixture.h"
#include "tst_people_fixture.h"

#include "records/people_rules.h"
#include "screens/people/people_screen.h"

#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStringEncoder>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

// Thirteen columns, in the order in which rows() fills its cells. "Postal Code" and "Member
// Status" carry a blank where the template's own names have none, so the import also meets the
// spaced spellings.
const QByteArray Header = "PersonID,HouseholdID,HouseholdName,FirstName,LastName,Child,Email,Phone,Address,City,"
                          "Postal Code,Member Status,Notes\n";

// Makes count data rows numbered from from upwards, so rows(997, 3) gives P3 to P999. The integer
// division puts three people in a household: P3, P4 and P5 share H1. The five commas at the end
// are the empty cells from Address to Notes; change them together with Header.
QByteArray rows(int count, int from = 0)
{
    QByteArray out;
    for (int i = from; i < from + count; ++i)
        out += "P" + QByteArray::number(i) + ",H" + QByteArray::number(i / 3) + ",,First" + QByteArray::number(i)
               + ",Last,no,,555-" + QByteArray::number(i) + ",,,,,\n";
    return out;
}

// Writing to a name already used replaces the old content, which lets a test import a second
// members.csv. The file is closed when the local QFile goes out of scope, so the bytes are on disk
// before the caller gets the URL.
QUrl writeFile(PeopleFixture &f, const QString &name, const QByteArray &bytes)
{
    const QString path = f.dir.filePath(name);
    QFile file(path);
    // QVERIFY would not compile here, as it expands to a plain return and this function returns a
    // value; qFail records the failure instead.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        QTest::qFail("cannot write the test file", __FILE__, __LINE__);
    file.write(bytes);
    return QUrl::fromLocalFile(path);
}

// The role must be one that may import before this is called, because the wait includes
// canImportFile(). A test about a lost role has to take it away after this returns.
std::unique_ptr<PeopleScreenState> openScreen(PeopleFixture &f)
{
    auto state = std::make_unique<PeopleScreenState>();
    state->start(f.app);
    if (!spinUntil([&] { return !state->loadingConfig() && !state->loadingRole() && state->canImportFile(); }, 3000))
        QTest::qFail("the screen did not load the role", __FILE__, __LINE__);
    return state;
}

// Confirms and runs one file import to its end.
void runImport(PeopleScreenState &state, const QUrl &file)
{
    state.requestFileImport(file);
    // A failed check leaves this helper only; the calling test goes on to its own checks.
    QVERIFY(state.confirmOpen());
    QCOMPARE(state.confirmAction(), QString("Import"));
    state.answerSyncConfirm(true);
    // The wait relies on syncing() being true by the time answerSyncConfirm returns. It ends on
    // success and on failure alike, so callers have to look at errorText() or at the store to tell
    // which it was.
    QVERIFY(spinUntil([&] { return !state.syncing(); }, 15000));
}

// The text is the first argument of each recorded noticeRequested signal; the list keeps the order
// in which they came.
QStringList notices(const QSignalSpy &spy)
{
    QStringList out;
    for (const auto &args : spy)
        out << args.at(0).toString();
    return out;
}

} // namespace

class TestPeopleFileImport : public QObject {
    Q_OBJECT
private slots:
    // Test mode points QStandardPaths at separate test folders, so that a run does not touch the
    // settings and data of the user who starts it.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // No sheet configured: the file alone; 1,000 rows in batches, then a
    // second file removes who left it. Progress and notice name the file.
    void importsAndRemoves()
    {
        PeopleFixture f;
        f.setRole("admin");
        // Stands for a person left by an earlier run. No row of the file has this id, so the first
        // import must remove it, which is the "1 of 1" expected below.
        await(f.store()->set(f.people().doc("old"), {{"name", "Old Timer"}, {"syncRunId", "1"}}));
        QSignalSpy noticeSpy(f.app, &CorvaneApp::noticeRequested);
        auto state = openScreen(f);

        QStringList details;
        // The progress text changes while the import runs, so each value is collected as it comes;
        // afterwards only the last one could be read.
        connect(state.get(), &PeopleScreenState::progressChanged, state.get(),
                [&] { details.append(state->progressDetail()); });
        QStringList titles;
        // dialogsChanged also covers the confirmation, hence the title is taken only while the
        // progress dialog is open.
        connect(state.get(), &PeopleScreenState::dialogsChanged, state.get(), [&] {
            if (state->progressOpen())
                titles.append(state->progressTitle());
        });
        runImport(*state, writeFile(f, "members.csv", Header + rows(1000)));
        QCOMPARE(notices(noticeSpy), QStringList{"Imported 1000 people from \u201Cmembers.csv\u201D to the team database."});
        QVERIFY(titles.contains("Importing people from \u201Cmembers.csv\u201D…"));
        QVERIFY(details.contains("Reading the file…"));
        // A count between nothing and 1000 shows that the people are written in several batches
        // and that progress is told between them.
        QVERIFY(details.contains("Writing people: 450 of 1000"));
        QVERIFY(details.contains("Removing people no longer in the file: 1 of 1"));
        auto docs = f.peopleDocs();
        // Exactly the file's rows: 1000 written, and "old" gone.
        QCOMPARE(docs.size(), 1000);
        // The record id is the PersonID in lower case, so P7 is found as p7. The source tells a
        // file import from a sheet import, whose records say google_sheet.
        QCOMPARE(docs.value("p7").value("source").toString(), QString("csv_file"));
        // The sheet server of the fixture was never asked, so the people came from the file alone.
        QCOMPARE(f.server.requests().size(), 0);
        const auto config = await(f.store()->get(StorePaths::peopleConfig("grace"))).data;
        QCOMPARE(config.value("lastSyncedBy").toString(), QString("admin@grace.org"));
        // With no sheet set, the status line still says when and by whom,
        // here and on the screen opened afresh.
        QVERIFY(spinUntil([&] { return state->statusLine().endsWith(" by admin@grace.org"); }));
        QVERIFY(state->statusLine().startsWith("Team database \u2022 Last synced "));
        // The second screen has run no import itself, so an equal line can come only from what the
        // first one stored.
        QCOMPARE(openScreen(f)->statusLine(), state->statusLine());

        // Gives the second import a later time than the first.
        f.clock->advanceMillis(60'000);
        // The new file leaves out P0, P1 and P2 and keeps P3 to P999, so 1000 records shrink to
        // 997 and no new ones appear.
        runImport(*state, writeFile(f, "members.csv", Header + rows(997, 3)));
        docs = f.peopleDocs();
        QCOMPARE(docs.size(), 997);
        QVERIFY(!docs.contains("p0") && !docs.contains("p2") && docs.contains("p999"));
    }

    // What is not a people list, in whatever form, is refused before anything
    // is written; good files in other encodings read right.
    void files_data()
    {
        // The kind selects the bytes that files() writes. An empty error means that the import
        // must succeed; any other text must match errorText() to the letter.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        const QString notCsv = QString::fromUtf8("Exception: \u201Cpeople.csv\u201D ");
        // The %1 takes the names of the missing columns and is filled in by the one row that needs
        // it.
        const QString headers = "People sheet headers do not match the template. Missing: %1.\n\nExpected headers "
                                "include: PersonID, HouseholdID, HouseholdName, FirstName, LastName, Child, Email, "
                                "Phone, Address, City, PostalCode, MemberStatus, Notes.";
        const auto row = [](const char *name, const char *kind, const QString &error) {
            QTest::newRow(name) << QString::fromLatin1(kind) << error;
        };
        row("utf-8", "utf8", {});
        row("utf-8 with a mark and CRLF", "utf8bom", {});
        row("windows-1252 without a mark", "cp1252", {});
        row("utf-16 with a mark", "utf16", {});
        row("binary (a PNG)", "binary",
            notCsv + "is not a CSV file: it holds binary data. Save the people list from your spreadsheet program as "
                     "CSV and import that file.");
        row("html page", "html",
            notCsv + "is a web page, not a CSV file. Save the people list from your spreadsheet program as CSV and "
                     "import that file.");
        row("empty", "empty", notCsv + "is empty.");
        row("white space and a mark", "blank", notCsv + "is empty.");
        // The size is counted in decimal megabytes: files() makes the file 200,000,000 bytes long,
        // which is told as 200 MB.
        row("200 MB", "huge", notCsv + "is too large to import (200 MB; at most 67 MB).");
        row("header only", "headeronly", "Exception: No data rows found in sheet export.");
        // The file has only Name and Phone, so all five required columns are listed. Phone is
        // known but optional, and its presence does not help.
        row("other columns", "othercolumns",
            "Bad state: " + headers.arg("PersonID, FirstName, LastName, HouseholdID, Child"));
        row("nobody named", "nameless",
            "Exception: No row of the sheet has a first or last name, so nobody would be synced. Nothing was "
            "changed.");
        row("gone", "missing", QString::fromUtf8("Exception: Cannot read \u201Cpeople.csv\u201D: no such file."));
        // The file of this row is a good one; only the role stands in the way.
        row("demoted", "demoted", "Bad state: Only admins can import people.");
    }
    void files()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        PeopleFixture f;
        f.setRole("admin");
        f.configureSheet();
        await(f.store()->set(f.people().doc("kept"), {{"name", "Kept Person"}, {"syncRunId", "1"}}));
        // Taken before the import so that a refused file can be checked against the whole content,
        // not only against the number of records.
        const auto before = f.peopleDocs();

        const QByteArray head = "PersonID,HouseholdID,FirstName,LastName,Child,Notes\n";
        // The accented letters exist in every encoding tried here, and they come out wrong if the
        // encoding is misjudged. The line break inside the quoted note must stay part of the cell
        // and not end the row.
        const QString good = QString::fromUtf8("P1,H,Zoë,Müller,no,\"a\nb\"\n");
        const QString path = f.dir.filePath("people.csv");
        QByteArray bytes;
        // In the CRLF case only the row ends are changed: the last line feed of the good row is
        // cut off and replaced, while the one inside the note stays bare, so the same note is
        // expected for all encodings. The PNG start is given with its length of 16 because it
        // holds zero bytes, at which a plain C string would end. The kinds "empty", "huge" and
        // "missing" have no branch and leave the bytes empty.
        if (kind == "utf8")
            bytes = head + good.toUtf8();
        else if (kind == "utf8bom")
            bytes = QByteArray("\xEF\xBB\xBF") + QByteArray(head).replace("\n", "\r\n") + good.toUtf8().chopped(1) + "\r\n";
        else if (kind == "cp1252")
            bytes = head + QStringEncoder("windows-1252")(good);
        else if (kind == "utf16")
            bytes = QByteArray("\xFF\xFE") + QStringEncoder(QStringEncoder::Utf16LE)(QString::fromUtf8(head) + good);
        else if (kind == "binary")
            bytes = QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) + QByteArray(200, '\x7F');
        else if (kind == "html")
            bytes = "\n  <!DOCTYPE html>\n<html><head><title>Sign in</title></head><body>Sign in</body></html>\n";
        else if (kind == "blank")
            bytes = "\xEF\xBB\xBF \r\n\t\n";
        else if (kind == "headeronly")
            bytes = Header;
        else if (kind == "othercolumns")
            bytes = "Name,Phone\nAnn Lee,555\n";
        else if (kind == "nameless")
            bytes = "PersonID,HouseholdID,FirstName,LastName,Child\nP1,H,,,no\n";
        else if (kind == "demoted")
            bytes = head + good.toUtf8();
        // For "empty" and "huge" this makes a file of no bytes; the second is then stretched
        // below. For "missing" the path must not exist at all.
        if (kind != "missing")
            writeFile(f, "people.csv", bytes);
        if (kind == "huge") {
            QFile file(path); // sparse: no disk is used
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.resize(200'000'000));
        }

        QSignalSpy noticeSpy(f.app, &CorvaneApp::noticeRequested);
        auto state = openScreen(f);
        // The role changes behind the open screen, which still takes the user for an admin and
        // shows the confirmation. The refusal therefore has to come from the import itself, after
        // the user has said yes.
        if (kind == "demoted")
            f.setRole("member");
        runImport(*state, QUrl::fromLocalFile(path));
        QCOMPARE(state->errorText(), error);
        // The progress dialog must be closed after a refusal as well as after a success.
        QVERIFY(!state->progressOpen());
        if (error.isEmpty()) {
            const QVariantMap p1 = f.peopleDocs().value("p1");
            // The only key is p1, so a good file has also removed "kept", who is not in it.
            QCOMPARE(f.peopleDocs().keys(), QStringList{"p1"});
            QCOMPARE(p1.value("name").toString(), QString::fromUtf8("Zoë Müller"));
            QCOMPARE(p1.value("fields").toMap().value("Notes").toString(), QString("a\nb"));
        } else {
            QCOMPARE(f.peopleDocs(), before);
            QCOMPARE(notices(noticeSpy), QStringList());
            // configureSheet() has already created this document, so the check is on the field: a
            // refused import must not pass for a finished one in the status line.
            QVERIFY(!await(f.store()->get(StorePaths::peopleConfig("grace"))).data.contains("lastSyncedAt"));
        }
    }

    // The template saved from Settings imports as it stands; cancelling,
    // members and other kinds of files start nothing.
    void templateAndGuards()
    {
        PeopleFixture f;
        f.setRole("admin");
        auto state = openScreen(f);
        const QUrl csv = writeFile(f, "template.csv", people::peopleTemplateCsv());
        // A drop is taken only as a single CSV file on this computer. Refused in turn are another
        // kind of file, a web address even though it ends in .csv, and two files at once.
        QVERIFY(state->acceptsDrop({csv}));
        QVERIFY(!state->acceptsDrop({QUrl::fromLocalFile(f.dir.filePath("photo.png"))}));
        QVERIFY(!state->acceptsDrop({QUrl("https://example.org/people.csv")}));
        QVERIFY(!state->acceptsDrop({csv, csv}));

        state->requestFileImport(csv);
        QVERIFY(state->confirmOpen());
        QCOMPARE(state->confirmText(),
                 QString::fromUtf8("This will copy the people in \u201Ctemplate.csv\u201D into the shared team "
                                   "database. People who are not in the file are removed from it.\n\nContinue?"));
        state->answerSyncConfirm(false);
        // Lets the event loop run for a moment, so that an import started despite the "no" would
        // show in the checks that follow.
        spin(50);
        QVERIFY(!state->syncing());
        QCOMPARE(f.peopleDocs().size(), 0);

        runImport(*state, csv);
        const auto docs = f.peopleDocs();
        QCOMPARE(docs.keys(), (QStringList{"p001", "p002"}));
        QCOMPARE(docs.value("p002").value("isChild").toBool(), true);
        // The child and the adult of the template must end up in one household.
        QCOMPARE(docs.value("p002").value("householdId").toString(), docs.value("p001").value("householdId").toString());
        // The comma belongs to the note, so the template has to quote this cell and the import has
        // to read it back whole.
        QCOMPARE(docs.value("p002").value("fields").toMap().value("Notes").toString(),
                 QString("Sings in the choir, loves to read"));

        f.setRole("member");
        // setRole() only writes to the store; the screen learns of the change by loading the role
        // again. Without this wait it would still act on the admin role.
        await(state->loadRoleAndSyncInfo());
        QVERIFY(!state->canImportFile());
        QVERIFY(!state->acceptsDrop({csv}));
        // Asking directly, past the disabled button, must not open the confirmation either.
        state->requestFileImport(csv);
        QVERIFY(!state->confirmOpen());
    }

    // Settings' template button where no template sheet is offered: a CSV
    // file to save (the import above takes it as it is), no link opened.
    void templateWhereNoSheetIsOffered()
    {
        // The callback empties the template sheet's id in the deployment config, which is what
        // makes the panel offer a file instead of a link.
        SettingsHarness h([](DeploymentConfig &c) { c.peopleTemplateSheetId.clear(); });
        h.signUp("template@grace.org");
        auto s = h.open();
        QSignalSpy wanted(s->peopleSheet(), &SheetLinkPanel::templateFileWanted);
        s->peopleSheet()->useTemplate();
        QCOMPARE(wanted.size(), 1);
        // The signal's first argument is the suggested place to save; only its file name is fixed
        // here, as the folder depends on the computer.
        QVERIFY(wanted.at(0).at(0).toUrl().toLocalFile().endsWith("/people-template.csv"));
        const QString path = h.f.folder() + "/template.csv";
        // Takes the part of the save dialog: the test picks a path of its own and hands it back.
        s->peopleSheet()->saveTemplateTo(QUrl::fromLocalFile(path));
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // These are the same bytes that templateAndGuards() imports, so the two tests together
        // cover the way from saving the template to importing it.
        QCOMPARE(saved.readAll(), people::peopleTemplateCsv());
        QCOMPARE(h.noticeTexts().last(), QString("Saved the people template as template.csv."));
        QVERIFY(h.f.launcher().launched().isEmpty());
    }
};

QTEST_MAIN(TestPeopleFileImport)
#include "tst_people_file_import.moc"

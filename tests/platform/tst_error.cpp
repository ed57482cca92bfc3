/*
 * Checks the text a user is shown for a failure, whether it is still an Error or has become a
 * std::exception_ptr. The first table builds an Error through its three factories and compares
 * kind, code, message and shown text, directly and after wrapping. The second gives
 * corvane::displayText() failures of other origins, down to a thrown number and no failure at all.
 * Each data function fills the columns that the test of the same name fetches row by row.
 */
#include "platform/error.h"

#include <QStandardPaths>
#include <QTest>

#include <stdexcept>

using corvane::Error;

// Lets QVariant hold an exception_ptr, which a test data column requires.
Q_DECLARE_METATYPE(std::exception_ptr)

class ErrorTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void kinds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");

        // The column type is int, so the enum values are converted here and back through a
        // comparison in the test.
        const int state = int(Error::Kind::State);
        const int exception = int(Error::Kind::Exception);
        const int service = int(Error::Kind::Service);
        QTest::newRow("state") << state << QString() << "Not signed in." << "Bad state: Not signed in.";
        QTest::newRow("exception") << exception << QString() << "Google Sheets export failed (HTTP 404)"
                                   << "Exception: Google Sheets export failed (HTTP 404)";
        QTest::newRow("service shown unchanged")
            << service << "deadline-exceeded" << "TimeoutException after 0:00:20.000000: Future not completed"
            << "TimeoutException after 0:00:20.000000: Future not completed";
        QTest::newRow("line break and non-ASCII kept")
            << state << QString() << QStringLiteral("Header “Name” missing\nin row 1")
            << QStringLiteral("Bad state: Header “Name” missing\nin row 1");
    }

    void kinds()
    {
        QFETCH(int, kind);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, shown);

        // Only service() takes a code. The other two factories must leave it empty, as their rows
        // expect.
        const Error error = kind == int(Error::Kind::State)       ? Error::state(message)
                            : kind == int(Error::Kind::Exception) ? Error::exception(message)
                                                                  : Error::service(code, message);
        QCOMPARE(int(error.kind()), kind);
        QCOMPARE(error.code(), code);
        QCOMPARE(error.message(), message);
        QCOMPARE(error.displayText(), shown);
        // what() returns bytes, which must be UTF-8 for the quotation marks in the last row to
        // survive.
        QCOMPARE(QString::fromUtf8(error.what()), shown);
        // The same text once it has travelled as an exception.
        QCOMPARE(corvane::displayText(std::make_exception_ptr(error)), shown);
    }

    void anyFailure_data()
    {
        QTest::addColumn<std::exception_ptr>("failure");
        QTest::addColumn<QString>("shown");

        QTest::newRow("app error") << std::make_exception_ptr(Error::exception("No data rows found in sheet export."))
                                   << "Exception: No data rows found in sheet export.";
        QTest::newRow("service error") << std::make_exception_ptr(Error::service("not-found", "No document to update"))
                                       << "No document to update";
        QTest::newRow("standard exception shows what()")
            << std::make_exception_ptr(std::runtime_error("disk full — écriture"))
            << QStringLiteral("disk full — écriture");
        // An int carries no text to show, so a fixed wording takes its place.
        QTest::newRow("unknown throw") << std::make_exception_ptr(42) << "Exception: unknown error";
        // A null exception_ptr must not be rethrown; it gives an empty text.
        QTest::newRow("no failure") << std::exception_ptr() << QString();
    }

    void anyFailure()
    {
        QFETCH(std::exception_ptr, failure);
        QFETCH(QString, shown);
        QCOMPARE(corvane::displayText(failure), shown);
    }
};

QTEST_GUILESS_MAIN(ErrorTest)
#include "tst_error.moc"

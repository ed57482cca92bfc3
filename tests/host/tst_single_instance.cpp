// One window per data folder: a second start hands its corvane: address (a
// password reset link opened from the mail) to the running one.
#include "single_instance.h"

#include "support/test_support.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

// Several instances live in this one process and stand in for separate starts of the program; what
// ties them together is the folder they are given.
class SingleInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void aLaterStartHandsOverItsLink()
    {
        QTemporaryDir dir;
        SingleInstance running(dir.path());
        // A false result tells the caller that it is the first and should go on to listen itself.
        QVERIFY(!running.forwardToRunning()); // nobody is running yet
        // From here on a later start can reach this one, so it has to come before the calls below.
        running.listen();
        // Both spies are set up before anything is sent, or the first signals would go uncounted.
        QSignalSpy urls(&running, &SingleInstance::urlReceived);
        QSignalSpy raised(&running, &SingleInstance::raiseRequested);

        const QString link = QStringLiteral("corvane://reset-password?token=AbC-123_x");
        SingleInstance later(dir.path());
        QVERIFY(later.forwardToRunning(link));
        // The link arrives through the event loop, which QTRY_COMPARE keeps running while it
        // waits.
        QTRY_COMPARE(urls.count(), 1);
        QCOMPARE(urls.at(0).at(0).toString(), link);
        // A link brings the window forward too, so one handover gives one signal of each kind.
        QCOMPARE(raised.count(), 1);

        // A plain start only brings the window forward.
        QVERIFY(SingleInstance(dir.path()).forwardToRunning());
        QTRY_COMPARE(raised.count(), 2);
        // Still 1: a start without a link must not announce an empty one.
        QCOMPARE(urls.count(), 1);

        // Another folder is another window.
        QTemporaryDir other;
        // Nobody listens for this folder, so the link is not delivered even though the first
        // instance is still running.
        QVERIFY(!SingleInstance(other.path()).forwardToRunning(link));
    }

    // An empty url in a row means that no argument qualifies.
    void theLinkIsFoundAmongTheArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("url");
        QTest::newRow("none") << QStringList{} << QString();
        QTest::newRow("a link") << QStringList{"corvane://reset-password?token=t1"} << "corvane://reset-password?token=t1";
        QTest::newRow("another scheme") << QStringList{"https://example.org"} << QString();
        // The scheme matches in either case, and the argument is returned as it was typed, not
        // lower-cased. It need not come first either.
        QTest::newRow("after an option") << QStringList{"--x", "CORVANE://reset-password?token=t2"}
                                         << "CORVANE://reset-password?token=t2";
        // The scheme and slashes make 10 characters, so this argument has 5010. It is refused
        // outright, not shortened.
        QTest::newRow("far too long") << QStringList{"corvane://" + QString(5000, u'a')} << QString();
    }
    void theLinkIsFoundAmongTheArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, url);
        QCOMPARE(SingleInstance::corvaneUrlIn(arguments), url);
    }
};

QTEST_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"

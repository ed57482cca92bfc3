// The outside services: the HTTP client against a real local server, and the
// URL launcher and clipboard.
#include "platform/error.h"
#include "platform/launcher/desktop_url_launcher.h"
#include "platform/net/qt_http_client.h"
#include "support/platform_fixture.h"
#include "support/recording_launcher.h"
#include "support/sheet_server.h"
#include "support/test_support.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

#include <optional>

using namespace std::chrono_literals;
using corvane::HttpResponse;
using corvane::QtHttpClient;
using corvane::test::SheetReply;
using corvane::test::SheetServer;

namespace {

// What became of one GET. Either response is set or code and text are, and done tells an
// unfinished request from one that has ended either way.
struct Outcome {
    bool done = false;
    std::optional<HttpResponse> response;
    QString code; // of the failure
    QString text; // shown for the failure
};

// The coroutine keeps its own copy of the URL and a share in the outcome, so neither depends on
// the caller's variables while it is suspended. The client is a plain pointer and must outlive the
// request.
QCoro::Task<void> fetchInto(corvane::HttpClient *client, QUrl url, std::chrono::milliseconds timeout,
                            std::shared_ptr<Outcome> out)
{
    try {
        out->response = co_await client->get(url, timeout);
    } catch (const corvane::Error &error) {
        // Only an Error becomes an outcome. After any other exception done stays false, and
        // fetchWith() reports a GET that never ended.
        out->code = error.code();
        out->text = error.displayText();
    }
    out->done = true;
}

// Runs one GET to its end, with a limit of its own so that a request that
// never ends fails the test instead of hanging it.
Outcome fetchWith(corvane::HttpClient &client, const QUrl &url, std::chrono::milliseconds timeout = 0ms)
{
    auto out = std::make_shared<Outcome>();
    // Runs up to its first suspension here; spinUntil() then waits while the reply comes in.
    auto task = fetchInto(&client, url, timeout, out);
    if (!corvane::test::spinUntil([&] { return out->done; }, 60000))
        out->code = out->text = QStringLiteral("GET %1 never ended").arg(url.toString());
    return *out;
}

// Makes a new client for each call, so nothing carries over between requests, and keeps it alive
// until fetchWith() is back. A timeout of 0 sets no time limit.
Outcome fetch(const QUrl &url, std::chrono::milliseconds timeout = 0ms,
              qint64 maxBody = QtHttpClient::DefaultMaxBodyBytes)
{
    QtHttpClient client(nullptr, maxBody);
    return fetchWith(client, url, timeout);
}

} // namespace

// Answers for the desktop in place of a browser, dialler or mail program.
class UrlSink : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by the name "open" given to setUrlHandler(), so it must remain a
    // slot with that name and a QUrl parameter.
    void open(const QUrl &url) { opened.append(url); }
};

class OutsideServicesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // --- HTTP client against a local server

    void statusesAreResponses_data()
    {
        // An error status is still an answer: 403, 404 and 500 must arrive with body and headers
        // like 200, not as a failure.
        QTest::addColumn<int>("status");
        QTest::newRow("200") << 200;
        QTest::newRow("403") << 403;
        QTest::newRow("404") << 404;
        QTest::newRow("500") << 500;
    }

    void statusesAreResponses()
    {
        QFETCH(int, status);
        SheetServer server;
        SheetReply reply = SheetReply::csv("a,b\n1,2\n");
        reply.status = status;
        reply.headers.append(qMakePair(QByteArray("X-Sheet"), QByteArray("people")));
        server.setRoute("/spreadsheets/d/abc/export?format=csv&gid=0", reply);

        const Outcome out = fetch(server.url("/spreadsheets/d/abc/export?format=csv&gid=0"));
        QVERIFY2(out.response, qPrintable(out.text));
        QCOMPARE(out.response->status, status);
        QCOMPARE(out.response->body, QString("a,b\n1,2\n"));
        // The header was sent as "X-Sheet" and is asked for in lower case, the next one in upper
        // case: names are matched without regard to case.
        QCOMPARE(out.response->header("x-sheet"), QByteArray("people"));
        QCOMPARE(out.response->header("CONTENT-TYPE"), QByteArray("text/csv; charset=utf-8"));

        const auto requests = server.requests();
        // Exactly one request, so an error status is not followed by a second try.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("GET"));
        // The target must arrive with its query string unchanged and in the same order.
        QCOMPARE(requests.first().target, QByteArray("/spreadsheets/d/abc/export?format=csv&gid=0"));
        // No credentials or cookies go out with the request.
        QVERIFY(requests.first().header("Authorization").isEmpty());
        QVERIFY(requests.first().header("Cookie").isEmpty());
    }

    // The charset column is the name as the server wrote it, without quotes but in its own case,
    // and empty when none was declared.
    void bodyDecodedByDeclaredCharset_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("charset");
        QTest::addColumn<QString>("body");

        QTest::newRow("utf-8") << QByteArray("text/csv; charset=utf-8") << QStringLiteral("Zoë,“x”,€").toUtf8()
                               << "utf-8" << QStringLiteral("Zoë,“x”,€");
        // The bytes 0x93, 0x94 and 0x80 are curly quotes and the euro sign only in windows-1252.
        // Read as Latin-1 they would be control characters.
        QTest::newRow("windows-1252") << QByteArray("text/csv; charset=windows-1252")
                                      << QByteArray("\x93Hi\x94,caf\xe9,\x80") << "windows-1252"
                                      << QStringLiteral("“Hi”,café,€");
        QTest::newRow("quoted and upper case") << QByteArray("text/csv;CHARSET=\"UTF-8\"") << QByteArray("caf\xc3\xa9")
                                               << "UTF-8" << QStringLiteral("café");
        // 0xA4 is the euro sign here but a different currency sign in ISO-8859-1, so this row
        // tells the two apart.
        QTest::newRow("iso-8859-15") << QByteArray("text/plain; charset=iso-8859-15") << QByteArray("\xa4")
                                     << "iso-8859-15" << QStringLiteral("€");
        // Without a declared charset every byte is its own Latin-1 character,
        // even when the bytes were meant as UTF-8 or windows-1252.
        QTest::newRow("none declared") << QByteArray("text/csv") << QByteArray("caf\xc3\xa9,\x93") << ""
                                       << QStringLiteral("cafÃ©,\u0093");
        QTest::newRow("no content type") << QByteArray() << QByteArray("\xe9t\xe9") << "" << QStringLiteral("été");
        // ... unless it starts with the UTF-8 byte-order mark.
        QTest::newRow("none declared, UTF-8 mark") << QByteArray("text/csv") << QByteArray("\xef\xbb\xbf" "caf\xc3\xa9,x")
                                                   << "" << QStringLiteral("café,x");
        // Only two of the mark's three bytes are present, so nothing is removed and both become
        // Latin-1 characters.
        QTest::newRow("a mark-like start in Latin-1") << QByteArray("text/csv") << QByteArray("\xef\xbb,x") << ""
                                                      << QStringLiteral("ï»,x");
    }

    void bodyDecodedByDeclaredCharset()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, charset);
        QFETCH(QString, body);
        SheetServer server;
        server.setRoute("/sheet", SheetReply::csv(bytes, contentType));

        const Outcome out = fetch(server.url("/sheet"));
        QVERIFY2(out.response, qPrintable(out.text));
        QCOMPARE(out.response->charset, charset);
        QCOMPARE(out.response->body, body);
    }

    // A body that cannot be decoded as declared is a failure, not a guess at another charset. The
    // message names the charset so that the cause can be seen.
    void unknownCharsetFails()
    {
        SheetServer server;
        server.setRoute("/sheet", SheetReply::csv("a,b", "text/csv; charset=x-no-such-charset"));
        const Outcome out = fetch(server.url("/sheet"));
        QVERIFY(!out.response);
        QCOMPARE(out.code, QString("unavailable"));
        QVERIFY2(out.text.contains("x-no-such-charset"), qPrintable(out.text));
    }

    void stallPastTheTimeLimit()
    {
        SheetServer server;
        server.setRoute("/slow", SheetReply::stalled());
        const Outcome out = fetch(server.url("/slow"), 300ms);
        QVERIFY(!out.response);
        QCOMPARE(out.code, QString("deadline-exceeded"));
        // The limit is shown as hours, minutes, seconds and six decimals, so 300 ms becomes
        // 0:00:00.300000.
        QCOMPARE(out.text, QString("TimeoutException after 0:00:00.300000: Future not completed"));
        // The request did reach the server, so the time ran out waiting for the answer and not
        // while connecting.
        QCOMPARE(server.requests().size(), 1);
    }

    void answerWithinTheTimeLimit()
    {
        SheetServer server;
        server.setRoute("/sheet", SheetReply::csv("ok"));
        const Outcome out = fetch(server.url("/sheet"), 20s);
        QVERIFY2(out.response, qPrintable(out.text));
        QCOMPARE(out.response->body, QString("ok"));
    }

    // A body past the limit fails as "too large" the moment it passes: a
    // declared length at once, an endless chunked body after the limit, with
    // no time limit of the request's own to stop it.
    void bodyPastTheLimitIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("refused");
        QTest::newRow("declared length one byte over") << "over" << true;
        QTest::newRow("endless chunked body") << "endless" << true;
        QTest::newRow("exactly the limit") << "exact" << false;
    }

    void bodyPastTheLimitIsRefused()
    {
        QFETCH(QString, kind);
        QFETCH(bool, refused);
        // 256 * 1024 is the 262144 in the expected message. The "over" row sends 262145 bytes,
        // since the comparison adds 1 when it is true.
        constexpr qint64 Limit = 256 * 1024;
        SheetServer server;
        if (kind == "endless")
            server.setRoute("/sheet", SheetReply::endless(QByteArray(64 * 1024, 'x')));
        else
            server.setRoute("/sheet", SheetReply::csv(QByteArray(Limit + (kind == "over"), 'x')));

        const Outcome out = fetch(server.url("/sheet"), 0ms, Limit);
        if (!refused) {
            QVERIFY2(out.response, qPrintable(out.text));
            // A body of exactly the limit is still accepted; only the byte after it is too many.
            QCOMPARE(out.response->body.size(), Limit);
            return;
        }
        QVERIFY(!out.response);
        QCOMPARE(out.code, QString("resource-exhausted"));
        QCOMPARE(out.text, QString("The response is too large: it is over 262144 bytes."));
    }

    // 64 * 1024 * 1024 bytes are shown as 64 MiB, while 1000 is shown in bytes, as is the 262144
    // of the test above. The last line ties the configured default to 64 MiB.
    void tooLargeText()
    {
        QCOMPARE(QtHttpClient::tooLargeText(64 * 1024 * 1024), QString("The response is too large: it is over 64 MiB."));
        QCOMPARE(QtHttpClient::tooLargeText(1000), QString("The response is too large: it is over 1000 bytes."));
        QCOMPARE(corvane::DeploymentConfig().httpMaxBodyBytes, qint64(64 * 1024 * 1024));
    }

    // The platform's client takes its limit from the deployment configuration.
    void platformClientUsesTheConfiguredLimit()
    {
        SheetServer server;
        server.setRoute("/sheet", SheetReply::csv(QByteArray(5000, 'x')));
        corvane::test::PlatformFixture platform;
        // The limit is lowered before restart(), and services() is asked for the client only
        // afterwards. The body of 5000 bytes is over 4096 but far below the default, so the
        // refusal shows that the configured value was used.
        platform.config().httpMaxBodyBytes = 4096;
        platform.restart();
        const Outcome out = fetchWith(*platform.services().http, server.url("/sheet"), 10s);
        QCOMPARE(out.code, QString("resource-exhausted"));
    }

    // The time-out bounds the whole request: it fires while a body that never
    // ends is still coming in, slowly enough never to reach the size limit.
    void timeoutFiresWhileTheBodyStreams()
    {
        SheetServer server;
        server.setRoute("/drip", SheetReply::endless("a,b\n", 20));
        // Data keeps arriving, so a limit that ended with the first bytes, or began anew with each
        // piece, would never fire.
        const Outcome out = fetch(server.url("/drip"), 400ms);
        QVERIFY(!out.response);
        QCOMPARE(out.code, QString("deadline-exceeded"));
        QCOMPARE(out.text, QString("TimeoutException after 0:00:00.400000: Future not completed"));
    }

    void timeoutText_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("20 s") << qint64(20000) << "TimeoutException after 0:00:20.000000: Future not completed";
        QTest::newRow("300 ms") << qint64(300) << "TimeoutException after 0:00:00.300000: Future not completed";
        QTest::newRow("over a minute") << qint64(61500) << "TimeoutException after 0:01:01.500000: Future not completed";
        // 3723004 ms is 1 hour (3600000), 2 minutes (120000), 3 seconds (3000) and 4 ms. Hours are
        // not padded, minutes and seconds have two digits.
        QTest::newRow("over an hour") << qint64(3723004) << "TimeoutException after 1:02:03.004000: Future not completed";
    }

    void timeoutText()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(QtHttpClient::timeoutText(std::chrono::milliseconds(ms)), text);
    }

    void refusedConnectionFails()
    {
        quint16 port = 0;
        {
            QTcpServer probe;
            // Port 0 lets the system choose a free port. Its number is kept and the listener
            // closed, so a connection to it is refused.
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        } // closed again: nothing listens there now
        const Outcome out = fetch(QUrl(QStringLiteral("http://127.0.0.1:%1/sheet").arg(port)), 5s);
        QVERIFY(!out.response);
        // A refusal ends the request at once with a code of its own, well before the 5 seconds
        // could turn it into "deadline-exceeded".
        QCOMPARE(out.code, QString("unavailable"));
        QVERIFY2(out.text.contains("refused", Qt::CaseInsensitive), qPrintable(out.text));
    }

    void redirectsAreFollowed_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("absolute");
        QTest::newRow("302 relative") << 302 << false;
        QTest::newRow("301 absolute") << 301 << true;
        QTest::newRow("307 relative") << 307 << false;
    }

    void redirectsAreFollowed()
    {
        QFETCH(int, status);
        QFETCH(bool, absolute);
        SheetServer server;
        const QByteArray target = "/export/final?gid=7";
        // The Location is either the bare path, to be resolved against the first address, or the
        // full URL of the same server.
        server.setRoute("/edit?x=1", SheetReply::redirect(absolute ? server.url(target).toEncoded() : target, status));
        server.setRoute(target, SheetReply::csv("final,body", "text/csv; charset=windows-1252"));

        const Outcome out = fetch(server.url("/edit?x=1"), 5s);
        QVERIFY2(out.response, qPrintable(out.text));
        QCOMPARE(out.response->status, 200);
        QCOMPARE(out.response->body, QString("final,body"));
        // Charset and body must both come from the final answer, not from the redirect.
        QCOMPARE(out.response->charset, QString("windows-1252"));
        const auto requests = server.requests();
        // One request for the first address and one for the target, whose query string must
        // survive the redirect.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(1).target, target);
    }

    // 50 MiB stays under the default limit of 64 MiB, so the body has to come through whole.
    void largeBody()
    {
        // 50 MB, with a line that marks each megabyte so a shifted or
        // truncated body shows.
        QByteArray bytes;
        bytes.reserve(50 * 1024 * 1024);
        const QByteArray row = "Smith,John,\xe9t\xe9,555-0100\n"; // windows-1252
        for (int mb = 0; mb < 50; ++mb) {
            const QByteArray mark = "MB" + QByteArray::number(mb) + '\n';
            bytes += mark;
            // Adds rows of 24 bytes while more than 24 are left in this megabyte. Between 1 and 24
            // bytes then remain.
            while (bytes.size() < (mb + 1) * 1024 * 1024 - row.size())
                bytes += row;
            // Fills the rest with spaces, so the next mark starts exactly on a megabyte boundary.
            // At least one space is added each time, which is why the body must end in one.
            bytes += QByteArray((mb + 1) * 1024 * 1024 - bytes.size(), ' ');
        }
        QCOMPARE(bytes.size(), 50 * 1024 * 1024);

        SheetServer server;
        server.setRoute("/big", SheetReply::csv(bytes, "text/csv; charset=windows-1252"));
        // Gives up this function's hold on the 50 MiB before the fetch, whose decoded text takes
        // two bytes per character.
        bytes.clear();
        const Outcome out = fetch(server.url("/big"), 120s);
        QVERIFY2(out.response, qPrintable(out.text));
        QCOMPARE(out.response->status, 200);
        const QString &body = out.response->body;
        // windows-1252 has one byte per character, so sizes and offsets in the text equal those in
        // the bytes. The mark of the last megabyte must therefore stand at 49 * 1024 * 1024.
        QCOMPARE(body.size(), 50 * 1024 * 1024);
        QVERIFY(body.startsWith(QStringLiteral("MB0\nSmith,John,été,555-0100\n")));
        QCOMPARE(body.mid(49 * 1024 * 1024, 5), QStringLiteral("MB49\n"));
        QVERIFY(body.endsWith(QLatin1Char(' ')));
    }

    // --- URL launcher and clipboard

    void canLaunch_data()
    {
        // Only http, https, tel and mailto can be launched, and only with something to open: a
        // host for the web addresses, a number or an address for the others.
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("can");
        QTest::newRow("https") << "https://docs.google.com/spreadsheets/d/abc/copy" << true;
        QTest::newRow("http") << "http://example.org/" << true;
        QTest::newRow("tel") << "tel:5550102000" << true;
        QTest::newRow("tel with plus") << "tel:+15550102000" << true;
        QTest::newRow("mailto") << "mailto:ann@example.org" << true;
        QTest::newRow("mailto with subject") << "mailto:ann@example.org?subject=Hi" << true;
        // QUrl turns the scheme into lower case when it parses, so this counts as https.
        QTest::newRow("upper-case scheme") << "HTTPS://example.org" << true;
        QTest::newRow("empty tel") << "tel:" << false;
        QTest::newRow("empty mailto") << "mailto:" << false;
        QTest::newRow("https without host") << "https:///path" << false;
        QTest::newRow("ftp") << "ftp://example.org/file" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        // Parsed as a relative path, not as a host, so there is no scheme to accept.
        QTest::newRow("no scheme") << "example.org" << false;
        QTest::newRow("empty") << "" << false;
    }

    void canLaunch()
    {
        QFETCH(QString, url);
        QFETCH(bool, can);
        corvane::DesktopUrlLauncher launcher;
        QCOMPARE(corvane::test::await(launcher.canLaunch(QUrl(url))), can);
        // The stand-in answers the same until told otherwise.
        corvane::test::RecordingLauncher recording;
        // Both launchers go through the same table, so tests that use the recording one start from
        // the rules of the real one.
        QCOMPARE(corvane::test::await(recording.canLaunch(QUrl(url))), can);
    }

    void launchHandsTheAddressToTheDesktop()
    {
        UrlSink sink;
        // ftp gets a handler too. When it is refused below, that is the launcher's decision and
        // not the lack of a program for it.
        for (const char *scheme : {"https", "tel", "mailto", "ftp"})
            QDesktopServices::setUrlHandler(scheme, &sink, "open");
        corvane::DesktopUrlLauncher launcher;

        QVERIFY(corvane::test::await(launcher.launch(QUrl("tel:5550102000"))));
        QVERIFY(corvane::test::await(launcher.launch(QUrl("https://example.org/x?y=1"))));
        QVERIFY(!corvane::test::await(launcher.launch(QUrl("ftp://example.org/file"))));
        QVERIFY(!corvane::test::await(launcher.launch(QUrl("mailto:"))));
        // Only the two accepted addresses reached the handler, in the order of the calls and
        // unchanged.
        QCOMPARE(sink.opened, (QList<QUrl>{QUrl("tel:5550102000"), QUrl("https://example.org/x?y=1")}));

        // Handlers apply to the whole process while sink is local, so they are removed before it
        // is destroyed.
        for (const char *scheme : {"https", "tel", "mailto", "ftp"})
            QDesktopServices::unsetUrlHandler(scheme);
    }

    void recordingLauncherAnswersPerScheme()
    {
        corvane::test::RecordingLauncher launcher;
        // The setting for a scheme governs both canLaunch() and launch(), as the next two checks
        // show.
        launcher.setCanLaunch("tel", false); // a machine that cannot dial
        QVERIFY(!corvane::test::await(launcher.canLaunch(QUrl("tel:5550100"))));
        QVERIFY(!corvane::test::await(launcher.launch(QUrl("tel:5550100"))));
        QVERIFY(corvane::test::await(launcher.launch(QUrl("mailto:ann@example.org"))));
        // It also works the other way: ftp, refused by default, is now accepted.
        launcher.setCanLaunch("ftp", true);
        QVERIFY(corvane::test::await(launcher.launch(QUrl("ftp://example.org"))));
        // The refused tel address is not recorded as launched.
        QCOMPARE(launcher.launched(), (QList<QUrl>{QUrl("mailto:ann@example.org"), QUrl("ftp://example.org")}));
        // Only canLaunch() counts as asking. The three launch() calls leave no entry here.
        QCOMPARE(launcher.asked(), QList<QUrl>{QUrl("tel:5550100")});
    }

    void clipboardTakesText()
    {
        corvane::SystemClipboard clipboard;
        corvane::test::await(clipboard.setText(QStringLiteral("(555) 010-2000 ext. 3")));
        // Reads back through Qt's own clipboard, so the text must have arrived there and not just
        // in the wrapper. The second text must replace the first.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("(555) 010-2000 ext. 3"));
        corvane::test::await(clipboard.setText(QStringLiteral("ann@example")));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("ann@example"));
    }
};

// Creates a GUI application, which the clipboard and QDesktopServices need. The guiless macro
// would create only a QCoreApplication.
QTEST_MAIN(OutsideServicesTest)
#include "tst_http.moc"

// The main window on screens of every size: the preferred size where there is
// room, otherwise what fits with its frame, a minimum never above that, and
// centred in the part of the screen without panels.
#include "main_window.h"
#include "window_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using namespace corvane;

class WindowFitTest : public QObject {
    Q_OBJECT
private slots:
    void fits_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QMargins>("margins");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QRect>("frame");
        const QMargins titleBar(1, 37, 1, 1);
        QTest::newRow("large screen: the preferred size, centred")
            << QRect(0, 32, 1920, 1048) << titleBar << QSize(900, 960) << QSize(820, 900)
            << QRect(509, 57, 902, 998);
        QTest::newRow("1366 x 768 laptop under a top panel")
            << QRect(0, 28, 1366, 740) << titleBar << QSize(900, 702) << QSize(820, 702)
            << QRect(232, 28, 902, 740);
        QTest::newRow("1280 x 720, frame not known yet")
            << QRect(0, 0, 1280, 720) << QMargins() << QSize(900, 720) << QSize(820, 720)
            << QRect(190, 0, 900, 720);
        QTest::newRow("narrower than the minimum, on a second screen")
            << QRect(1920, 0, 800, 600) << titleBar << QSize(798, 562) << QSize(798, 562)
            << QRect(1920, 0, 800, 600);
        QTest::newRow("just room for the preferred size and frame")
            << QRect(0, 0, 902, 998) << titleBar << QSize(900, 960) << QSize(820, 900)
            << QRect(0, 0, 902, 998);
    }
    void fits()
    {
        QFETCH(QRect, available);
        QFETCH(QMargins, margins);
        QFETCH(QSize, size);
        QFETCH(QSize, minimum);
        QFETCH(QRect, frame);
        const WindowFit fit = fitWindow(available, margins, QSize(900, 960), QSize(820, 900));
        QCOMPARE(fit.size, size);
        QCOMPARE(fit.minimum, minimum);
        QCOMPARE(fit.frame, frame);
        QVERIFY(available.contains(fit.frame));
    }

    // The window itself on this machine's screen (the offscreen screen is
    // 800 × 600, smaller than the window's usual minimum).
    void theWindowFitsItsScreen()
    {
        MainWindow window;
        window.placeOnScreen();
        const QRect available = window.screen()->availableGeometry();
        QVERIFY2(available.width() < MainWindow::MinWidth || available.height() < MainWindow::MinHeight,
                 "a screen smaller than the usual minimum");
        QVERIFY(window.width() <= available.width());
        QVERIFY(window.height() <= available.height());
        QVERIFY(window.minimumWidth() <= window.width());
        QVERIFY(window.minimumHeight() <= window.height());
        QVERIFY(available.contains(window.frameGeometry()));
    }
};

QTEST_MAIN(WindowFitTest)
#include "tst_window_fit.moc"

/*
 * Sizes the main window in two passes: placeOnScreen() fits it to its screen when called, and the
 * first expose repeats this if the window system reports a frame, unless useSize() has fixed the
 * size.
 */
#include "main_window.h"

#include "window_fit.h"

#include <QScreen>

namespace corvane {

MainWindow::MainWindow()
{
    setTitle(QStringLiteral("Corvane"));
    setResizeMode(QQuickView::SizeRootObjectToView);
    setMinimumSize(QSize(MinWidth, MinHeight));
    resize(ContentWidth, ContentHeight);
}

void MainWindow::placeOnScreen()
{
    QScreen *s = screen();
    if (!s || m_fixedSize)
        return;
    const WindowFit fit = fitWindow(s->availableGeometry(), frameMargins(), QSize(ContentWidth, ContentHeight),
                                    QSize(MinWidth, MinHeight));
    setMinimumSize(fit.minimum);
    resize(fit.size);
    setFramePosition(fit.frame.topLeft());
}

void MainWindow::useSize(QSize size)
{
    m_fixedSize = true;
    // Lowered first, so that a size such as 360 × 800 does not conflict with the minimum.
    setMinimumSize(QSize(1, 1));
    resize(size);
    setPosition(0, 0);
}

void MainWindow::exposeEvent(QExposeEvent *event)
{
    QQuickView::exposeEvent(event);
    // The frame (title bar, borders) is known once the window is up: the
    // first placing did not count it.
    if (!m_placedWithFrame && isExposed()) {
        // Set before placing, so an expose caused by the resize does not place again.
        m_placedWithFrame = true;
        if (!frameMargins().isNull())
            placeOnScreen();
    }
}

} // namespace corvane

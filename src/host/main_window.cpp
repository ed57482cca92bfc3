#include "main_window.h"

#include <QScreen>

namespace corvane {

MainWindow::MainWindow()
{
    setTitle(QStringLiteral("Corvane"));
    setResizeMode(QQuickView::SizeRootObjectToView);
    setMinimumSize(QSize(MinWidth, MinHeight));
    resize(ContentWidth, ContentHeight);
}

QRect MainWindow::centredIn(const QRect &available, const QSize &size)
{
    const int x = available.x() + int((available.width() - size.width()) * 0.5);
    const int y = available.y() + int((available.height() - size.height()) * 0.5);
    return QRect(QPoint(x, y), size);
}

void MainWindow::placeOnScreen()
{
    QScreen *s = screen();
    if (!s)
        return;
    const QRect frame = centredIn(s->availableGeometry(), QSize(ContentWidth, ContentHeight));
    setPosition(frame.topLeft());
}

} // namespace corvane

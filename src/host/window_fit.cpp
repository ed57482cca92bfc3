/*
 * Works out the window's geometry from its arguments alone: content size first, then the frame
 * around it.
 */
#include "window_fit.h"

#include <algorithm>

namespace corvane {

WindowFit fitWindow(const QRect &available, const QMargins &margins, QSize preferred, QSize least)
{
    // Kept at 1 or more, so margins wider than the area cannot give a negative size.
    const QSize room(std::max(1, available.width() - margins.left() - margins.right()),
                     std::max(1, available.height() - margins.top() - margins.bottom()));
    WindowFit fit;
    fit.size = preferred.boundedTo(room);
    fit.minimum = least.boundedTo(fit.size);
    const QSize outer = fit.size.grownBy(margins);
    fit.frame = QRect(QPoint(available.x() + (available.width() - outer.width()) / 2,
                             available.y() + (available.height() - outer.height()) / 2),
                      outer);
    return fit;
}

} // namespace corvane

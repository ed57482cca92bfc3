#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

namespace corvane {

// Where the main window goes on a screen, and how big it may be.
struct WindowFit {
    QSize size;    // the content
    QSize minimum; // the content's minimum
    QRect frame;   // the window with its frame (title bar, borders)
};

// The main window on a screen whose available area (without panels) is
// `available`, with a frame of `margins` around the content: `preferred`
// content where the area has room for it and its frame, else as much as fits;
// a minimum of `least`, never above what fits; centred in the area.
// A 1366 × 768 laptop (available 1366 × 740, a 37 px title bar) with
// preferred 900 × 960 and least 820 × 900 gets 900 × 703, minimum 820 × 703.
WindowFit fitWindow(const QRect &available, const QMargins &margins, QSize preferred, QSize least);

} // namespace corvane

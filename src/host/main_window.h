#pragma once

#include <QQuickView>
#include <QRect>

namespace corvane {

// The main window: content 900 × 960, centred in the screen's available area
// (the part without panels), never smaller than 820 × 900.
class MainWindow : public QQuickView {
    Q_OBJECT
public:
    static constexpr int ContentWidth = 900;
    static constexpr int ContentHeight = 960;
    static constexpr int MinWidth = 820;
    static constexpr int MinHeight = 900;

    MainWindow();

    // Where a frame of the given size goes in an available area: centred, and
    // overlapping equally on each side when the area is smaller.
    static QRect centredIn(const QRect &available, const QSize &size);
    void placeOnScreen();
};

} // namespace corvane

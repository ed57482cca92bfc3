#pragma once

#include <QQuickView>
#include <QRect>

namespace corvane {

// The main window: content 900 × 960, never smaller than 820 × 900, centred in
// the screen's available area (the part without panels). On a smaller screen
// it opens at what fits there with its frame, and its minimum is no larger.
class MainWindow : public QQuickView {
    Q_OBJECT
public:
    static constexpr int ContentWidth = 900;
    static constexpr int ContentHeight = 960;
    static constexpr int MinWidth = 820;
    static constexpr int MinHeight = 900;

    MainWindow();

    // Sizes and centres the window for its screen (again once the window
    // system has told the frame's size).
    void placeOnScreen();
    // This content size at the screen's corner, whatever the screen, with no
    // minimum (screenshots of other sizes).
    void useSize(QSize size);

protected:
    void exposeEvent(QExposeEvent *event) override;

private:
    bool m_fixedSize = false;
    bool m_placedWithFrame = false;
};

} // namespace corvane

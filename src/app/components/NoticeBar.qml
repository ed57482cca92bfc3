// A short notice at the foot of the window.
import QtQuick
import QtQuick.Controls
import Corvane

Rectangle {
    id: bar
    property alias text: label.text
    // Its parent may come later (the window's overlay, once there is a window).
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.bottomMargin: 16
    width: parent ? Math.min(parent.width - 32, Math.max(label.implicitWidth + 32, 344)) : 0
    height: Math.max(48, label.implicitHeight + 28)
    radius: 4
    color: CorvaneApp.theme.colors.inverseSurface
    opacity: 0
    visible: opacity > 0
    z: 1000

    Behavior on opacity { NumberAnimation { duration: 150 } }

    AppLabel {
        id: label
        objectName: "noticeText"
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        color: CorvaneApp.theme.colors.inverseOnSurface
        font: CorvaneApp.theme.fonts.bodyMedium
    }

    Timer {
        id: hideTimer
        onTriggered: bar.opacity = 0
    }

    function show(message, ms) {
        label.text = message
        bar.opacity = 1
        hideTimer.interval = ms > 0 ? ms : 4000
        hideTimer.restart()
    }
}

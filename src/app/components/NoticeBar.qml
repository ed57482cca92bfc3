// A short notice at the foot of the window, with at most one action beside
// its text (a Material snackbar): show(message, ms, actionText); the action's
// button emits actionTriggered() and hides the notice.
import QtQuick
import QtQuick.Layouts
import Corvane

Rectangle {
    id: bar
    property alias text: label.text
    property string actionText
    signal actionTriggered()

    // Its parent may come later (the window's overlay, once there is a window).
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.bottomMargin: 16
    width: parent ? Math.min(parent.width - 32, Math.max(row.implicitWidth + 32, 344)) : 0
    height: Math.max(48, row.implicitHeight + 28)
    radius: 4
    color: CorvaneApp.theme.colors.inverseSurface
    opacity: 0
    visible: opacity > 0
    z: 1000

    Behavior on opacity { NumberAnimation { duration: 150 } }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: bar.actionText !== "" ? 8 : 16
        spacing: 8

        AppLabel {
            id: label
            objectName: "noticeText"
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            color: CorvaneApp.theme.colors.inverseOnSurface
            font: CorvaneApp.theme.fonts.bodyMedium
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
        TextButton {
            objectName: "noticeAction"
            visible: bar.actionText !== ""
            text: bar.actionText
            contentColor: CorvaneApp.theme.colors.inversePrimary
            Layout.alignment: Qt.AlignVCenter
            onClicked: {
                bar.opacity = 0
                bar.actionTriggered()
            }
        }
    }

    Timer {
        id: hideTimer
        onTriggered: bar.opacity = 0
    }

    function show(message, ms, action) {
        label.text = message
        bar.actionText = action || ""
        bar.opacity = 1
        hideTimer.interval = ms > 0 ? ms : 4000
        hideTimer.restart()
    }
}

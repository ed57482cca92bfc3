// The notice at the foot of the window while the team server cannot be
// reached: it stays until the connection is back (CorvaneApp.place).
import QtQuick
import QtQuick.Layouts
import Corvane

Rectangle {
    id: bar
    readonly property string text: CorvaneApp.place.offlineText
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.bottomMargin: 16
    width: parent ? Math.min(parent.width - 32, Math.max(row.implicitWidth + 32, 344)) : 0
    height: Math.max(48, row.implicitHeight + 28)
    radius: 4
    color: CorvaneApp.theme.colors.inverseSurface
    opacity: text !== "" ? 1 : 0
    visible: opacity > 0
    z: 1000

    Behavior on opacity { NumberAnimation { duration: 150 } }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12
        Icon {
            name: "cloud_off"
            color: CorvaneApp.theme.colors.inverseOnSurface
        }
        AppLabel {
            objectName: "offlineText"
            Layout.fillWidth: true
            text: bar.text
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            color: CorvaneApp.theme.colors.inverseOnSurface
            font: CorvaneApp.theme.fonts.bodyMedium
        }
    }
}

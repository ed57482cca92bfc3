// The home dashboard's place in the gate; its cards come with the dashboard work.
import QtQuick
import QtQuick.Controls
import Corvane

Item {
    objectName: "homeScreen"
    Label {
        anchors.centerIn: parent
        text: "Home"
        font.pixelSize: 28
        color: CorvaneApp.theme.colors.onSurface
    }
}

// The settings screen's place in the gate; its sections come with the settings work.
import QtQuick
import QtQuick.Controls
import Corvane

Item {
    objectName: "settingsScreen"
    Label {
        anchors.centerIn: parent
        text: "Settings"
        font.pixelSize: 28
        color: CorvaneApp.theme.colors.onSurface
    }
}

// The page of an area that has no screen of its own yet: it names the area.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

Page {
    id: page
    objectName: "areaPage"
    property string title

    background: Rectangle { color: CorvaneApp.theme.colors.surface }

    header: ToolBar {
        background: Rectangle { color: CorvaneApp.theme.colors.surface }
        RowLayout {
            anchors.fill: parent
            ToolButton {
                objectName: "backButton"
                text: "\ue5c4"
                font.family: "Material Icons"
                font.pixelSize: 24
                onClicked: CorvaneApp.pop()
            }
            Label {
                text: page.title
                font.pixelSize: 22
                color: CorvaneApp.theme.colors.onSurface
                Layout.fillWidth: true
            }
        }
    }

    Label {
        objectName: "areaTitle"
        anchors.centerIn: parent
        text: page.title
        font.pixelSize: 22
        color: CorvaneApp.theme.colors.onSurfaceVariant
    }
}

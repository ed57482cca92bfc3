// The page of an area that has no screen of its own yet: it names the area.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

Page {
    id: page
    objectName: "areaPage"

    background: Rectangle { color: CorvaneApp.theme.colors.surface }

    header: ToolBar {
        background: Rectangle { color: CorvaneApp.theme.colors.surface }
        height: 64
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            spacing: 4
            IconButton {
                objectName: "backButton"
                iconName: "arrow_back"
                toolTip: "Back"
                onClicked: CorvaneApp.pop()
            }
            AppLabel {
                text: page.title
                font: CorvaneApp.theme.fonts.titleLarge
                color: CorvaneApp.theme.colors.onSurface
                Layout.fillWidth: true
            }
        }
    }

    AppLabel {
        objectName: "areaTitle"
        anchors.centerIn: parent
        text: page.title
        font: CorvaneApp.theme.fonts.titleLarge
        color: CorvaneApp.theme.colors.onSurfaceVariant
    }
}

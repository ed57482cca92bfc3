// One log entry of the list: the name (a lock after it when private), the day
// and kind, the note, and a menu with Edit and Delete. A tap opens the details.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

ItemDelegate {
    id: row
    objectName: "logEntry_" + name

    required property int index
    required property string name
    required property string subtitle
    required property bool isPrivate

    signal openRequested()
    signal editRequested()
    signal deleteRequested()

    readonly property var colors: CorvaneApp.theme.colors

    padding: 0
    topPadding: 12
    bottomPadding: 12
    leftPadding: 16
    rightPadding: 0
    hoverEnabled: true
    onClicked: openRequested()
    focusPolicy: Qt.StrongFocus
    Accessible.name: name + ", " + subtitle

    // Inside the row: the list clips what lies beyond it.
    FocusRing { gap: -2; radius: 4 }

    background: Rectangle {
        color: row.pressed ? Qt.rgba(row.colors.onSurface.r, row.colors.onSurface.g, row.colors.onSurface.b, 0.10)
               : row.hovered ? Qt.rgba(row.colors.onSurface.r, row.colors.onSurface.g, row.colors.onSurface.b, 0.05)
               : "transparent"
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: row.colors.outlineVariant
        }
    }

    contentItem: RowLayout {
        spacing: 8

        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true

            RowLayout {
                spacing: 6
                Layout.fillWidth: true
                AppText {
                    objectName: "rowTitle"
                    text: row.name
                    font: CorvaneApp.theme.fonts.bodyLarge
                    color: row.colors.onSurface
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.maximumWidth: Math.ceil(implicitWidth)
                    Layout.preferredWidth: Math.ceil(implicitWidth)
                    Layout.minimumWidth: 0
                    Layout.fillWidth: true
                }
                Icon {
                    objectName: "privateMark"
                    visible: row.isPrivate
                    name: "lock"
                    size: 16
                    color: row.colors.onSurfaceVariant
                }
                Item { Layout.fillWidth: true }
            }
            AppText {
                objectName: "rowSubtitle"
                text: row.subtitle
                font: CorvaneApp.theme.fonts.bodyMedium
                color: row.colors.onSurfaceVariant
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: 3
                Layout.fillWidth: true
            }
        }

        IconButton {
            objectName: "rowMenuButton"
            iconName: "more_vert"
            toolTip: "More options"
            Layout.alignment: Qt.AlignTop
            onClicked: menu.open()

            RowMenu {
                id: menu
                onEditChosen: row.editRequested()
                onDeleteChosen: row.deleteRequested()
            }
        }
    }
}

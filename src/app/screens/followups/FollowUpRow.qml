// One follow-up of the list: the tick, the name (struck through when done,
// "OVERDUE" after it when late), the due day and the note, and a menu with
// Edit and Delete. A tap opens the details.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

ItemDelegate {
    id: row
    objectName: "followUp_" + name

    required property int index
    required property string name
    required property string subtitle
    required property bool completed
    required property bool overdue

    signal toggleRequested()
    signal openRequested()
    signal editRequested()
    signal deleteRequested()

    readonly property var colors: CorvaneApp.theme.colors

    padding: 0
    topPadding: 10
    bottomPadding: 10
    leftPadding: 4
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
            // The thin divider between rows.
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: row.colors.outlineVariant
        }
    }

    contentItem: RowLayout {
        spacing: 8

        CheckBox {
            objectName: "completedBox"
            checked: row.completed
            // The box shows what the store holds: a tick is a write, and the
            // list redraws from the store.
            nextCheckState: function () { return checkState }
            onClicked: row.toggleRequested()
            Material.accent: row.colors.primary
            Layout.alignment: Qt.AlignTop
        }

        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter

            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                AppText {
                    objectName: "rowTitle"
                    text: row.name
                    font.family: CorvaneApp.theme.fonts.bodyLarge.family
                    font.pixelSize: CorvaneApp.theme.fonts.bodyLarge.pixelSize
                    font.letterSpacing: CorvaneApp.theme.fonts.bodyLarge.letterSpacing
                    font.strikeout: row.completed
                    color: row.completed ? row.colors.onSurfaceVariant : row.colors.onSurface
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.fillWidth: !overdueMark.visible
                    Layout.maximumWidth: Math.ceil(implicitWidth)
                    Layout.preferredWidth: Math.ceil(implicitWidth)
                    Layout.minimumWidth: 0
                }
                AppText {
                    id: overdueMark
                    objectName: "overdueMark"
                    visible: row.overdue
                    text: "OVERDUE"
                    font.family: CorvaneApp.theme.fonts.labelSmall.family
                    font.pixelSize: CorvaneApp.theme.fonts.labelSmall.pixelSize
                    font.weight: Font.Bold
                    font.letterSpacing: 0.5
                    color: row.colors.error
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
                maximumLineCount: 2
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

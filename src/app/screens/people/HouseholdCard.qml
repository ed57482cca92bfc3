// One household of the People screen: its title and member count, opening
// to one tile per member.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

Rectangle {
    id: card
    objectName: "household_" + displayName

    required property int index
    required property string displayName
    required property string countText
    required property bool expanded
    required property var members

    signal toggled()
    signal memberTapped(int member)

    readonly property var colors: CorvaneApp.theme.colors

    implicitHeight: column.implicitHeight
    radius: 12
    color: colors.surfaceContainerLow
    border.color: colors.outlineVariant
    border.width: 1
    clip: true

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0

        ItemDelegate {
            objectName: "householdHeader"
            Layout.fillWidth: true
            implicitHeight: 64
            onClicked: card.toggled()
            contentItem: RowLayout {
                spacing: 12
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    Label {
                        objectName: "householdTitle"
                        text: card.displayName
                        font.pixelSize: 16
                        font.weight: Font.Medium
                        color: card.colors.onSurface
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "householdCount"
                        text: card.countText
                        font.pixelSize: 13
                        color: card.colors.onSurfaceVariant
                    }
                }
                Label {
                    text: card.expanded ? "expand_less" : "expand_more"
                    font.family: "Material Icons"
                    font.pixelSize: 24
                    color: card.colors.onSurfaceVariant
                }
            }
        }

        Repeater {
            model: card.expanded ? card.members : []
            delegate: ItemDelegate {
                id: tile
                required property var modelData
                required property int index
                objectName: "member_" + modelData.title
                Layout.fillWidth: true
                implicitHeight: 60
                onClicked: card.memberTapped(index)
                contentItem: RowLayout {
                    spacing: 12
                    ColumnLayout {
                        spacing: 2
                        Layout.fillWidth: true
                        Layout.leftMargin: 8
                        Label {
                            text: tile.modelData.title
                            font.pixelSize: 15
                            color: card.colors.onSurface
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        Label {
                            text: tile.modelData.subtitle
                            font.pixelSize: 13
                            color: card.colors.onSurfaceVariant
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                    }
                    Label {
                        text: "chevron_right"
                        font.family: "Material Icons"
                        font.pixelSize: 22
                        color: card.colors.onSurfaceVariant
                    }
                }
            }
        }
    }
}

// One household of the People screen: its title and member count, opening
// to one tile per member.
import QtQuick
import QtQuick.Layouts
import Corvane

AppCard {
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

    // (The shared card takes its height from its content only when told.)
    implicitHeight: contentHeight + topPadding + bottomPadding
    padding: 0
    outlined: true

    Column {
        width: parent.width

        AppCard {
            id: header
            objectName: "householdHeader"
            width: parent.width
            implicitHeight: contentHeight + topPadding + bottomPadding
            clickable: true
            color: "transparent"
            padding: 12
            leftPadding: 16
            onClicked: card.toggled()

            RowLayout {
                width: parent.width
                spacing: 12
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        objectName: "householdTitle"
                        text: card.displayName
                        font.family: "Roboto"
                        font.pixelSize: 16
                        font.weight: Font.Medium
                        color: card.colors.onSurface
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Text {
                        objectName: "householdCount"
                        text: card.countText
                        font.family: "Roboto"
                        font.pixelSize: 13
                        color: card.colors.onSurfaceVariant
                    }
                }
                Icon {
                    name: "expand_more"
                    rotation: card.expanded ? 180 : 0
                    Behavior on rotation { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
                }
            }
        }

        Repeater {
            model: card.expanded ? card.members : []
            delegate: AppCard {
                id: tile
                required property var modelData
                required property int index
                objectName: "member_" + modelData.title
                width: parent ? parent.width : 0
                implicitHeight: contentHeight + topPadding + bottomPadding
                clickable: true
                color: "transparent"
                radius: 0
                padding: 10
                leftPadding: 24
                rightPadding: 12
                onClicked: card.memberTapped(index)
                RowLayout {
                    width: parent.width
                    spacing: 12
                    ColumnLayout {
                        spacing: 2
                        Layout.fillWidth: true
                        Text {
                            objectName: "memberTitle"
                            text: tile.modelData.title
                            font.family: "Roboto"
                            font.pixelSize: 15
                            color: card.colors.onSurface
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        Text {
                            objectName: "memberSubtitle"
                            text: tile.modelData.subtitle
                            font.family: "Roboto"
                            font.pixelSize: 13
                            color: card.colors.onSurfaceVariant
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                    }
                    Icon {
                        name: "chevron_right"
                        size: 22
                    }
                }
            }
        }

        Item { width: 1; height: card.expanded ? 8 : 0 }
    }
}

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

        TapRow {
            objectName: "householdHeader"
            width: parent.width
            verticalPadding: 12
            leftPadding: 16
            onTapped: card.toggled()
            radius: card.radius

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
            delegate: TapRow {
                id: tile
                required property var modelData
                required property int index
                objectName: "member_" + modelData.title
                width: parent ? parent.width : 0
                verticalPadding: 10
                leftPadding: 24
                onTapped: card.memberTapped(index)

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

    // A row that answers a tap, with press and hover feedback.
    component TapRow: Item {
        id: row
        default property alias content: holder.data
        property real verticalPadding: 12
        property real leftPadding: 16
        property real rightPadding: 12
        property real radius: 0
        signal tapped()

        implicitHeight: holder.childrenRect.height + 2 * verticalPadding

        Rectangle {
            anchors.fill: parent
            radius: row.radius
            color: card.colors.onSurface
            opacity: tap.pressed ? 0.10 : tap.containsMouse ? 0.06 : 0
            Behavior on opacity { NumberAnimation { duration: 100 } }
        }
        Item {
            id: holder
            x: row.leftPadding
            y: row.verticalPadding
            width: row.width - row.leftPadding - row.rightPadding
            height: childrenRect.height
        }
        MouseArea {
            id: tap
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: row.tapped()
        }
    }
}

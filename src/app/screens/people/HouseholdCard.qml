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

    padding: 0
    outlined: true

    ExpandableSection {
        id: section
        width: card.width
        title: card.displayName
        subtitle: card.countText
        onToggled: card.toggled()

        // The controller keeps which cards are open, across regroupings.
        Binding {
            target: section
            property: "expanded"
            value: card.expanded
        }

        Repeater {
            model: card.expanded ? card.members : []
            delegate: AppCard {
                id: tile
                required property var modelData
                required property int index
                objectName: "member_" + modelData.title
                width: section.width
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
                        AppText {
                            objectName: "memberTitle"
                            text: tile.modelData.title
                            font: CorvaneApp.theme.fonts.bodyLarge
                            color: card.colors.onSurface
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        AppText {
                            objectName: "memberSubtitle"
                            text: tile.modelData.subtitle
                            font: CorvaneApp.theme.fonts.bodyMedium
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
    }
}

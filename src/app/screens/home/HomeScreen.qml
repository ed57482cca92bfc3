// The home dashboard: the sign-in status, the area cards in three sections,
// and the settings button. Every area opens on top of it.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

Page {
    id: page
    objectName: "homeScreen"

    readonly property var colors: CorvaneApp.theme.colors
    Material.accent: colors.primary
    Material.primary: colors.primary

    HomeScreenState { id: home }

    // Back on home from the screen a card opened: that card's line reloads.
    onVisibleChanged: if (visible) home.returned()

    // An area asked for from elsewhere (the follow-up reminder) opens as a
    // tap on its card does.
    Connections {
        target: CorvaneApp
        function onOpenAreaRequested(title) { home.openCard(title) }
    }

    background: Rectangle { color: page.colors.surface }

    header: ToolBar {
        height: 64
        background: Rectangle { color: page.colors.surface }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 8
            AppLabel {
                objectName: "homeTitle"
                text: "Stellwick"
                font: CorvaneApp.theme.fonts.titleLarge
                color: page.colors.onSurface
                Layout.fillWidth: true
            }
            IconButton {
                objectName: "settingsButton"
                iconName: "settings"
                toolTip: "Settings"
                onClicked: home.openSettings()
            }
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            y: 16
            width: Math.min(flick.width - 32, 720)
            x: (flick.width - width) / 2
            spacing: 0

            RowLayout {
                objectName: "homeStatus"
                spacing: 8
                Layout.bottomMargin: 8
                Icon {
                    objectName: "homeStatusIcon"
                    name: home.statusIcon
                    size: 18
                    color: home.signedIn ? page.colors.primary : page.colors.onSurfaceVariant
                }
                AppLabel {
                    objectName: "homeStatusText"
                    text: home.statusText
                    font: CorvaneApp.theme.fonts.bodyMedium
                    color: page.colors.onSurfaceVariant
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }

            Repeater {
                model: home.sections
                delegate: ColumnLayout {
                    id: section
                    required property string heading
                    required property HomeCardListModel cards
                    objectName: "section_" + heading
                    spacing: 12
                    Layout.fillWidth: true

                    SectionHeader {
                        objectName: "sectionHeading"
                        text: section.heading
                        Layout.topMargin: 16
                    }

                    Repeater {
                        model: section.cards
                        delegate: HomeCard {
                            required title
                            required subtitle
                            required featured
                            required tagline
                            required property string icon
                            objectName: "card_" + title
                            glyph: icon
                            Layout.fillWidth: true
                            onClicked: home.openCard(title)
                        }
                    }
                }
            }
        }
    }
}

// "Theme": System, Light or Dark, in an outlined frame with its label on the border.
import QtQuick
import QtQuick.Controls
import Corvane

ComboBox {
    id: box
    required property SettingsScreenState settings
    readonly property var colors: CorvaneApp.theme.colors

    model: settings.themeChoices
    currentIndex: settings.themeIndex
    onActivated: index => {
        settings.chooseTheme(index)
        currentIndex = Qt.binding(() => box.settings.themeIndex)
    }
    implicitHeight: 56
    topInset: 0
    bottomInset: 0
    leftPadding: 16
    font: CorvaneApp.theme.fonts.bodyLarge

    contentItem: AppText {
        leftPadding: 0
        text: box.displayText
        font: box.font
        color: box.colors.onSurface
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: 4
        color: "transparent"
        border.width: box.activeFocus ? 2 : 1
        border.color: box.activeFocus ? box.colors.primary : box.hovered ? box.colors.onSurface : box.colors.outline
        Rectangle {
            x: 12
            y: -height / 2
            width: label.implicitWidth + 8
            height: label.implicitHeight
            color: box.colors.surface
            AppText {
                id: label
                x: 4
                text: "Theme"
                font: CorvaneApp.theme.fonts.bodySmall
                color: box.activeFocus ? box.colors.primary : box.colors.onSurfaceVariant
            }
        }
    }
    indicator: Icon {
        x: box.width - width - 12
        y: (box.height - height) / 2
        name: box.popup.visible ? "arrow_drop_up" : "arrow_drop_down"
        color: box.colors.onSurfaceVariant
    }
    delegate: ItemDelegate {
        id: choice
        required property int index
        required property string modelData
        objectName: "themeChoice_" + modelData
        width: box.width
        highlighted: box.highlightedIndex === index
        contentItem: AppText {
            text: choice.modelData
            font: CorvaneApp.theme.fonts.bodyLarge
            color: box.colors.onSurface
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            color: choice.highlighted ? box.colors.surfaceContainerHighest : "transparent"
        }
    }
    // A Material 3 menu: below the field, rounded, on a soft shadow, tall
    // enough for every choice and both paddings (the style counts one).
    popup.y: box.height + 4
    popup.topPadding: 8
    popup.bottomPadding: 8
    popup.height: Math.min(popup.contentItem.implicitHeight + popup.topPadding + popup.bottomPadding,
                           box.Window.height - popup.topMargin - popup.bottomMargin)
    popup.background: Item {
        Rectangle {
            anchors.fill: parent
            anchors.topMargin: 3
            anchors.leftMargin: -1
            anchors.rightMargin: -1
            anchors.bottomMargin: -4
            radius: 8
            color: Qt.rgba(0, 0, 0, CorvaneApp.theme.dark ? 0.5 : 0.12)
        }
        Rectangle {
            anchors.fill: parent
            anchors.topMargin: 1
            anchors.bottomMargin: -2
            radius: 6
            color: Qt.rgba(0, 0, 0, CorvaneApp.theme.dark ? 0.45 : 0.14)
        }
        Rectangle {
            anchors.fill: parent
            radius: 4
            color: box.colors.surfaceContainer
        }
    }
}

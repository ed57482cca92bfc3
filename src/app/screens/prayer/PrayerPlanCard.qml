// The Daily Plan card: a header that opens and closes it (title, the current
// setting and an arrow), the households-per-day stepper and the weekdays-only
// switch when open, and the forecast line.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

AppCard {
    id: card

    property PrayerScreenState screen
    readonly property var colors: CorvaneApp.theme.colors

    ColumnLayout {
        width: parent.width
        spacing: 8

        AbstractButton {
            id: header
            objectName: "planHeader"
            Layout.fillWidth: true
            implicitHeight: 36
            onClicked: card.screen.togglePlan()
            contentItem: RowLayout {
                spacing: 8
                Icon {
                    name: "event_repeat"
                    size: 20
                    color: card.colors.primary
                }
                AppLabel {
                    text: "Daily Plan"
                    font.pixelSize: 16
                    font.weight: Font.Medium
                    color: card.colors.onSurface
                }
                Item { Layout.fillWidth: true }
                AppLabel {
                    objectName: "planSetting"
                    text: card.screen.planSettingText
                    font.pixelSize: 14
                    color: card.colors.onSurfaceVariant
                }
                Icon {
                    name: card.screen.planOpen ? "keyboard_arrow_up" : "keyboard_arrow_down"
                    color: card.colors.onSurfaceVariant
                }
            }
            background: null
        }

        RowLayout {
            visible: card.screen.planOpen
            Layout.fillWidth: true
            spacing: 4
            AppLabel {
                text: "Households per day"
                font.pixelSize: 14
                color: card.colors.onSurface
                Layout.fillWidth: true
            }
            IconButton {
                objectName: "planDecrease"
                iconName: "remove"
                toolTip: "Decrease"
                onClicked: card.screen.decreasePerDay()
            }
            AppLabel {
                objectName: "planValue"
                text: card.screen.planValueText
                font.pixelSize: 16
                font.weight: Font.Medium
                color: card.colors.onSurface
                horizontalAlignment: Text.AlignHCenter
                Layout.minimumWidth: 40
            }
            IconButton {
                objectName: "planIncrease"
                iconName: "add"
                toolTip: "Increase"
                onClicked: card.screen.increasePerDay()
            }
            TextButton {
                objectName: "planReset"
                text: "Reset"
                onClicked: card.screen.resetPerDay()
            }
        }

        ColumnLayout {
            visible: card.screen.planOpen
            Layout.fillWidth: true
            spacing: 0
            AppSwitch {
                objectName: "weekdaysSwitch"
                text: "Weekdays only"
                checked: card.screen.weekdaysOnly
                Layout.fillWidth: true
                onToggled: card.screen.setWeekdaysOnly(checked)
            }
            AppLabel {
                text: "Skip Saturdays and Sundays (no households assigned)."
                font.pixelSize: 12
                color: card.colors.onSurfaceVariant
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }

        AppLabel {
            objectName: "forecastText"
            text: card.screen.forecastText
            Layout.topMargin: card.screen.planOpen ? 6 : 0
            font.pixelSize: 13
            color: card.colors.onSurfaceVariant
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}

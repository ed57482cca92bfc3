// The team's shared requests that are still active (pastors and approved
// leaders only), newest first.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

BottomSheet {
    id: sheet
    objectName: "teamSheet"

    property PrayerScreenState screen
    readonly property var colors: CorvaneApp.theme.colors
    readonly property bool allowed: screen && screen.teamState !== PrayerScreenState.NotAllowed

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 12

        AppLabel {
            text: "Team Requests"
            font.pixelSize: 26
            color: sheet.colors.onSurface
            Layout.fillWidth: true
        }
        AppLabel {
            objectName: "teamIntro"
            visible: sheet.allowed
            text: "Shared requests across the church that are still active."
            font.pixelSize: 14
            color: sheet.colors.onSurfaceVariant
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        ProgressRing {
            visible: sheet.screen && sheet.screen.teamState === PrayerScreenState.Loading
            running: visible
            size: 32
            Layout.alignment: Qt.AlignHCenter
        }
        AppLabel {
            objectName: "teamText"
            visible: text !== ""
            text: sheet.screen ? sheet.screen.teamText : ""
            font.pixelSize: 14
            color: sheet.screen && sheet.screen.teamState === PrayerScreenState.Error ? sheet.colors.error
                                                                                      : sheet.colors.onSurfaceVariant
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        ListView {
            id: list
            objectName: "teamList"
            visible: sheet.screen && sheet.screen.teamState === PrayerScreenState.List
            model: sheet.screen ? sheet.screen.teamRequests : null
            spacing: 8
            clip: true
            Layout.fillWidth: true
            Layout.fillHeight: true
            ScrollBar.vertical: ScrollBar {}
            delegate: AppCard {
                id: teamCard
                required property int index
                required property string teamName
                required property string text
                required property string teamLine
                objectName: "teamCard_" + index
                width: ListView.view.width
                color: sheet.colors.surfaceContainer
                RowLayout {
                    width: parent.width
                    spacing: 12
                    Icon {
                        name: "groups"
                        color: sheet.colors.primary
                        Layout.alignment: Qt.AlignTop
                    }
                    ColumnLayout {
                        spacing: 3
                        Layout.fillWidth: true
                        AppLabel {
                            objectName: "teamCardName"
                            text: teamCard.teamName
                            font.pixelSize: 15
                            font.weight: Font.Medium
                            color: sheet.colors.onSurface
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        AppLabel {
                            objectName: "teamCardText"
                            text: teamCard.text
                            font.pixelSize: 15
                            color: sheet.colors.onSurface
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                        AppLabel {
                            objectName: "teamCardLine"
                            text: teamCard.teamLine
                            font.pixelSize: 12
                            color: sheet.colors.onSurfaceVariant
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                    }
                }
            }
        }
        Item {
            visible: !list.visible
            Layout.fillHeight: true
        }
    }
}

// One household in a sheet: its name, and a prayer-request card for each
// member in the household's order.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

BottomSheet {
    id: sheet
    objectName: "householdSheet"

    property PrayerScreenState screen
    readonly property var colors: CorvaneApp.theme.colors

    function show() {
        flick.contentY = 0
        open()
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: body.implicitHeight + 16
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: body
            x: 8
            width: flick.width - 16
            spacing: 12

            AppLabel {
                objectName: "householdSheetName"
                text: sheet.screen ? sheet.screen.openHouseholdName : ""
                font.pixelSize: 26
                color: sheet.colors.onSurface
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            AppLabel {
                text: "Prayer requests for each person in this household will live here."
                font.pixelSize: 14
                color: sheet.colors.onSurfaceVariant
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            AppLabel {
                objectName: "noMembers"
                visible: sheet.screen && sheet.screen.openMembers.count === 0
                text: "No members listed."
                font.pixelSize: 14
                color: sheet.colors.onSurfaceVariant
                Layout.fillWidth: true
            }
            Repeater {
                model: sheet.screen ? sheet.screen.openMembers : null
                delegate: PrayerMemberCard {
                    required property int index
                    required property string personId
                    required property string name
                    required property string householdId
                    required property bool isChild
                    objectName: "memberCard_" + index
                    screen: sheet.screen
                    memberPersonId: personId
                    memberName: name
                    memberHouseholdId: householdId
                    memberIsChild: isChild
                    Layout.fillWidth: true
                    onAddRequested: (card) => personSheet.openFor(card)
                }
            }
        }
    }

    PrayerPersonRequestSheet {
        id: personSheet
        screen: sheet.screen
    }
}

// The year picker: a 280 px sheet from the bottom with Cancel, the title
// "Select Year" and Done above a turning wheel of the years. Only Done
// changes the year.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

BottomSheet {
    id: sheet
    objectName: "yearSheet"

    property var years: []
    signal yearChosen(int year)

    readonly property var colors: CorvaneApp.theme.colors
    height: 280
    topPadding: 20
    leftPadding: 8
    rightPadding: 8
    bottomPadding: 8

    function openAt(year) {
        const i = years.indexOf(year)
        wheel.currentIndex = i >= 0 ? i : 0
        open()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            TextButton {
                objectName: "yearCancel"
                text: "Cancel"
                onClicked: sheet.close()
            }
            AppLabel {
                text: "Select Year"
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: sheet.colors.onSurface
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            TextButton {
                objectName: "yearDone"
                text: "Done"
                onClicked: {
                    sheet.yearChosen(sheet.years[wheel.currentIndex])
                    sheet.close()
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 4
            implicitHeight: 1
            color: sheet.colors.outlineVariant
        }
        Tumbler {
            id: wheel
            objectName: "yearWheel"
            model: sheet.years
            visibleItemCount: 5
            wrap: false
            Layout.fillWidth: true
            Layout.fillHeight: true
            delegate: AppLabel {
                required property var modelData
                required property int index
                objectName: "yearItem_" + modelData
                text: modelData
                font.pixelSize: index === wheel.currentIndex ? 22 : 18
                font.weight: index === wheel.currentIndex ? Font.DemiBold : Font.Normal
                color: index === wheel.currentIndex ? sheet.colors.onSurface : sheet.colors.onSurfaceVariant
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                opacity: 1.0 - Math.abs(Tumbler.displacement) / (wheel.visibleItemCount / 2 + 0.5)
            }
            // The selection band.
            Rectangle {
                z: -1
                anchors.verticalCenter: parent.verticalCenter
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(parent.width - 32, 320)
                height: parent.availableHeight / wheel.visibleItemCount
                radius: 12
                color: sheet.colors.surfaceContainerHighest
            }
        }
    }
}

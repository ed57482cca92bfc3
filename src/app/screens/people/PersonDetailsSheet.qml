// One person in a sheet rising from the bottom of the window: name, child
// line, household, the two ids, and the sheet's extra columns. A tap opens
// mail, phone or map; a long press copies.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

Drawer {
    id: sheet
    objectName: "personDetailsSheet"

    readonly property var colors: CorvaneApp.theme.colors
    Material.accent: colors.primary
    property alias details: details

    function show(person) {
        details.person = person
        flick.contentY = 0
        open()
    }

    edge: Qt.BottomEdge
    width: parent ? parent.width : 0
    height: (parent ? parent.height : 0) * 0.92
    modal: true
    interactive: opened

    PersonDetailsState { id: details }

    background: Rectangle {
        color: sheet.colors.surfaceContainerLow
        radius: 28
        // Square off the lower corners.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 28
            color: parent.color
        }
    }

    Rectangle {
        objectName: "dragHandle"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 12
        width: 32
        height: 4
        radius: 2
        color: sheet.colors.onSurfaceVariant
        opacity: 0.4
    }

    Flickable {
        id: flick
        anchors.fill: parent
        anchors.topMargin: 28
        contentWidth: width
        contentHeight: body.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: body
            width: Math.min(flick.width - 48, 720)
            x: (flick.width - width) / 2
            spacing: 12

            Label {
                objectName: "personName"
                text: details.name
                font.pixelSize: 28
                color: sheet.colors.onSurface
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }

            RowLayout {
                objectName: "childLine"
                visible: details.isChild
                spacing: 6
                Label {
                    text: "child_care"
                    font.family: "Material Icons"
                    font.pixelSize: 18
                    color: sheet.colors.onSurfaceVariant
                }
                Label {
                    text: "Child"
                    color: sheet.colors.onSurfaceVariant
                }
            }

            Label {
                objectName: "householdLabel"
                text: details.householdLabel
                color: sheet.colors.onSurfaceVariant
                Layout.fillWidth: true
                wrapMode: Text.Wrap
            }

            Rectangle {
                objectName: "recordIdsCard"
                Layout.fillWidth: true
                Layout.topMargin: 4
                implicitHeight: ids.implicitHeight + 32
                radius: 12
                color: sheet.colors.secondaryContainer

                ColumnLayout {
                    id: ids
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 8
                    Label {
                        text: "Record IDs"
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: sheet.colors.onSecondaryContainer
                    }
                    IdRow {
                        objectName: "personIdRow"
                        label: "Person ID"
                        value: details.personIdText
                        onCopy: details.copyPersonId()
                    }
                    IdRow {
                        objectName: "householdIdRow"
                        label: "Household ID"
                        value: details.householdIdText
                        onCopy: details.copyHouseholdId()
                    }
                }
            }

            Repeater {
                model: details.entries
                delegate: ItemDelegate {
                    id: entry
                    required property var modelData
                    required property int index
                    objectName: "entry_" + modelData.key
                    Layout.fillWidth: true
                    leftPadding: 0
                    rightPadding: 0
                    onClicked: details.tapEntry(index)
                    onPressAndHold: details.copyEntry(index)
                    contentItem: RowLayout {
                        spacing: 12
                        Label {
                            text: entry.modelData.key
                            color: sheet.colors.onSurfaceVariant
                            font.pixelSize: 13
                            topPadding: 2
                            elide: Text.ElideRight
                            Layout.preferredWidth: 120
                            Layout.alignment: Qt.AlignTop
                        }
                        Label {
                            objectName: "entryValue"
                            text: entry.modelData.value
                            font.underline: entry.modelData.underlined
                            color: entry.modelData.underlined ? sheet.colors.primary : sheet.colors.onSurface
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignTop
                        }
                    }
                }
            }

            Label {
                objectName: "noDetails"
                visible: details.entries.length === 0
                text: "No details available for the selected columns."
                color: sheet.colors.onSurfaceVariant
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    component IdRow: RowLayout {
        id: idRow
        property string label
        property string value
        signal copy()
        spacing: 12
        Label {
            text: idRow.label
            font.pixelSize: 13
            color: sheet.colors.onSecondaryContainer
            opacity: 0.8
            Layout.preferredWidth: 120
        }
        Label {
            objectName: "idValue"
            text: idRow.value
            color: sheet.colors.onSecondaryContainer
            Layout.fillWidth: true
            elide: Text.ElideRight
            MouseArea {
                anchors.fill: parent
                onPressAndHold: idRow.copy()
            }
        }
    }
}

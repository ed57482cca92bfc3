// One person in a sheet rising from the bottom of the window: name, child
// line, household, the two ids, and the sheet's extra columns. A tap opens
// mail, phone or map; a long press copies.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

BottomSheet {
    id: sheet
    objectName: "personDetailsSheet"

    readonly property var colors: CorvaneApp.theme.colors
    property alias details: details

    function show(person) {
        details.person = person
        flick.contentY = 0
        open()
    }

    PersonDetailsState { id: details }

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

            AppText {
                objectName: "personName"
                text: details.name
                font: CorvaneApp.theme.fonts.headlineMedium
                color: sheet.colors.onSurface
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }

            RowLayout {
                objectName: "childLine"
                visible: details.isChild
                spacing: 6
                Icon {
                    name: "child_care"
                    size: 18
                }
                AppText {
                    text: "Child"
                    font: CorvaneApp.theme.fonts.bodyMedium
                    color: sheet.colors.onSurfaceVariant
                }
            }

            AppText {
                objectName: "householdLabel"
                text: details.householdLabel
                font: CorvaneApp.theme.fonts.bodyMedium
                color: sheet.colors.onSurfaceVariant
                Layout.fillWidth: true
                wrapMode: Text.Wrap
            }

            AppCard {
                objectName: "recordIdsCard"
                Layout.fillWidth: true
                Layout.topMargin: 4
                color: sheet.colors.secondaryContainer

                ColumnLayout {
                    width: parent.width
                    spacing: 8
                    AppText {
                        text: "Record IDs"
                        font: CorvaneApp.theme.fonts.labelLarge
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
                delegate: Item {
                    id: entry
                    required property string key
                    required property string value
                    required property bool underlined
                    required property int index
                    objectName: "entry_" + key
                    Layout.fillWidth: true
                    implicitHeight: entryRow.implicitHeight + 20

                    Rectangle {
                        anchors.fill: parent
                        radius: 8
                        color: sheet.colors.onSurface
                        opacity: entryArea.pressed ? 0.10 : entryArea.containsMouse ? 0.05 : 0
                    }
                    RowLayout {
                        id: entryRow
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        spacing: 12
                        AppText {
                            text: entry.key
                            font: CorvaneApp.theme.fonts.bodyMedium
                            color: sheet.colors.onSurfaceVariant
                            elide: Text.ElideRight
                            Layout.preferredWidth: 120
                            Layout.alignment: Qt.AlignTop
                            topPadding: 1
                        }
                        AppText {
                            objectName: "entryValue"
                            text: entry.value
                            font.family: CorvaneApp.theme.fonts.bodyLarge.family
                            font.pixelSize: CorvaneApp.theme.fonts.bodyLarge.pixelSize
                            font.underline: entry.underlined
                            color: entry.underlined ? sheet.colors.primary : sheet.colors.onSurface
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignTop
                        }
                    }
                    MouseArea {
                        id: entryArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: entry.underlined ? Qt.PointingHandCursor : Qt.ArrowCursor
                        onClicked: details.tapEntry(entry.index)
                        onPressAndHold: details.copyEntry(entry.index)
                    }
                }
            }

            AppText {
                objectName: "noDetails"
                visible: details.entries.count === 0
                text: "No details available for the selected columns."
                font: CorvaneApp.theme.fonts.bodyMedium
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
        AppText {
            text: idRow.label
            font: CorvaneApp.theme.fonts.bodyMedium
            color: sheet.colors.onSecondaryContainer
            opacity: 0.8
            Layout.preferredWidth: 120
        }
        AppText {
            objectName: "idValue"
            text: idRow.value
            font: CorvaneApp.theme.fonts.bodyLarge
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

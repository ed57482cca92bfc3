// Visitation coverage, the Shepherding Log's second tab: the filter chips
// (every household, or those not contacted in 30 / 90 / 180 days), a summary
// line, and one row per household, never contacted first, then the longest
// ago. Tapping a household asks to log a contact with it (logContact).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

Item {
    id: view
    readonly property var colors: CorvaneApp.theme.colors
    property alias coverage: coverageState

    signal logContact(string personId, string name)

    VisitationCoverageState { id: coverageState }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        Flow {
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: coverageState.filterChoices
                AppChip {
                    required property int modelData
                    objectName: "coverageFilter_" + modelData
                    text: modelData === 0 ? "All households" : "Not in " + modelData + " days"
                    selected: coverageState.filterDays === modelData
                    onClicked: coverageState.filterDays = modelData
                }
            }
        }

        AppLabel {
            objectName: "coverageSummary"
            text: coverageState.summary
            visible: text !== ""
            font: CorvaneApp.theme.fonts.bodySmall
            color: view.colors.onSurfaceVariant
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            AppLabel {
                objectName: "coverageBodyText"
                anchors.centerIn: parent
                width: Math.min(parent.width, 480)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                visible: coverageState.bodyText !== ""
                text: coverageState.bodyText
                color: coverageState.bodyState === VisitationCoverageState.Error ? view.colors.error
                                                                          : view.colors.onSurfaceVariant
            }

            ProgressRing {
                anchors.centerIn: parent
                visible: coverageState.bodyState === VisitationCoverageState.Loading
                running: visible
            }

            ListView {
                id: list
                objectName: "coverageList"
                anchors.fill: parent
                visible: coverageState.bodyState === VisitationCoverageState.List
                model: coverageState.rows
                clip: true
                reuseItems: true
                ScrollBar.vertical: ScrollBar {
                    parent: list.parent
                    anchors.top: list.top
                    anchors.bottom: list.bottom
                    anchors.left: list.right
                    anchors.leftMargin: 2
                }
                delegate: ItemDelegate {
                    id: row
                    required property int index
                    required property string displayName
                    required property string subtitle
                    required property bool never
                    required property string membersText
                    objectName: "coverage_" + displayName
                    width: ListView.view.width
                    padding: 0
                    topPadding: 12
                    bottomPadding: 12
                    leftPadding: 16
                    rightPadding: 8
                    hoverEnabled: true
                    Accessible.name: displayName + ", " + subtitle
                    FocusRing { gap: -2; radius: 4 }
                    onClicked: {
                        const p = coverageState.personAt(index)
                        view.logContact(p.personId, p.name)
                    }
                    background: Rectangle {
                        readonly property color on: view.colors.onSurface
                        color: row.pressed ? Qt.rgba(on.r, on.g, on.b, 0.10)
                               : row.hovered ? Qt.rgba(on.r, on.g, on.b, 0.05) : "transparent"
                        Rectangle {
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            height: 1
                            color: view.colors.outlineVariant
                        }
                    }
                    contentItem: RowLayout {
                        spacing: 12
                        Rectangle {
                            width: 10
                            height: 10
                            radius: 5
                            color: row.never ? view.colors.error : view.colors.outline
                            Layout.alignment: Qt.AlignVCenter
                        }
                        ColumnLayout {
                            spacing: 2
                            Layout.fillWidth: true
                            AppText {
                                text: row.displayName
                                font: CorvaneApp.theme.fonts.bodyLarge
                                color: view.colors.onSurface
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                            }
                            AppText {
                                objectName: "coverageSubtitle"
                                text: row.subtitle + " • " + row.membersText
                                font: CorvaneApp.theme.fonts.bodyMedium
                                color: row.never ? view.colors.error : view.colors.onSurfaceVariant
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                            }
                        }
                        Icon {
                            name: "add_comment"
                            size: 22
                            color: view.colors.primary
                            Layout.alignment: Qt.AlignVCenter
                        }
                    }
                }
            }
        }
    }
}

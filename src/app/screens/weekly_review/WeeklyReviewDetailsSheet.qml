// A review read back: the week, the five sections with every question and
// its answer ("—" when blank), when it was written; Edit and Delete.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

BottomSheet {
    id: sheet
    objectName: "reviewDetailsSheet"

    property WeeklyReviewScreenState screen
    property string reviewId
    property var review: ({})
    signal editRequested(string reviewId)

    readonly property var colors: CorvaneApp.theme.colors

    function openFor(id) {
        reviewId = id
        review = screen.details(id)
        open()
    }

    // The live list may change the review while it is shown.
    Connections {
        target: sheet.screen ? sheet.screen.reviews : null
        function onDataChanged() { if (sheet.visible) sheet.review = sheet.screen.details(sheet.reviewId) }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            AppLabel {
                objectName: "detailsTitle"
                text: sheet.review.title || ""
                font.pixelSize: 22
                color: sheet.colors.onSurface
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            TextButton {
                objectName: "editReview"
                text: "Edit"
                iconName: "edit"
                onClicked: {
                    const id = sheet.reviewId
                    sheet.close()
                    sheet.editRequested(id)
                }
            }
            TextButton {
                objectName: "deleteReview"
                text: "Delete"
                iconName: "delete"
                contentColor: sheet.colors.error
                onClicked: confirmDelete.open()
            }
        }

        Flickable {
            id: flick
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: width
            contentHeight: content.implicitHeight + 16
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: content
                width: flick.width - 8
                spacing: 4
                Repeater {
                    model: sheet.review.sections || []
                    delegate: ColumnLayout {
                        id: section
                        required property var modelData
                        spacing: 8
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                        SectionHeader {
                            text: section.modelData.title
                            color: sheet.colors.primary
                            Layout.fillWidth: true
                        }
                        Repeater {
                            model: section.modelData.items
                            delegate: ColumnLayout {
                                id: qa
                                required property var modelData
                                spacing: 2
                                Layout.fillWidth: true
                                AppLabel {
                                    text: qa.modelData.question
                                    font.weight: Font.Bold
                                    color: sheet.colors.onSurface
                                    wrapMode: Text.Wrap
                                    Layout.fillWidth: true
                                }
                                AppLabel {
                                    objectName: "answerText"
                                    text: qa.modelData.answer
                                    color: sheet.colors.onSurfaceVariant
                                    wrapMode: Text.Wrap
                                    Layout.fillWidth: true
                                    Layout.bottomMargin: 4
                                }
                            }
                        }
                    }
                }
                AppLabel {
                    objectName: "createdText"
                    text: sheet.review.created || ""
                    font.pixelSize: 12
                    color: sheet.colors.onSurfaceVariant
                    Layout.topMargin: 12
                }
                AppLabel {
                    objectName: "updatedText"
                    text: sheet.review.updated || ""
                    font.pixelSize: 12
                    color: sheet.colors.onSurfaceVariant
                }
            }
        }
    }

    ConfirmDialog {
        id: confirmDelete
        objectName: "deleteReviewDialog"
        title: "Delete weekly review?"
        text: "This cannot be undone."
        actionText: "Delete"
        destructive: true
        onAccepted: {
            const id = sheet.reviewId
            sheet.close()
            sheet.screen.deleteReview(id)
        }
    }
}

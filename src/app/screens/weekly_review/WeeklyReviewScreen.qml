// The Weekly Review screen: the user's reviews, newest week first; a row opens
// its details, the plus button and the empty state's button a new review.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

Page {
    id: page
    objectName: "weeklyReviewScreen"

    readonly property var colors: CorvaneApp.theme.colors
    Material.accent: colors.primary
    Material.primary: colors.primary
    property alias controller: reviews

    WeeklyReviewScreenState { id: reviews }

    function openEditor(reviewId) {
        editor.openFor(reviewId)
    }

    // The window's keyboard shortcuts: Ctrl+F, Ctrl+N and F5.
    function addNew() { openEditor("") }

    background: Rectangle { color: page.colors.surface }

    header: ToolBar {
        height: 64
        background: Rectangle { color: page.colors.surface }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 8
            spacing: 4
            IconButton {
                objectName: "backButton"
                iconName: "arrow_back"
                toolTip: "Back"
                onClicked: CorvaneApp.pop()
            }
            AppLabel {
                text: "Weekly Review"
                font: CorvaneApp.theme.fonts.titleLarge
                color: page.colors.onSurface
                Layout.fillWidth: true
                Layout.leftMargin: 4
            }
            IconButton {
                objectName: "newReviewButton"
                iconName: "add"
                toolTip: "New weekly review"
                onClicked: page.openEditor("")
            }
        }
    }

    Item {
        anchors.fill: parent

        AppLabel {
            objectName: "bodyText"
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 480)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            visible: reviews.bodyState === WeeklyReviewScreenState.SignedOut
                     || reviews.bodyState === WeeklyReviewScreenState.Error
            text: reviews.bodyText
            color: reviews.bodyState === WeeklyReviewScreenState.Error ? page.colors.error : page.colors.onSurfaceVariant
        }

        ProgressRing {
            anchors.centerIn: parent
            visible: reviews.bodyState === WeeklyReviewScreenState.Loading
            running: visible
        }

        ColumnLayout {
            objectName: "emptyState"
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 420)
            spacing: 12
            visible: reviews.bodyState === WeeklyReviewScreenState.Empty
            Icon {
                name: "self_improvement"
                size: 48
                color: page.colors.primary
                Layout.alignment: Qt.AlignHCenter
            }
            AppLabel {
                text: "No weekly reviews yet"
                font: CorvaneApp.theme.fonts.titleLarge
                color: page.colors.onSurface
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            AppLabel {
                text: "A weekly checkpoint to stay centered on the Word, prayer, people, and priorities."
                wrapMode: Text.Wrap
                color: page.colors.onSurfaceVariant
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            FilledButton {
                objectName: "createFirstReview"
                text: "Create your first review"
                iconName: "add"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                onClicked: page.openEditor("")
            }
        }

        ListView {
            id: list
            objectName: "reviewList"
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width, 720)
            visible: reviews.bodyState === WeeklyReviewScreenState.List
            model: reviews.reviews
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            delegate: ItemDelegate {
                id: row
                required property int index
                required property string reviewId
                required property string title
                required property string subtitle
                objectName: "reviewRow_" + index
                width: ListView.view.width
                leftPadding: 16
                rightPadding: 12
                topPadding: 12
                bottomPadding: 12
                onClicked: details.openFor(reviewId)
                Accessible.name: title + ", " + subtitle
                FocusRing { gap: -2; radius: 4 }
                contentItem: RowLayout {
                    spacing: 12
                    ColumnLayout {
                        spacing: 2
                        Layout.fillWidth: true
                        AppLabel {
                            objectName: "reviewTitle"
                            text: row.title
                            font: CorvaneApp.theme.fonts.bodyLarge
                            color: page.colors.onSurface
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        AppLabel {
                            objectName: "reviewSubtitle"
                            text: row.subtitle
                            font: CorvaneApp.theme.fonts.bodyMedium
                            color: page.colors.onSurfaceVariant
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                    }
                    Icon {
                        name: "chevron_right"
                        color: page.colors.onSurfaceVariant
                    }
                }
                Rectangle {
                    anchors.bottom: parent.bottom
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 16
                    height: 1
                    color: page.colors.outlineVariant
                    visible: row.index < list.count - 1
                }
            }
        }
    }

    WeeklyReviewDetailsSheet {
        id: details
        screen: reviews
        onEditRequested: (reviewId) => page.openEditor(reviewId)
    }

    WeeklyReviewEditorSheet {
        id: editor
        screen: reviews
    }
}

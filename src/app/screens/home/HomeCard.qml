// One area card of the home dashboard: a list row on a card, or the larger
// featured card of Personal Soul Care.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

AbstractButton {
    id: card

    property string subtitle
    property string glyph
    property bool featured: false
    property string tagline
    property string title

    readonly property var colors: CorvaneApp.theme.colors

    implicitHeight: row.implicitHeight + (featured ? 36 : 24)
    hoverEnabled: true

    background: Item {
        // The raised look: a soft shadow under the card.
        Rectangle {
            anchors.fill: parent
            anchors.topMargin: card.featured ? 2 : 1
            anchors.bottomMargin: card.featured ? -2 : -1
            radius: face.radius
            color: Qt.rgba(0, 0, 0, card.featured ? 0.16 : 0.10)
        }
        Rectangle {
            id: face
            anchors.fill: parent
            radius: card.featured ? 14 : 12
            color: card.featured ? card.colors.primaryContainer : card.colors.surfaceContainerLow
            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                color: card.featured ? card.colors.onPrimaryContainer : card.colors.onSurface
                opacity: card.down ? 0.12 : card.hovered ? 0.08 : 0
            }
        }
    }

    contentItem: Item {}

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 12
        spacing: 16

        Rectangle {
            Layout.preferredWidth: card.featured ? 56 : 40
            Layout.preferredHeight: Layout.preferredWidth
            radius: width / 2
            color: card.featured ? card.colors.primary : card.colors.secondaryContainer
            Label {
                objectName: "cardIcon"
                anchors.centerIn: parent
                text: card.glyph
                font.family: "Material Icons"
                font.pixelSize: card.featured ? 30 : 22
                color: card.featured ? card.colors.onPrimary : card.colors.onSecondaryContainer
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                objectName: "cardTitle"
                text: card.title
                font.pixelSize: card.featured ? 18 : 16
                font.weight: card.featured ? Font.Bold : Font.Normal
                color: card.featured ? card.colors.onPrimaryContainer : card.colors.onSurface
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
            }
            Label {
                objectName: "cardSubtitle"
                text: card.subtitle
                font.pixelSize: 14
                color: card.featured ? card.colors.onPrimaryContainer : card.colors.onSurfaceVariant
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: 2
                Layout.fillWidth: true
            }
            Label {
                objectName: "cardTagline"
                visible: card.tagline !== ""
                text: card.tagline
                font.pixelSize: 13
                color: card.colors.onPrimaryContainer
                opacity: 0.85
                Layout.fillWidth: true
                Layout.topMargin: 2
            }
        }

        Label {
            text: "arrow_forward_ios"
            font.family: "Material Icons"
            font.pixelSize: 16
            color: card.featured ? card.colors.onPrimaryContainer : card.colors.onSurfaceVariant
        }
    }
}

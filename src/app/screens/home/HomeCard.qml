// One area card of the home dashboard: a list row on a card, or the larger,
// raised card of Personal Soul Care.
import QtQuick
import QtQuick.Layouts
import Corvane

Item {
    id: card

    property string title
    property string subtitle
    property string glyph
    property bool featured: false
    property string tagline
    signal clicked()

    readonly property var colors: CorvaneApp.theme.colors

    implicitHeight: face.implicitHeight

    // The raised look: a soft shadow under the card (elevation 2 featured, 1 else).
    Rectangle {
        anchors.fill: face
        anchors.topMargin: card.featured ? 2 : 1
        anchors.bottomMargin: card.featured ? -2 : -1
        radius: face.radius
        color: Qt.rgba(0, 0, 0, card.featured ? 0.16 : 0.10)
    }

    AppCard {
        id: face
        objectName: "cardFace"
        width: parent.width
        clickable: true
        radius: card.featured ? 14 : 12
        color: card.featured ? card.colors.primaryContainer : card.colors.surfaceContainerLow
        padding: card.featured ? 18 : 12
        leftPadding: 16
        rightPadding: 12
        onClicked: card.clicked()

        RowLayout {
            width: parent.width
            spacing: 16

            Rectangle {
                Layout.preferredWidth: card.featured ? 56 : 40
                Layout.preferredHeight: Layout.preferredWidth
                radius: width / 2
                color: card.featured ? card.colors.primary : card.colors.secondaryContainer
                Icon {
                    objectName: "cardIcon"
                    anchors.centerIn: parent
                    name: card.glyph
                    size: card.featured ? 30 : 22
                    color: card.featured ? card.colors.onPrimary : card.colors.onSecondaryContainer
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                AppText {
                    objectName: "cardTitle"
                    text: card.title
                    font.family: CorvaneApp.theme.fonts.bodyLarge.family
                    font.pixelSize: card.featured ? CorvaneApp.theme.fonts.titleLarge.pixelSize : CorvaneApp.theme.fonts.bodyLarge.pixelSize
                    font.weight: card.featured ? Font.Bold : Font.Normal
                    color: card.featured ? card.colors.onPrimaryContainer : card.colors.onSurface
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.fillWidth: true
                }
                AppText {
                    objectName: "cardSubtitle"
                    text: card.subtitle
                    font: CorvaneApp.theme.fonts.bodyMedium
                    color: card.featured ? card.colors.onPrimaryContainer : card.colors.onSurfaceVariant
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    maximumLineCount: 2
                    Layout.fillWidth: true
                }
                AppText {
                    objectName: "cardTagline"
                    visible: card.tagline !== ""
                    text: card.tagline
                    font: CorvaneApp.theme.fonts.bodyMedium
                    color: card.colors.onPrimaryContainer
                    opacity: 0.85
                    Layout.fillWidth: true
                    Layout.topMargin: 2
                }
            }

            Icon {
                name: "arrow_forward_ios"
                size: 16
                color: card.featured ? card.colors.onPrimaryContainer : card.colors.onSurfaceVariant
            }
        }
    }
}

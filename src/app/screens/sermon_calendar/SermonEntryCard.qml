// One sermon of the calendar: the day badge, the full date, and the title,
// series, scripture, preacher and notes lines that the row has.
import QtQuick
import QtQuick.Layouts
import Corvane

AppCard {
    id: card
    required property int index
    required property string day
    required property string title
    required property string sermonTitle
    required property string series
    required property string scripture
    required property string preacher
    required property string notes

    objectName: "sermonCard_" + index
    readonly property var colors: CorvaneApp.theme.colors
    padding: 12
    leftPadding: 16
    rightPadding: 16

    RowLayout {
        width: parent.width
        spacing: 16

        Rectangle {
            objectName: "dayBadge"
            visible: card.day !== ""
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            Layout.alignment: Qt.AlignTop
            radius: 20
            color: card.colors.primaryContainer
            AppText {
                anchors.centerIn: parent
                text: card.day
                font.pixelSize: 16
                font.weight: Font.Bold
                color: card.colors.onPrimaryContainer
            }
        }

        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            AppLabel {
                objectName: "sermonDate"
                text: card.title
                font.pixelSize: 16
                color: card.colors.onSurface
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            AppLabel {
                visible: text !== ""
                text: card.sermonTitle
                font.pixelSize: 14
                color: card.colors.onSurface
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Repeater {
                model: [card.series, card.scripture, card.preacher]
                delegate: AppLabel {
                    required property string modelData
                    visible: modelData !== ""
                    text: modelData
                    font.pixelSize: 12
                    color: card.colors.onSurfaceVariant
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            AppLabel {
                objectName: "sermonNotes"
                visible: text !== ""
                text: card.notes
                font.pixelSize: 12
                font.italic: true
                color: card.colors.onSurfaceVariant
                wrapMode: Text.Wrap
                Layout.topMargin: 4
                Layout.fillWidth: true
            }
        }
    }
}

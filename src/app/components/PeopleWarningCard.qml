// The warning of the follow-up and log screens when the church's people cannot
// be looked up for the editor's person field. Hidden while `text` is empty.
//
//   PeopleWarningCard { text: state.peopleWarning; Layout.fillWidth: true }
import QtQuick
import QtQuick.Layouts
import Corvane

AppCard {
    id: card
    objectName: "peopleWarningCard"
    property string text
    readonly property var colors: CorvaneApp.theme.colors

    visible: text !== ""
    color: colors.errorContainer
    padding: 12

    RowLayout {
        width: parent.width
        spacing: 12
        Icon {
            name: "warning"
            size: 22
            color: card.colors.onErrorContainer
            Layout.alignment: Qt.AlignTop
        }
        AppLabel {
            objectName: "peopleWarningText"
            text: card.text
            wrapMode: Text.Wrap
            color: card.colors.onErrorContainer
            Layout.fillWidth: true
        }
    }
}

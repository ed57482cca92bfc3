// The Edit / Delete menu at the end of a list row, opening below its button.
//
//   IconButton { iconName: "more_vert"; onClicked: menu.open()
//                RowMenu { id: menu; onEditChosen: ...; onDeleteChosen: ... } }
//
// objectNames: "rowMenu", "rowMenuEdit", "rowMenuDelete".
import QtQuick
import QtQuick.Controls
import Corvane

AppMenu {
    id: menu
    objectName: "rowMenu"
    signal editChosen()
    signal deleteChosen()

    y: parent ? parent.height : 0
    x: parent ? parent.width - width : 0
    width: 160

    MenuItem {
        objectName: "rowMenuEdit"
        text: "Edit"
        font.capitalization: Font.MixedCase
        onTriggered: menu.editChosen()
    }
    MenuItem {
        objectName: "rowMenuDelete"
        text: "Delete"
        font.capitalization: Font.MixedCase
        onTriggered: menu.deleteChosen()
    }
}

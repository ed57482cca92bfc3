// The header row of a panel inside "Church Settings": its title and an arrow
// that points up when the panel is open. Tapping it calls clicked() when
// `tappable`; otherwise it does nothing.
import QtQuick
import QtQuick.Layouts
import Corvane

Item {
    id: header
    property string title
    property bool open: false
    property bool tappable: true
    signal clicked()

    implicitHeight: 48
    Accessible.role: Accessible.Button
    Accessible.name: title

    // The press and hover layer reaches a little past the column, so the
    // title and arrow line up with the panel's content below.
    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: -8
        anchors.rightMargin: -8
        radius: 8
        color: CorvaneApp.theme.colors.onSurface
        opacity: !header.tappable ? 0 : tap.pressed ? 0.10 : tap.containsMouse ? 0.06 : 0
    }
    RowLayout {
        anchors.fill: parent
        AppText {
            Layout.fillWidth: true
            text: header.title
            font: CorvaneApp.theme.fonts.titleMedium
            color: CorvaneApp.theme.colors.onSurface
            elide: Text.ElideRight
        }
        Icon {
            name: header.open ? "keyboard_arrow_up" : "keyboard_arrow_down"
        }
    }
    MouseArea {
        id: tap
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: header.tappable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: if (header.tappable) header.clicked()
    }
}

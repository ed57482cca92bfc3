// A Material 3 filter / choice chip: 32 px high, 8 px corners, outlined when
// unselected and filled with secondaryContainer (with a check mark) when selected.
//
//   AppChip { text: "Indigo"; swatch: "#3F51B5"; selected: state.isSeed(0xFF3F51B5)
//             onClicked: state.setSeed(0xFF3F51B5) }
//
// text        the label (kept as written)
// selected    drawn as chosen; the chip does not change it itself: bind it to
//             the controller and act on clicked()
// swatch      optional colour: a small filled circle before the label
// iconName    optional leading icon when there is no swatch
// showCheck   shows a check mark before the label when selected (true)
// enabled, clicked()
import QtQuick
import QtQuick.Templates as T
import Corvane

T.Button {
    id: control
    property bool selected: false
    property color swatch: "transparent"
    property string iconName
    property bool showCheck: true

    readonly property var scheme: CorvaneApp.theme.colors
    readonly property color onSurface: scheme.onSurface
    readonly property bool hasLeading: swatch.a > 0 || iconName !== "" || (selected && showCheck)
    readonly property color labelColor: !enabled ? Qt.rgba(onSurface.r, onSurface.g, onSurface.b, 0.38)
                                       : selected ? scheme.onSecondaryContainer : scheme.onSurfaceVariant

    checkable: false
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    implicitHeight: 32
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    leftPadding: hasLeading ? 8 : 16
    rightPadding: 16
    topPadding: 0
    bottomPadding: 0
    Accessible.checkable: true
    Accessible.checked: selected

    font: CorvaneApp.theme.fonts.labelLarge

    contentItem: Row {
        spacing: 8
        Item {
            visible: control.hasLeading
            width: 18
            height: 18
            anchors.verticalCenter: parent.verticalCenter
            Rectangle {
                visible: control.swatch.a > 0
                anchors.centerIn: parent
                width: 16; height: 16; radius: 8
                color: control.swatch
                border.width: 1
                border.color: Qt.rgba(0, 0, 0, 0.12)
            }
            Icon {
                visible: control.swatch.a === 0
                anchors.centerIn: parent
                name: control.selected && control.showCheck ? "check" : control.iconName
                size: 18
                color: control.selected ? control.scheme.onSecondaryContainer : control.scheme.primary
            }
            Rectangle {
                // A check on the swatch marks the chosen colour.
                visible: control.swatch.a > 0 && control.selected && control.showCheck
                anchors.centerIn: parent
                width: 16; height: 16; radius: 8
                color: "transparent"
                border.width: 2
                border.color: control.scheme.onSecondaryContainer
            }
        }
        AppText {
            text: control.text
            font: control.font
            color: control.labelColor
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    background: Rectangle {
        implicitHeight: 32
        radius: 8
        color: control.selected ? (control.enabled ? control.scheme.secondaryContainer
                                                   : Qt.rgba(control.onSurface.r, control.onSurface.g, control.onSurface.b, 0.12))
                                : "transparent"
        border.width: control.selected ? 0 : 1
        border.color: control.enabled ? control.scheme.outline
                                      : Qt.rgba(control.onSurface.r, control.onSurface.g, control.onSurface.b, 0.12)
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.labelColor
            opacity: !control.enabled ? 0 : control.down ? 0.12 : control.hovered || control.visualFocus ? 0.08 : 0
        }
    }

    FocusRing { radius: 11 }
}

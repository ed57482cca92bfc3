// The keyboard focus ring: a 2 px outline in the secondary colour just outside
// its parent, shown while the control has focus from the keyboard (Tab, a
// shortcut) and not after a click.
//
//   IconButton { ... FocusRing { radius: width / 2 } }     // around the control
//   indicator: Rectangle { ... FocusRing { owner: theSwitch; radius: 19 } }
//
// owner    the control whose focus it shows (its parent unless told)
// radius   corner radius of the ring (that of what it surrounds plus `gap`)
// gap      space between the parent's edge and the ring (3)
import QtQuick
import Corvane

Rectangle {
    id: ring
    objectName: "focusRing"
    property var owner: parent
    property real gap: 3

    x: -gap
    y: -gap
    width: parent ? parent.width + 2 * gap : 0
    height: parent ? parent.height + 2 * gap : 0
    color: "transparent"
    border.width: 2
    border.color: CorvaneApp.theme.colors.secondary
    // Controls know how they got the focus; a plain item shows any focus.
    visible: !!owner && (owner.visualFocus !== undefined ? owner.visualFocus : owner.activeFocus)
}

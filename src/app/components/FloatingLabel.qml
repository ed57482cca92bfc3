// The label of an outlined field: resting inside the box at the body size,
// or floated onto its top border at three quarters of that size, over a patch
// of the surface the field sits on. It glides between the two (120 ms) and
// always ends where `floated` says, however quickly that changes back and
// forth (a field that takes the focus and loses it before the next frame, as
// the sign-in screen's fields do after a sign-out). Shown prefilled (or while
// not on screen), it takes its place at once.
//
//   FloatingLabel { text: "Email"; floated: input.activeFocus || input.text !== ""
//                   restingY: 16; color: …; background: … }
import QtQuick
import Corvane

Rectangle {
    id: patch

    property alias text: label.text
    property bool floated: false
    // Where the top of the resting label lies in the field.
    property real restingY: 0
    property alias textColor: label.color
    property color background
    // 0 resting … 1 floated; the animation moves it.
    property real lift: 0
    readonly property real size: 1 - 0.25 * lift
    // The resting label's height.
    readonly property real fullHeight: label.implicitHeight

    objectName: "fieldLabel"
    x: 12
    y: restingY * (1 - lift) - label.implicitHeight * 0.75 / 2 * lift
    width: label.implicitWidth * size + 8
    height: label.implicitHeight * size
    color: lift > 0 ? background : "transparent"
    visible: text !== ""

    AppText {
        id: label
        x: 4
        font: CorvaneApp.theme.fonts.bodyLarge
        scale: patch.size
        transformOrigin: Item.TopLeft
    }

    NumberAnimation {
        id: glide
        target: patch
        property: "lift"
        duration: 120
        easing.type: Easing.OutCubic
    }

    onFloatedChanged: {
        glide.stop()
        if (!visible || !Window.window) {
            lift = floated ? 1 : 0
            return
        }
        glide.to = floated ? 1 : 0
        glide.start()
    }
    Component.onCompleted: lift = floated ? 1 : 0
}

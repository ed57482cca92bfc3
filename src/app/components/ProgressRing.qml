// A small indeterminate progress ring (Material 3 circular indicator): an arc
// that grows and shrinks while it turns.
//
//   ProgressRing { size: 24; running: visible }
//
// size       diameter in pixels (40)
// lineWidth  stroke width (4; 2.5 suits the 18 px ring inside a button)
// color      arc colour (primary)
// running    animates while true (true); hide it to stop it
import QtQuick
import Corvane

Item {
    id: ring
    property real size: 40
    property real lineWidth: size >= 32 ? 4 : size >= 20 ? 3 : 2.5
    property color color: CorvaneApp.theme.colors.primary
    property bool running: true

    implicitWidth: size
    implicitHeight: size

    // Sweep of the arc, 0..1 of the circle.
    property real sweep: 0.1
    property real head: 0

    Canvas {
        id: canvas
        anchors.centerIn: parent
        width: ring.size
        height: ring.size
        renderStrategy: Canvas.Cooperative
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const r = (ring.size - ring.lineWidth) / 2
            const start = ring.head * 2 * Math.PI - Math.PI / 2
            ctx.beginPath()
            ctx.arc(ring.size / 2, ring.size / 2, r, start, start + Math.max(0.02, ring.sweep) * 2 * Math.PI, false)
            ctx.lineWidth = ring.lineWidth
            ctx.lineCap = "round"
            ctx.strokeStyle = ring.color
            ctx.stroke()
        }
    }

    onSweepChanged: canvas.requestPaint()
    onHeadChanged: canvas.requestPaint()
    onColorChanged: canvas.requestPaint()
    onSizeChanged: canvas.requestPaint()

    RotationAnimator on rotation {
        from: 0
        to: 360
        duration: 1568
        loops: Animation.Infinite
        running: ring.running && ring.visible
    }

    // One cycle: the arc grows while its tail stays, then the tail catches up
    // with the head. Each cycle starts 0.7 of a turn further on.
    property real phase
    property real lastPhase: 0
    property int cycle: 0
    function easeInOut(u) { return u < 0.5 ? 4 * u * u * u : 1 - Math.pow(-2 * u + 2, 3) / 2 }
    onPhaseChanged: {
        if (phase < lastPhase)
            cycle = (cycle + 1) % 10
        lastPhase = phase
        const base = cycle * 0.7
        if (phase < 0.5) {
            sweep = 0.05 + 0.7 * easeInOut(phase / 0.5)
            head = base % 1
        } else {
            const u = easeInOut((phase - 0.5) / 0.5)
            sweep = 0.75 - 0.7 * u
            head = (base + 0.7 * u) % 1
        }
    }
    NumberAnimation on phase {
        from: 0
        to: 1
        duration: 1332
        loops: Animation.Infinite
        running: ring.running && ring.visible
    }
}

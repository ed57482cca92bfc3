// The app shell's root: theme, the navigation stack with the sign-in gate at
// its bottom, and the notice bar at the foot of the window.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvane

Item {
    id: root
    objectName: "appRoot"

    readonly property var colors: CorvaneApp.theme.colors

    Material.theme: CorvaneApp.theme.dark ? Material.Dark : Material.Light
    Material.primary: colors.primary
    Material.accent: colors.primary
    Material.background: colors.surface
    Material.foreground: colors.onSurface

    Rectangle {
        anchors.fill: parent
        color: root.colors.surface
    }

    // The dialogs that Qt builds itself (the file dialogs) hang off the
    // window, not off this root: the window takes the app's scheme as well.
    readonly property QtObject shownIn: Window.window
    Binding { target: root.shownIn; when: root.shownIn !== null; property: "Material.theme"; value: root.Material.theme }
    Binding { target: root.shownIn; when: root.shownIn !== null; property: "Material.primary"; value: root.colors.primary }
    Binding { target: root.shownIn; when: root.shownIn !== null; property: "Material.accent"; value: root.colors.primary }
    Binding { target: root.shownIn; when: root.shownIn !== null; property: "Material.foreground"; value: root.colors.onSurface }
    // Parts of those dialogs draw with the window's palette.
    Binding { target: root.shownIn; when: root.shownIn !== null; property: "palette.window"; value: root.colors.surfaceContainerHigh }
    Binding { target: root.shownIn; when: root.shownIn !== null; property: "palette.base"; value: root.colors.surfaceContainerHigh }
    Binding { target: root.shownIn; when: root.shownIn !== null; property: "palette.alternateBase"; value: root.colors.surfaceContainer }
    Binding { target: root.shownIn; when: root.shownIn !== null; property: "palette.button"; value: root.colors.surfaceContainerHighest }
    Binding { target: root.shownIn; when: root.shownIn !== null; property: "palette.text"; value: root.colors.onSurface }
    Binding { target: root.shownIn; when: root.shownIn !== null; property: "palette.windowText"; value: root.colors.onSurface }
    Binding { target: root.shownIn; when: root.shownIn !== null; property: "palette.buttonText"; value: root.colors.onSurface }
    Binding { target: root.shownIn; when: root.shownIn !== null; property: "palette.light"; value: root.colors.surfaceContainerHigh }
    Binding { target: root.shownIn; when: root.shownIn !== null; property: "palette.midlight"; value: root.colors.surfaceContainerHighest }
    Binding { target: root.shownIn; when: root.shownIn !== null; property: "palette.mid"; value: root.colors.outlineVariant }
    Binding { target: root.shownIn; when: root.shownIn !== null; property: "palette.dark"; value: root.colors.outline }
    // A chosen row is tinted with the primary colour and keeps the text colour.
    Binding { target: root.shownIn; when: root.shownIn !== null; property: "palette.highlight"; value: root.colors.primary }
    Binding { target: root.shownIn; when: root.shownIn !== null; property: "palette.highlightedText"; value: root.colors.onSurface }
    Binding { target: root.shownIn; when: root.shownIn !== null; property: "palette.placeholderText"; value: root.colors.onSurfaceVariant }

    StackView {
        id: stack
        objectName: "navigation"
        anchors.fill: parent
        initialItem: AuthGateView {}
    }

    // The window's overlay. Read again once the view has put this root in its
    // window: while the view builds the root there is no window, and the
    // attached value never says it changed.
    readonly property Item overlayLayer: Window.window ? Overlay.overlay : null

    // Notices sit above every sheet and dialog: a notice raised from a sheet
    // ("Copied to clipboard") is seen while the sheet stays open.
    NoticeBar {
        id: notice
        objectName: "noticeBar"
        parent: root.overlayLayer
        // Above the offline notice while that one shows.
        anchors.bottomMargin: offline.visible ? offline.height + 24 : 16
        onActionTriggered: CorvaneApp.runNoticeAction()
    }

    // While the team server cannot be reached.
    OfflineBar {
        id: offline
        objectName: "offlineBar"
        parent: root.overlayLayer
    }

    // The keyboard: Ctrl+F (search), Ctrl+N (add) and F5 (refresh) go to the
    // screen on top, which has focusSearch(), addNew() and refresh() where it
    // offers them. Esc closes the top sheet or dialog (each one does so
    // itself); while one is open these shortcuts wait.
    function topScreen() {
        const top = stack.currentItem
        const gate = top as AuthGateView
        return gate ? gate.screen : top
    }
    function forward(action) {
        const screen = topScreen()
        if (screen && typeof screen[action] === "function")
            screen[action]()
    }
    Shortcut {
        objectName: "searchShortcut"
        sequences: [StandardKey.Find]
        onActivated: root.forward("focusSearch")
    }
    Shortcut {
        objectName: "addShortcut"
        sequences: [StandardKey.New]
        onActivated: root.forward("addNew")
    }
    Shortcut {
        objectName: "refreshShortcut"
        sequence: "F5"
        onActivated: root.forward("refresh")
    }

    Connections {
        target: CorvaneApp
        function onNoticeRequested(text, ms, actionText) { notice.show(text, ms, actionText) }
        function onPopToRootRequested() { stack.pop(null) }
        function onPushRequested(page, properties) {
            if (typeof page === "string")
                page = Qt.resolvedUrl(page)
            stack.push(page, properties)
        }
        function onPopRequested() { if (stack.depth > 1) stack.pop() }
    }
}

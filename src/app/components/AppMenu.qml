// The app's menus (a row's ⋮): a Material menu that, as it starts to close,
// gives the keyboard focus back to where it was when it opened (a sheet's
// button or field), unless the entry chosen gave it to something else (a
// question). Qt would give it back only once the menu has faded out, and not
// at all when the menu goes with its row before that (a request marked
// answered leaves the list): the focus would fall to the window, and Esc would
// no longer reach the sheet.
//
//   IconButton { onClicked: menu.popup()
//                AppMenu { id: menu; MenuItem { text: "Delete"; onTriggered: ... } } }
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvane

Menu {
    id: menu

    readonly property var colors: CorvaneApp.theme.colors
    // What had the focus as the menu opened.
    property Item focusBefore: null

    Material.background: colors.surfaceContainer
    Material.foreground: colors.onSurface

    function holdsFocus(item) {
        for (let i = item; i; i = i.parent)
            if (i === menu.contentItem || (menu.contentItem && i === menu.contentItem.parent))
                return true
        return false
    }

    onAboutToShow: focusBefore = parent ? parent.Window.activeFocusItem : null
    onAboutToHide: {
        const before = focusBefore
        focusBefore = null
        if (!before || !before.visible || !parent)
            return
        const now = parent.Window.activeFocusItem
        if (!now || now === parent.Window.contentItem || holdsFocus(now))
            before.forceActiveFocus()
    }
}

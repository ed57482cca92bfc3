// The base of the view tests: a TestCase the size of the main window that
// loads the whole app (Main.qml) and walks it as a person would. A test file
// may set width and height for a window of another size (1280 × 720).
//
//   AppTestCase {
//       name: "People"
//       function init() { TestPlatform.signOut(); loadApp(); waitFor("loginScreen") }
//       function test_x() { typeInto("emailField", "a@b.c"); click("mainButton"); ... }
//   }
//
// loadApp()            a fresh app root in the test window (destroyed after the test)
// find(name)           the item with that objectName anywhere in the app, or null
// shown(name)          it exists and is visible
// waitFor(name)        waits until it is shown; returns it
// waitGone(name)       waits until it is absent or hidden
// click(name)          waits for it, then clicks its centre
// typeInto(name, text) focuses it, empties it and types the text key by key
// textOf(name)         its `text`
import QtQuick
import QtTest

TestCase {
    id: testCase
    when: windowShown
    visible: true
    width: 900
    height: 960

    property Item app: null

    function loadApp() {
        const component = Qt.createComponent(TestPlatform.rootUrl)
        if (component.status !== Component.Ready)
            fail("Main.qml: " + component.errorString())
        app = createTemporaryObject(component, testCase, { width: testCase.width, height: testCase.height })
        verify(app, "the app root was made")
        return app
    }

    function find(name) {
        if (!app)
            return null
        const item = findChild(app, name)
        // A pooled row of a list may come first: then the live one, if any.
        return item && item.index === -1 ? (findIn(app, name) || item) : item
    }

    // Visible, and not the delegate of a row that went (a view may keep that
    // item a while, hidden from drawing, with index -1).
    function shown(name) {
        const item = find(name)
        return item !== null && item.visible && item.index !== -1
    }

    // The item named `name` in `item`'s item tree (delegates of views and
    // repeaters hang only there; a popup's content hangs off its
    // contentItem). A view that reuses its delegates keeps a row that went
    // in its pool, hidden from drawing but with the same name and index -1:
    // that one is passed over for the live row.
    function findIn(item, name) {
        if (!item)
            return null
        if (item.objectName === name && item.index !== -1)
            return item
        const kids = item.children || []
        for (let i = 0; i < kids.length; ++i) {
            const hit = findIn(kids[i], name)
            if (hit)
                return hit
        }
        if (item.contentItem && item.contentItem !== item && item.contentItem.parent !== item)
            return findIn(item.contentItem, name)
        return null
    }

    function waitFor(name, timeout) {
        tryVerify(function () { return shown(name) }, timeout || 10000, name + " is shown")
        return find(name)
    }

    function waitGone(name, timeout) {
        tryVerify(function () { return !shown(name) }, timeout || 5000, name + " is gone")
    }

    // The page stack ignores input while a page slides in or out, so a click
    // waits for it to stand still.
    function waitSettled() {
        const navigation = find("navigation")
        if (navigation)
            tryVerify(function () { return !navigation.busy }, 5000, "the page has slid in")
    }

    // The item has stayed where it is since the last look: a click on
    // something that moves between press and release (a line above it that
    // finished loading) lands beside it.
    function waitStill(item, name) {
        let last = ""
        tryVerify(function () {
            const p = item.mapToItem(null, 0, 0)
            const now = p.x + "," + p.y + "," + item.width + "," + item.height
            const still = now === last
            last = now
            return still
        }, 5000, name + " stays in place")
    }

    function click(name) {
        const item = waitFor(name)
        verify(item.enabled, name + " is enabled")
        waitSettled()
        waitStill(item, name)
        mouseClick(item)
        return item
    }

    function typeInto(name, text) {
        const item = waitFor(name)
        item.forceActiveFocus()
        verify(item.activeFocus, name + " has the focus")
        keySequence(StandardKey.SelectAll)
        keyClick(Qt.Key_Delete)
        for (let i = 0; i < text.length; ++i)
            keyClick(text[i])
        return item
    }

    function textOf(name) {
        const item = find(name)
        verify(item, name + " exists")
        return item.text
    }
}

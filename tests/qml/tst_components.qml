// The shared components on their own: what screens rely on them to do.
import QtQuick
import QtQuick.Layouts
import QtTest
import Corvane

TestCase {
    id: tc
    name: "Components"
    when: windowShown
    visible: true
    width: 900
    height: 960

    property bool allowed: true

    Rectangle { anchors.fill: parent; color: CorvaneApp.theme.colors.surface }

    Column {
        id: column
        width: 420
        spacing: 8
        FilledButton { id: filled; text: "Sign In"; enabled: tc.allowed }
        TonalButton { id: tonal; text: "Copy template"; iconName: "content_copy" }
        OutlinedButton { id: outlined; text: "Cancel" }
        TextButton { id: textButton; text: "Forgot password?" }
        AppTextField { id: field; width: 300; label: "Email"; supportingText: "Your work address" }
        AppTextField {
            id: secret
            width: 300
            label: "Password"
            hidden: true
            trailingIcon: "visibility_off"
            trailingToolTip: "Show password"
        }
        AppSwitch { id: toggle; width: 300; text: "Prayer" }
        AppChip { id: chip; text: "Indigo"; swatch: "#3F51B5" }
        AppCard {
            id: card
            width: 300
            Text { text: "A card" }
        }
        ExpandableSection {
            id: section
            width: 300
            title: "Display"
            subtitle: "Theme and colour"
            Text { objectName: "sectionBody"; text: "Inside"; height: 40 }
        }
        Icon { id: icon; name: "visibility_off" }
        ProgressRing { id: ring; size: 24 }
    }

    ConfirmDialog { id: dialog; title: "Remove member?"; text: "They lose access."; actionText: "Remove"; destructive: true }
    BottomSheet { id: sheet; Text { objectName: "sheetBody"; text: "Sheet" } }

    SignalSpy { id: filledClicks; target: filled; signalName: "clicked" }
    SignalSpy { id: accepted; target: field; signalName: "accepted" }
    SignalSpy { id: trailing; target: secret; signalName: "trailingClicked" }
    SignalSpy { id: chipClicks; target: chip; signalName: "clicked" }
    SignalSpy { id: cardClicks; target: card; signalName: "clicked" }
    SignalSpy { id: sectionToggles; target: section; signalName: "toggled" }
    SignalSpy { id: dialogAccepted; target: dialog; signalName: "accepted" }
    SignalSpy { id: dialogCanceled; target: dialog; signalName: "canceled" }
    SignalSpy { id: sheetClosed; target: sheet; signalName: "closed" }

    function init() {
        for (const spy of [filledClicks, accepted, trailing, chipClicks, cardClicks, sectionToggles,
                           dialogAccepted, dialogCanceled, sheetClosed])
            spy.clear()
    }

    function test_busyButtonsShowARingAndIgnoreClicks_data() {
        return [{ tag: "filled", button: filled }, { tag: "tonal", button: tonal },
                { tag: "outlined", button: outlined }, { tag: "text", button: textButton }]
    }
    function test_busyButtonsShowARingAndIgnoreClicks(data) {
        const button = data.button
        const ring = findChild(button, "buttonProgress")
        const width = button.width
        verify(button.enabled)
        verify(!ring.visible)
        button.busy = true
        verify(!button.enabled)
        verify(ring.visible)
        compare(button.width, width)
        button.busy = false
        verify(button.enabled)
        verify(!ring.visible)
        // The label keeps the casing it was given.
        compare(button.font.capitalization, Font.MixedCase)
    }

    function test_busyGivesBackTheCallersEnabledBinding() {
        filled.busy = true
        mouseClick(filled)
        compare(filledClicks.count, 0)
        filled.busy = false
        mouseClick(filled)
        compare(filledClicks.count, 1)
        tc.allowed = false
        verify(!filled.enabled)
        tc.allowed = true
        verify(filled.enabled)
    }

    function test_textField() {
        field.forceActiveFocus()
        verify(field.field.activeFocus)
        keyClick("a")
        keyClick("@")
        compare(field.text, "a@")
        keyClick(Qt.Key_Return)
        compare(accepted.count, 1)
        const supporting = findChild(field, "supportingText")
        compare(supporting.text, "Your work address")
        field.errorText = "That email address looks invalid."
        compare(supporting.text, "That email address looks invalid.")
        compare(String(supporting.color), String(CorvaneApp.theme.colors.error))
        field.errorText = ""
        compare(supporting.text, "Your work address")

        compare(secret.field.echoMode, TextInput.Password)
        const button = findChild(secret, "trailingButton")
        verify(button.visible)
        compare(button.toolTip, "Show password")
        mouseClick(button)
        compare(trailing.count, 1)
        verify(!findChild(field, "trailingButton").visible)
    }

    function test_switchChipAndCard() {
        verify(!toggle.checked)
        mouseClick(toggle)
        verify(toggle.checked)

        // A chip tells of the click; whether it is selected is its owner's call.
        mouseClick(chip)
        compare(chipClicks.count, 1)
        verify(!chip.selected)

        mouseClick(card)
        compare(cardClicks.count, 0)
        card.clickable = true
        mouseClick(card)
        compare(cardClicks.count, 1)
        card.clickable = false
    }

    function test_expandableSection() {
        const body = findChild(section, "sectionBody")
        verify(!body.visible)
        mouseClick(findChild(section, "sectionHeader"))
        verify(section.expanded)
        compare(sectionToggles.count, 1)
        tryVerify(function () { return body.visible })
        mouseClick(findChild(section, "sectionHeader"))
        verify(!section.expanded)
        tryVerify(function () { return !body.visible })
    }

    function test_iconDrawsTheGlyph() {
        compare(icon.font.family, "Material Icons")
        // The ligature is one glyph: without the font it would be a word.
        verify(icon.contentWidth <= icon.size + 1, "width " + icon.contentWidth)
    }

    function test_confirmDialog() {
        dialog.open()
        tryVerify(function () { return dialog.opened })
        keyClick(Qt.Key_Escape)
        tryVerify(function () { return !dialog.visible })
        compare(dialogCanceled.count, 1)
        compare(dialogAccepted.count, 0)

        dialog.open()
        tryVerify(function () { return dialog.opened })
        // Its surface covers what it holds.
        verify(dialog.background.height >= dialog.contentItem.implicitHeight + 2 * 20)
        const action = findChild(dialog.contentItem, "dialogAction")
        compare(action.text, "Remove")
        compare(String(action.contentColor), String(CorvaneApp.theme.colors.error))
        mouseClick(action)
        tryVerify(function () { return !dialog.visible })
        compare(dialogAccepted.count, 1)
        compare(dialogCanceled.count, 1)

        dialog.open()
        tryVerify(function () { return dialog.opened })
        mouseClick(findChild(dialog.contentItem, "dialogCancel"))
        tryVerify(function () { return !dialog.visible })
        compare(dialogCanceled.count, 2)
        compare(dialogAccepted.count, 1)
    }

    function test_bottomSheet_data() {
        return [{ tag: "escape" }, { tag: "scrim" }, { tag: "drag down" }]
    }
    function test_bottomSheet(data) {
        sheet.open()
        tryVerify(function () { return sheet.opened })
        fuzzyCompare(sheet.height, tc.height * 0.92, 1)
        fuzzyCompare(sheet.y + sheet.height, tc.height, 1)
        if (data.tag === "escape") {
            keyClick(Qt.Key_Escape)
        } else if (data.tag === "scrim") {
            mouseClick(tc, tc.width / 2, 20)
        } else {
            const handle = findChild(sheet.background, "sheetHandle")
            mouseDrag(handle, handle.width / 2, 10, 0, sheet.height / 3, Qt.LeftButton, Qt.NoModifier, 20)
        }
        tryVerify(function () { return !sheet.visible })
        compare(sheetClosed.count, 1)
    }

    // Closing a sheet by Esc, a click on the scrim or a drag: with something
    // typed it asks first ("Keep editing" keeps it, "Discard" closes it);
    // while a save is under way nothing closes it.
    function closeSheetBy(how) {
        if (how === "escape") {
            keyClick(Qt.Key_Escape)
        } else if (how === "scrim") {
            mouseClick(tc, tc.width / 2, 20)
        } else {
            const handle = findChild(sheet.background, "sheetHandle")
            mouseDrag(handle, handle.width / 2, 10, 0, sheet.height / 3, Qt.LeftButton, Qt.NoModifier, 20)
        }
    }
    function test_sheetGuards_data() {
        const rows = []
        for (const how of ["escape", "scrim", "drag down"]) {
            rows.push({ tag: how + ", something typed", how: how, dirty: true, busy: false })
            rows.push({ tag: how + ", saving", how: how, dirty: true, busy: true })
        }
        return rows
    }
    function test_sheetGuards(data) {
        sheetClosed.clear()
        sheet.dirty = data.dirty
        sheet.busy = data.busy
        sheet.open()
        tryVerify(function () { return sheet.opened })
        closeSheetBy(data.how)
        if (data.busy) {
            wait(300)
            verify(sheet.opened, "a sheet that is saving stays")
            verify(!sheet.discardQuestion, "and asks nothing")
            tryCompare(sheet, "dragOffset", 0)
            sheet.busy = false
        } else {
            tryVerify(function () { return sheet.discardQuestion && sheet.discardQuestion.opened }, 5000, "it asks")
            const question = sheet.discardQuestion
            compare(findChild(question.contentItem, "dialogTitle").text, "Discard changes?")
            mouseClick(findChild(question.contentItem, "dialogCancel"))
            tryVerify(function () { return !sheet.discardQuestion }, 5000, "the question has gone")
            tryCompare(sheet, "dragOffset", 0)
            verify(sheet.opened, "Keep editing keeps the sheet")
            compare(sheetClosed.count, 0)
            closeSheetBy(data.how)
            tryVerify(function () { return sheet.discardQuestion && sheet.discardQuestion.opened }, 5000, "it asks")
            mouseClick(findChild(sheet.discardQuestion.contentItem, "dialogAction"))
        }
        sheet.close()
        tryVerify(function () { return !sheet.visible })
        compare(sheetClosed.count, 1)
        sheet.dirty = false
    }

    // While it slides away a sheet's controls take no click.
    function test_sheetTakesNoClickWhileLeaving() {
        const button = createTemporaryObject(buttonInSheet, sheet.contentItem)
        sheet.open()
        tryVerify(function () { return sheet.opened })
        mouseClick(button)
        compare(button.clicks, 1)
        sheet.close()
        verify(sheet.visible, "still sliding away")
        mouseClick(button)
        compare(button.clicks, 1)
        tryVerify(function () { return !sheet.visible })
    }
    Component {
        id: buttonInSheet
        FilledButton {
            property int clicks: 0
            text: "Save"
            onClicked: ++clicks
        }
    }

    // The height at which a field's label is drawn now.
    function labelHeight(textField) {
        const walk = function (item) {
            if (item.text === textField.label && item.font !== undefined && item !== textField)
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const hit = walk(item.children[i])
                if (hit)
                    return hit
            }
            return null
        }
        const label = walk(textField)
        verify(label, "the label of " + textField.label)
        return label.mapToItem(null, 0, label.height).y - label.mapToItem(null, 0, 0).y
    }

    // A label ends where its field's state puts it, however quickly the focus
    // comes and goes (the sign-in screen's fields after a sign-out); a field
    // shown prefilled has it floated at once.
    function test_fieldLabelEndsWhereItBelongs() {
        const resting = labelHeight(secret)
        field.text = ""
        field.forceActiveFocus()
        secret.forceActiveFocus()
        tc.forceActiveFocus()
        wait(400)
        fuzzyCompare(labelHeight(field), resting, 0.5)
        const prefilled = createTemporaryObject(fieldComponent, column, { label: "Name", text: "Ann Lee" })
        fuzzyCompare(labelHeight(prefilled), resting * 0.75, 0.5)
        const label = findChild(prefilled, "fieldLabel")
        verify(label.mapToItem(prefilled, 0, 0).y < 0, "floated onto the border")
    }
    Component {
        id: fieldComponent
        AppTextField { width: 300 }
    }

    function test_sheetSmallDragSpringsBack() {
        sheet.open()
        tryVerify(function () { return sheet.opened })
        const handle = findChild(sheet.background, "sheetHandle")
        mouseDrag(handle, handle.width / 2, 10, 0, 40, Qt.LeftButton, Qt.NoModifier, 20)
        tryCompare(sheet, "dragOffset", 0)
        verify(sheet.visible)
        sheet.close()
        tryVerify(function () { return !sheet.visible })
    }
}

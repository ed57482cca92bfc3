// The sign-in screen: e-mail and password sign-in, account creation, the
// password-reset mail and the reset step that takes the mail's code. LoginScreenState holds every text, flag and flow; this
// file lays them out in one centred column with the motto at the foot.
// Under the form: where the church's records live, and the panel that changes
// it (PlaceChooserState), shown in the form's place.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

Item {
    id: screen
    objectName: "loginScreen"

    readonly property var scheme: CorvaneApp.theme.colors

    LoginScreenState {
        id: login
        objectName: "loginState"
    }
    PlaceChooserState {
        id: chooser
        objectName: "placeChooser"
    }
    Binding { target: addressField; property: "text"; value: chooser.address }

    // The fields push every change to the state; the state's texts come back
    // (the mode switch empties them).
    Binding { target: emailField; property: "text"; value: login.email }
    Binding { target: passwordField; property: "text"; value: login.password }
    Binding { target: firstNameField; property: "text"; value: login.firstName }
    Binding { target: lastNameField; property: "text"; value: login.lastName }
    Binding { target: confirmField; property: "text"; value: login.confirmation }
    Binding { target: resetCodeField; property: "text"; value: login.resetCode }

    // The first empty field of the mode shown takes the focus.
    function focusFirstEmpty() {
        const fields = login.resetMode ? [resetCodeField, passwordField, confirmField]
                     : login.createMode ? [emailField, passwordField, firstNameField, lastNameField, confirmField]
                     : [emailField, passwordField]
        for (const field of fields) {
            if (field.text === "") {
                field.forceActiveFocus()
                return
            }
        }
        fields[fields.length - 1].forceActiveFocus()
    }

    Component.onCompleted: focusFirstEmpty()

    Connections {
        target: login
        function onCreateModeChanged() { refocus.restart() }
    }
    // After the fields of the new mode are shown.
    Timer {
        id: refocus
        interval: 0
        onTriggered: screen.focusFirstEmpty()
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, page.implicitHeight)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: page
            width: Math.min(420, scroller.width - 32)
            height: scroller.contentHeight
            x: Math.round((scroller.width - width) / 2)
            spacing: 0

            Item { Layout.fillHeight: true; Layout.minimumHeight: 40 }

            AppText {
                objectName: "brandHeading"
                Layout.fillWidth: true
                Layout.bottomMargin: 32
                text: "Stellwick"
                horizontalAlignment: Text.AlignHCenter
                font.family: CorvaneApp.theme.fonts.headlineLarge.family
                font.pixelSize: CorvaneApp.theme.fonts.headlineLarge.pixelSize
                font.weight: Font.Bold
                font.letterSpacing: 1.2
                color: screen.scheme.onSurface
            }

            ColumnLayout {
                id: form
                Layout.fillWidth: true
                visible: !chooser.open
                spacing: 16

                AppText {
                    objectName: "resetIntro"
                    Layout.fillWidth: true
                    visible: login.resetMode
                    text: "Enter the reset code from the password reset mail, then choose a new password."
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font: CorvaneApp.theme.fonts.bodyMedium
                    color: screen.scheme.onSurfaceVariant
                }

                AppTextField {
                    id: resetCodeField
                    objectName: "resetCodeField"
                    Layout.fillWidth: true
                    visible: login.resetMode
                    label: "Reset code"
                    inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                    onTextChanged: login.resetCode = text
                    onAccepted: passwordField.forceActiveFocus()
                }

                AppTextField {
                    id: emailField
                    objectName: "emailField"
                    Layout.fillWidth: true
                    visible: !login.resetMode
                    label: "Email"
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    onTextChanged: login.email = text
                    onAccepted: passwordField.forceActiveFocus()
                }

                AppTextField {
                    id: passwordField
                    objectName: "passwordField"
                    Layout.fillWidth: true
                    label: login.resetMode ? "New password" : "Password"
                    hidden: login.passwordHidden
                    trailingIcon: login.passwordToggleIcon
                    trailingToolTip: login.passwordToggleTip
                    onTrailingClicked: login.togglePasswordHidden()
                    onTextChanged: login.password = text
                    onAccepted: login.resetMode ? confirmField.forceActiveFocus() : login.handleEmailPassword()
                }

                RowLayout {
                    objectName: "nameRow"
                    Layout.fillWidth: true
                    spacing: 12
                    visible: login.createMode
                    AppTextField {
                        id: firstNameField
                        objectName: "firstNameField"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        label: "First Name"
                        onTextChanged: login.firstName = text
                        onAccepted: lastNameField.forceActiveFocus()
                    }
                    AppTextField {
                        id: lastNameField
                        objectName: "lastNameField"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        label: "Last Name"
                        onTextChanged: login.lastName = text
                        onAccepted: confirmField.forceActiveFocus()
                    }
                }

                AppTextField {
                    id: confirmField
                    objectName: "confirmField"
                    Layout.fillWidth: true
                    visible: login.createMode || login.resetMode
                    label: login.resetMode ? "Confirm new password" : "Confirm Password"
                    hidden: login.confirmationHidden
                    trailingIcon: login.confirmationToggleIcon
                    trailingToolTip: login.confirmationToggleTip
                    onTrailingClicked: login.toggleConfirmationHidden()
                    onTextChanged: login.confirmation = text
                    onAccepted: login.handleEmailPassword()
                }

                FilledButton {
                    objectName: "mainButton"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 48
                    Layout.topMargin: 8
                    text: login.mainButtonText
                    enabled: !login.busy
                    onClicked: login.handleEmailPassword()
                }

                Column {
                    Layout.fillWidth: true
                    spacing: 0
                    TextButton {
                        objectName: "forgotPasswordButton"
                        x: Math.round((parent.width - width) / 2)
                        visible: !login.createMode && !login.resetMode
                        text: "Forgot password?"
                        enabled: !login.busy
                        onClicked: login.handlePasswordReset()
                    }
                    TextButton {
                        objectName: "haveResetCodeButton"
                        x: Math.round((parent.width - width) / 2)
                        visible: !login.createMode && !login.resetMode
                        text: "Have a reset code?"
                        enabled: !login.busy
                        onClicked: login.openResetStep("")
                    }
                    TextButton {
                        objectName: "modeSwitchButton"
                        x: Math.round((parent.width - width) / 2)
                        text: login.modeSwitchText
                        enabled: !login.busy
                        onClicked: login.toggleMode()
                    }
                }

                // The progress ring and the error line share one place that is
                // always there, so the form does not jump when either shows.
                Item {
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.max(44, errorText.visible ? errorText.implicitHeight : 0)
                    ProgressRing {
                        objectName: "loginProgress"
                        anchors.horizontalCenter: parent.horizontalCenter
                        anchors.top: parent.top
                        size: 32
                        visible: login.busy
                        running: login.busy
                    }
                    AppText {
                        id: errorText
                        objectName: "errorText"
                        width: parent.width
                        visible: login.errorText !== "" && !login.busy
                        text: login.errorText
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        font: CorvaneApp.theme.fonts.bodyMedium
                        color: screen.scheme.error
                    }
                }
            }

            // Where the records live, under the card.
            ColumnLayout {
                objectName: "placeLine"
                Layout.fillWidth: true
                visible: !chooser.open && CorvaneApp.place.canMove
                spacing: 0
                AppText {
                    objectName: "placeText"
                    Layout.fillWidth: true
                    text: "Records: " + CorvaneApp.place.placeText
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideMiddle
                    font: CorvaneApp.theme.fonts.bodyMedium
                    color: screen.scheme.onSurfaceVariant
                }
                TextButton {
                    objectName: "changePlaceButton"
                    Layout.alignment: Qt.AlignHCenter
                    text: "Change"
                    enabled: !login.busy
                    onClicked: chooser.openChooser()
                }
            }

            AppCard {
                objectName: "placePanel"
                Layout.fillWidth: true
                visible: chooser.open
                outlined: true
                padding: 16
                ColumnLayout {
                    width: parent.width
                    spacing: 8
                    AppText {
                        Layout.fillWidth: true
                        text: "Where the church’s records live"
                        font: CorvaneApp.theme.fonts.titleMedium
                        color: screen.scheme.onSurface
                        wrapMode: Text.Wrap
                    }
                    AppText {
                        Layout.fillWidth: true
                        text: "Moving signs you out. Each place has its own accounts and records."
                        font: CorvaneApp.theme.fonts.bodySmall
                        color: screen.scheme.onSurfaceVariant
                        wrapMode: Text.Wrap
                    }
                    RadioButton {
                        objectName: "thisComputerChoice"
                        Layout.fillWidth: true
                        text: "This computer"
                        checked: !chooser.serverChosen
                        enabled: !chooser.busy
                        onToggled: chooser.serverChosen = false
                    }
                    RadioButton {
                        objectName: "teamServerChoice"
                        Layout.fillWidth: true
                        text: "Team server"
                        checked: chooser.serverChosen
                        enabled: !chooser.busy
                        onToggled: {
                            chooser.serverChosen = true
                            addressField.forceActiveFocus()
                        }
                    }
                    AppTextField {
                        id: addressField
                        objectName: "serverAddressField"
                        Layout.fillWidth: true
                        visible: chooser.serverChosen
                        enabled: !chooser.busy
                        label: "Server address"
                        placeholderText: "wss://host:port"
                        supportingText: "The address your church’s operator gave you."
                        labelBackground: CorvaneApp.theme.colors.surfaceContainerLow
                        inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                        onTextChanged: chooser.address = text
                        onAccepted: chooser.apply()
                    }
                    Item {
                        Layout.fillWidth: true
                        Layout.preferredHeight: Math.max(32, placeError.visible ? placeError.implicitHeight : 0)
                        ProgressRing {
                            objectName: "placeProgress"
                            anchors.horizontalCenter: parent.horizontalCenter
                            size: 28
                            visible: chooser.busy
                            running: chooser.busy
                        }
                        AppText {
                            id: placeError
                            objectName: "placeError"
                            width: parent.width
                            visible: chooser.errorText !== "" && !chooser.busy
                            text: chooser.errorText
                            wrapMode: Text.Wrap
                            font: CorvaneApp.theme.fonts.bodyMedium
                            color: screen.scheme.error
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Item { Layout.fillWidth: true }
                        TextButton {
                            objectName: "placeCancelButton"
                            text: "Cancel"
                            enabled: !chooser.busy
                            onClicked: chooser.cancel()
                        }
                        FilledButton {
                            objectName: "placeUseButton"
                            text: chooser.serverChosen ? "Check and use" : "Use this computer"
                            enabled: !chooser.busy
                            onClicked: chooser.apply()
                        }
                    }
                }
            }

            Item { Layout.fillHeight: true; Layout.minimumHeight: 40 }

            AppText {
                objectName: "motto"
                Layout.fillWidth: true
                text: "“Know the flock by name, and carry each one in prayer.”"
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font.family: CorvaneApp.theme.fonts.bodyLarge.family
                font.pixelSize: CorvaneApp.theme.fonts.bodyLarge.pixelSize
                font.italic: true
                color: screen.scheme.onSurfaceVariant
                opacity: 0.85
            }
            AppText {
                objectName: "mottoAttribution"
                Layout.fillWidth: true
                Layout.topMargin: 6
                Layout.bottomMargin: 28
                text: "— The elders of Stellwick"
                horizontalAlignment: Text.AlignHCenter
                font: CorvaneApp.theme.fonts.bodySmall
                color: screen.scheme.onSurfaceVariant
                opacity: 0.7
            }
        }
    }
}

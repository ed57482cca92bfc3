// The sign-in screen: e-mail and password sign-in, account creation and the
// password-reset mail. LoginScreenState holds every text, flag and flow; this
// file lays them out in one centred column with the motto at the foot.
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

    // The fields push every change to the state; the state's texts come back
    // (the mode switch empties them).
    Binding { target: emailField; property: "text"; value: login.email }
    Binding { target: passwordField; property: "text"; value: login.password }
    Binding { target: firstNameField; property: "text"; value: login.firstName }
    Binding { target: lastNameField; property: "text"; value: login.lastName }
    Binding { target: confirmField; property: "text"; value: login.confirmation }

    Component.onCompleted: emailField.forceActiveFocus()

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

            Text {
                objectName: "brandHeading"
                Layout.fillWidth: true
                Layout.bottomMargin: 32
                text: "Stellwick"
                horizontalAlignment: Text.AlignHCenter
                font.family: "Roboto"
                font.pixelSize: 32
                font.weight: Font.Bold
                font.letterSpacing: 1.2
                color: screen.scheme.onSurface
            }

            ColumnLayout {
                id: form
                Layout.fillWidth: true
                spacing: 16

                AppTextField {
                    id: emailField
                    objectName: "emailField"
                    Layout.fillWidth: true
                    label: "Email"
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    onTextChanged: login.email = text
                    onAccepted: passwordField.forceActiveFocus()
                }

                AppTextField {
                    id: passwordField
                    objectName: "passwordField"
                    Layout.fillWidth: true
                    label: "Password"
                    hidden: login.passwordHidden
                    trailingIcon: login.passwordToggleIcon
                    trailingToolTip: login.passwordToggleTip
                    onTrailingClicked: login.togglePasswordHidden()
                    onTextChanged: login.password = text
                    onAccepted: login.handleEmailPassword()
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
                    visible: login.createMode
                    label: "Confirm Password"
                    hidden: login.confirmationHidden
                    trailingIcon: login.confirmationToggleIcon
                    trailingToolTip: login.confirmationToggleTip
                    onTrailingClicked: login.toggleConfirmationHidden()
                    onTextChanged: login.confirmation = text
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
                        visible: !login.createMode
                        text: "Forgot password?"
                        enabled: !login.busy
                        onClicked: login.handlePasswordReset()
                    }
                    TextButton {
                        objectName: "modeSwitchButton"
                        x: Math.round((parent.width - width) / 2)
                        text: login.modeSwitchText
                        enabled: !login.busy
                        onClicked: login.toggleMode()
                    }
                }

                ProgressRing {
                    objectName: "loginProgress"
                    Layout.alignment: Qt.AlignHCenter
                    size: 32
                    visible: login.busy
                    running: login.busy
                }

                Text {
                    objectName: "errorText"
                    Layout.fillWidth: true
                    visible: login.errorText !== ""
                    text: login.errorText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    font.family: "Roboto"
                    font.pixelSize: 14
                    color: screen.scheme.error
                }
            }

            Item { Layout.fillHeight: true; Layout.minimumHeight: 40 }

            Text {
                objectName: "motto"
                Layout.fillWidth: true
                text: "“Know the flock by name, and carry each one in prayer.”"
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font.family: "Roboto"
                font.pixelSize: 15
                font.italic: true
                color: screen.scheme.onSurfaceVariant
                opacity: 0.85
            }
            Text {
                objectName: "mottoAttribution"
                Layout.fillWidth: true
                Layout.topMargin: 6
                Layout.bottomMargin: 28
                text: "— The elders of Stellwick"
                horizontalAlignment: Text.AlignHCenter
                font.family: "Roboto"
                font.pixelSize: 12
                font.letterSpacing: 0.4
                color: screen.scheme.onSurfaceVariant
                opacity: 0.7
            }
        }
    }
}

// The sign-in gate's view: one of the progress states, the sign-in screen, or
// the root screen for the signed-in user.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

Item {
    id: gateView
    objectName: "authGate"

    AuthGate { id: gate }

    readonly property int phase: gate.phase
    // The screen shown (sign-in, home or settings): the window's keyboard
    // shortcuts go to it.
    readonly property Item screen: rootScreen.item as Item

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 16
        visible: gate.phase !== AuthGate.SignedOut && gate.phase !== AuthGate.Home
                 && gate.phase !== AuthGate.Settings
        BusyIndicator {
            objectName: "gateProgress"
            Layout.alignment: Qt.AlignHCenter
            running: parent.visible
        }
        AppLabel {
            objectName: "gateRefreshing"
            Layout.alignment: Qt.AlignHCenter
            visible: gate.phase === AuthGate.Migrating
            text: "Refreshing account details…"
            color: CorvaneApp.theme.colors.onSurfaceVariant
        }
    }

    Loader {
        id: rootScreen
        objectName: "gateRoot"
        anchors.fill: parent
        source: {
            switch (gate.phase) {
            case AuthGate.SignedOut: return "screens/login/LoginScreen.qml"
            case AuthGate.Home: return "screens/home/HomeScreen.qml"
            case AuthGate.Settings: return "screens/settings/SettingsScreen.qml"
            default: return ""
            }
        }
    }
}

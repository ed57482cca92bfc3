// The low-emphasis button: label only, in the primary colour.
//
//   TextButton { text: "Forgot password?"; enabled: !state.busy; onClicked: state.reset() }
//
// text, iconName, busy (progress ring in place of the label; disabled while
// busy), enabled, clicked(), contentColor (e.g. error for a destructive
// action). Labels keep their casing.
import QtQuick
import Corvane

ButtonBase {
    contentColor: CorvaneApp.theme.colors.primary
    sidePadding: 12
}

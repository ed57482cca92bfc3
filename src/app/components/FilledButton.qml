// The high-emphasis button: primary container, onPrimary label.
//
//   FilledButton { text: "Save profile"; busy: state.saving; onClicked: state.save() }
//
// text, iconName (leading icon ligature), busy (progress ring in place of the
// label; disabled while busy), enabled, clicked(). Labels keep their casing.
import QtQuick
import Corvane

ButtonBase {
    containerColor: CorvaneApp.theme.colors.primary
    contentColor: CorvaneApp.theme.colors.onPrimary
}

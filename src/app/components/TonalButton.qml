// The medium-emphasis button: secondary container fill.
//
//   TonalButton { text: "Copy template"; iconName: "content_copy"; onClicked: ... }
//
// text, iconName, busy (progress ring in place of the label; disabled while
// busy), enabled, clicked(). Labels keep their casing.
import QtQuick
import Corvane

ButtonBase {
    containerColor: CorvaneApp.theme.colors.secondaryContainer
    contentColor: CorvaneApp.theme.colors.onSecondaryContainer
}

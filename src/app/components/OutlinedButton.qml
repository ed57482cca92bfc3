// A medium-emphasis button with an outline and no fill.
//
//   OutlinedButton { text: "Cancel"; onClicked: ... }
//
// text, iconName, busy (progress ring in place of the label; disabled while
// busy), enabled, clicked(). Labels keep their casing.
import QtQuick
import Corvane

ButtonBase {
    borderColor: CorvaneApp.theme.colors.outline
    contentColor: CorvaneApp.theme.colors.primary
}

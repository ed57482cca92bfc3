// The app's label: its text is shown exactly as it stands, never read as
// markup. Names, addresses and notes come from the people sheet and from other
// users, so a cell such as <b>Ann</b> or <img src=…> must read as typed (and
// fetch nothing). Use it, or AppText, for every text on screen.
import QtQuick
import QtQuick.Controls

Label {
    textFormat: Text.PlainText
}

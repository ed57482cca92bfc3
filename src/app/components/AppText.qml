// A plain Text whose text is shown as it stands, never read as markup (see
// AppLabel).
import QtQuick

Text {
    textFormat: Text.PlainText
}

import QtQuick
import QtQuick.Controls
import Corvane

Item {
    objectName: "loginScreen"
    Label { anchors.centerIn: parent; text: "Stellwick" }
}

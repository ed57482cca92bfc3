// A section that opens and closes on a click on its header row: title, an
// optional second line, and a chevron that turns; the body slides open.
//
//   ExpandableSection {
//       objectName: "displaySection"
//       title: "Display"
//       subtitle: ""                 // optional second line
//       width: parent.width
//       ColumnLayout { width: parent.width; ... }   // the body
//   }
//
// title, subtitle, expanded (false; the header flips it — bind it only to set
// the start or to drive it from a controller), toggled(expanded) after a click,
// settled (read-only: the body has finished sliding).
// The header's objectName is "sectionHeader" (inside this item).
import QtQuick
import QtQuick.Layouts
import Corvane

Column {
    id: section

    property string title
    property string subtitle
    property bool expanded: false
    default property alias content: body.data

    readonly property bool settled: clipper.height === (expanded ? body.implicitHeight : 0)
    signal toggled(bool expanded)

    spacing: 0

    AppCard {
        id: header
        objectName: "sectionHeader"
        width: parent.width
        clickable: true
        color: "transparent"
        padding: 12
        leftPadding: 16
        onClicked: {
            section.expanded = !section.expanded
            section.toggled(section.expanded)
        }
        Accessible.name: section.title

        RowLayout {
            width: parent.width
            spacing: 12
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                AppText {
                    Layout.fillWidth: true
                    text: section.title
                    font: CorvaneApp.theme.fonts.titleMedium
                    color: CorvaneApp.theme.colors.onSurface
                    elide: Text.ElideRight
                }
                AppText {
                    Layout.fillWidth: true
                    text: section.subtitle
                    visible: text !== ""
                    font: CorvaneApp.theme.fonts.bodyMedium
                    color: CorvaneApp.theme.colors.onSurfaceVariant
                    wrapMode: Text.Wrap
                }
            }
            Icon {
                name: "expand_more"
                rotation: section.expanded ? 180 : 0
                Behavior on rotation { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
            }
        }
    }

    Item {
        id: clipper
        width: parent.width
        height: section.expanded ? body.implicitHeight : 0
        clip: true
        visible: height > 0
        Behavior on height { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }

        Column {
            id: body
            width: parent.width
            topPadding: 4
            bottomPadding: 8
        }
    }
}

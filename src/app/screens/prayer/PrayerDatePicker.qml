// The Prayer screen's day picker: the shared date picker on the selected day,
// from 1 January two years back to 31 December two years on. A picked day
// becomes the selected day; Cancel changes nothing.
import QtQuick
import Corvane

DatePicker {
    property PrayerScreenState screen

    minimumDate: screen ? screen.minimumIso : ""
    maximumDate: screen ? screen.maximumIso : ""
    onDatePicked: (isoDate) => screen.setSelectedIso(isoDate)
}

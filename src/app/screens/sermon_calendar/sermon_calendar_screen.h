#pragma once

#include "common/row_list_model.h"
#include "services/sermon_feed.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>

namespace corvane {

class CorvaneApp;

// The sermons of one year, one card each, in the feed's order.
class SermonEntryListModel : public RowListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by SermonCalendarScreenState.")
public:
    enum Role {
        DayRole = Qt::UserRole + 1, // the day of the month for the badge; "" without a date
        TitleRole,                  // "Sunday, March 16, 2025", or the date text
        SermonTitleRole,
        SeriesRole,    // "Series: …" or ""
        ScriptureRole, // "Scripture: …" or ""
        PreacherRole,  // "Preacher: …" or ""
        NotesRole,
    };

    using RowListModel::RowListModel;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const override { return int(m_rows.size()); }

    void apply(const QList<sermons::SermonEntry> &entries);

private:
    struct Row {
        int key; // the position: entries have no id of their own
        sermons::SermonEntry entry;
    };
    QList<Row> m_rows;
};

// The Sermon Calendar screen: the church's sermons of one year read live from
// the sermon sheet, scrolled to the coming Sunday; the year picker, Refresh
// and "Open Sheet". The sheet's configuration is read once per opening; each
// year's fetch is kept for the life of the screen.
class SermonCalendarScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    // Set when the screen starts (they follow the current year).
    Q_PROPERTY(QVariantList years READ years NOTIFY yearsChanged)
    Q_PROPERTY(int selectedYear READ selectedYear NOTIFY selectedYearChanged)
    Q_PROPERTY(BodyState bodyState READ bodyState NOTIFY bodyChanged)
    // The centred text of the message, failure and empty states.
    Q_PROPERTY(QString bodyText READ bodyText NOTIFY bodyChanged)
    Q_PROPERTY(corvane::SermonEntryListModel *entries READ entries CONSTANT)
public:
    enum class BodyState {
        LoadingConfig, // reading the configuration
        Message,       // no church, no configuration, a failed configuration read
        Loading,       // the year's fetch is under way
        Failed,        // the year's fetch failed
        Empty,         // no sermons that year
        List,
    };
    Q_ENUM(BodyState)

    // The first year offered.
    static constexpr int FirstYear = 2025;

    explicit SermonCalendarScreenState(QObject *parent = nullptr);
    ~SermonCalendarScreenState() override;

    // For hosts without QML (tests): start on this shell; the first load is
    // scheduled for the next turn of the event loop.
    void start(CorvaneApp *app);
    void classBegin() override {}
    void componentComplete() override;

    // FirstYear up to this year plus five, and never less than 2035.
    static QList<int> yearsFor(int currentYear);

    QVariantList years() const;
    int selectedYear() const { return m_selectedYear; }
    BodyState bodyState() const { return m_bodyState; }
    QString bodyText() const { return m_bodyText; }
    SermonEntryListModel *entries() { return &m_entries; }

    // Refresh: a new fetch of the year shown, in place of the one kept.
    Q_INVOKABLE void refresh();
    // The year picker's "Done": shows that year, fetching it when none is kept.
    Q_INVOKABLE void selectYear(int year);
    // "Jump": brings the coming sermon into view, animated.
    Q_INVOKABLE void jump();
    // The row of the coming sermon in the year's list (see sermons::targetIndex).
    Q_INVOKABLE int targetRow() const;
    // "Open Sheet".
    Q_INVOKABLE void openSheet();

    QCoro::Task<void> loadConfigAndRefresh();

    // Tests shorten the 20-second limit of the sheet fetch.
    void setFetchTimeout(std::chrono::milliseconds timeout) { m_fetchTimeout = timeout; }

signals:
    void bodyChanged();
    void selectedYearChanged();
    void yearsChanged();
    // The view brings this row of the list to its top.
    void scrollRequested(int row, bool animated);

private:
    struct YearFetch {
        bool done = false;
        QString error;
        QList<sermons::SermonEntry> entries;
    };

    QCoro::Task<void> loadSermonSheetConfig();
    void startFetch(int year);
    QCoro::Task<void> runFetch(int year, std::shared_ptr<YearFetch> fetch);
    void showSelectedYear();
    void setBody(BodyState state, const QString &text = {});
    QCoro::Task<void> launch(QString link);

    CorvaneApp *m_app = nullptr;
    QList<int> m_years;
    int m_selectedYear = FirstYear;
    QHash<int, std::shared_ptr<YearFetch>> m_entriesByYear;
    std::optional<QString> m_configError;
    QString m_sheetUrl;
    std::optional<QString> m_sheetId;
    std::optional<qint64> m_gid;
    bool m_loadingConfig = false;
    bool m_started = false;
    bool m_didAutoScroll = false;
    BodyState m_bodyState = BodyState::Message;
    QString m_bodyText = QStringLiteral("Sermon calendar is not configured for this church.");
    SermonEntryListModel m_entries;
    std::chrono::milliseconds m_fetchTimeout = sheets::SheetFetchTimeout;
};

} // namespace corvane

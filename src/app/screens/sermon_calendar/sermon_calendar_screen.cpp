/*
 * Shows one year's sermons from a church's sheet and keeps the view's state in step. start() picks
 * the year and queues loadConfigAndRefresh(), which reads the sheet's id and gid and then fetches
 * the selected year. A fetch fills its own shared YearFetch, held by year in m_entriesByYear.
 * showSelectedYear() derives the body state and rows from the configuration and that record, so it
 * has to run after either changes. The coroutines check a QPointer after waiting, because the
 * screen can be destroyed meanwhile.
 */
#include "screens/sermon_calendar/sermon_calendar_screen.h"

#include "records/church_session.h"
#include "common/dates.h"
#include "common/text.h"
#include "corvane_app.h"
#include "platform/error.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace corvane {

using namespace sermons;

namespace {

const QString NoChurchText =
    QStringLiteral("No church selected. Go to Settings → Church to join or create a church.");
const QString NotConfiguredHereText = QStringLiteral("Sermon calendar is not configured for this church.");
const QString FetchNotConfiguredText =
    QStringLiteral("Sermon calendar is not configured. Set the sermon calendar sheet in Settings → Church.");

} // namespace

// ---- SermonEntryListModel ----------------------------------------------------

QHash<int, QByteArray> SermonEntryListModel::roleNames() const
{
    return {{DayRole, "day"},           {TitleRole, "title"},         {SermonTitleRole, "sermonTitle"},
            {SeriesRole, "series"},     {ScriptureRole, "scripture"}, {PreacherRole, "preacher"},
            {NotesRole, "notes"}};
}

QVariant SermonEntryListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const SermonEntry &e = m_rows.at(index.row()).entry;
    const auto labelled = [](const char *label, const QString &text) {
        // An empty field stays empty, so no card shows a bare "Series: ".
        return text.isEmpty() ? QString() : QLatin1String(label) + text;
    };
    switch (role) {
    case DayRole:
        return e.date ? QString::number(e.date->day()) : QString();
    case TitleRole:
        return e.date ? longDate(*e.date) : e.dateText;
    case SermonTitleRole:
        return e.sermonTitle;
    case SeriesRole:
        return labelled("Series: ", e.seriesTitle);
    case ScriptureRole:
        return labelled("Scripture: ", e.scripture);
    case PreacherRole:
        return labelled("Preacher: ", e.preacher);
    case NotesRole:
        return e.notes;
    default:
        return {};
    }
}

void SermonEntryListModel::apply(const QList<SermonEntry> &entries)
{
    // Keys are positions, so a sermon added at the front is not seen as one new row: when A, B
    // becomes X, A, B, keys 0 and 1 change their entries and key 2 is the new one.
    QList<Row> next;
    next.reserve(entries.size());
    for (int i = 0; i < entries.size(); ++i)
        next.append({i, entries.at(i)});
    applyRows(
        m_rows, std::move(next), [](const Row &r) { return r.key; },
        [](const Row &a, const Row &b) { return a.entry == b.entry; },
        {DayRole, TitleRole, SermonTitleRole, SeriesRole, ScriptureRole, PreacherRole, NotesRole});
}

// ---- SermonCalendarScreenState ---------------------------------------------

SermonCalendarScreenState::SermonCalendarScreenState(QObject *parent) : QObject(parent) {}
SermonCalendarScreenState::~SermonCalendarScreenState() = default;

void SermonCalendarScreenState::componentComplete()
{
    // Without an app start() is not called and m_app stays null, which the invokable methods check
    // for.
    if (CorvaneApp *app = CorvaneApp::from(this))
        start(app);
}

QList<int> SermonCalendarScreenState::yearsFor(int currentYear)
{
    QList<int> years;
    // The last year is 2035 until the current year passes 2030: 2026 gives max(2035, 2031) = 2035,
    // and 2031 gives 2036.
    const int last = std::max(2035, currentYear + 5);
    for (int y = FirstYear; y <= last; ++y)
        years.append(y);
    return years;
}

void SermonCalendarScreenState::start(CorvaneApp *app)
{
    // A second start would put the selected year back and queue another load.
    if (m_started)
        return;
    m_started = true;
    m_app = app;
    const int currentYear = dates::today(*app->services().clock).year();
    m_years = yearsFor(currentYear);
    // Only a clock set before FirstYear is moved here (2024 becomes 2025), as the list reaches at
    // least five years past the current one.
    m_selectedYear = std::clamp(currentYear, m_years.first(), m_years.last());
    emit yearsChanged();
    emit selectedYearChanged();
    // The first load, after the first frame.
    QTimer::singleShot(0, this, [this] { loadConfigAndRefresh(); });
}

QVariantList SermonCalendarScreenState::years() const
{
    QVariantList out;
    for (int y : m_years)
        out.append(y);
    return out;
}

void SermonCalendarScreenState::setBody(BodyState state, const QString &text)
{
    if (state == m_bodyState && text == m_bodyText)
        return;
    m_bodyState = state;
    m_bodyText = text;
    emit bodyChanged();
}

QCoro::Task<void> SermonCalendarScreenState::loadConfigAndRefresh()
{
    QPointer<SermonCalendarScreenState> self(this);
    auto config = loadSermonSheetConfig();
    co_await config;
    if (!self)
        co_return;
    // The year is read after the wait, so one picked while the configuration loaded is the one
    // fetched; selectYear() starts no fetch during that time.
    if (m_sheetId && m_gid)
        startFetch(m_selectedYear);
    showSelectedYear();
}

QCoro::Task<void> SermonCalendarScreenState::loadSermonSheetConfig()
{
    QPointer<SermonCalendarScreenState> self(this);
    // Set before showSelectedYear(), which then reports LoadingConfig; it also holds back
    // refresh() and selectYear() from fetching without the ids.
    m_loadingConfig = true;
    m_configError.reset();
    showSelectedYear();
    try {
        const QString churchId = trimText(m_app->session()->churchId());
        // Thrown inside the try so that a missing church, or an id of blanks only, takes the same
        // path to m_configError as a failed read.
        if (churchId.isEmpty())
            throw Error::state(NoChurchText);
        auto read = loadSermonCalendarConfig(churchId, m_app->services().store);
        const SermonCalendarConfig config = co_await read;
        if (!self)
            co_return;
        m_sheetUrl = config.url;
        m_sheetId = config.sheetId;
        m_gid = config.gid;
    } catch (...) {
        // The failure path resumes after the wait too, so members may be touched only once self is
        // known to be alive.
        if (!self)
            co_return;
        m_sheetUrl.clear();
        m_sheetId.reset();
        m_gid.reset();
        m_configError = displayText(std::current_exception());
    }
    m_loadingConfig = false;
}

void SermonCalendarScreenState::startFetch(int year)
{
    auto fetch = std::make_shared<YearFetch>();
    // The record goes into the map before the fetch runs, because runFetch() compares itself with
    // the map's entry when it ends; replacing the entry is what marks an older fetch as stale.
    m_entriesByYear.insert(year, fetch);
    runFetch(year, std::move(fetch));
}

// The coroutine shares ownership of the record, so it can store its result even when the screen is
// gone or the map holds a newer fetch. Only the final display needs self.
QCoro::Task<void> SermonCalendarScreenState::runFetch(int year, std::shared_ptr<YearFetch> fetch)
{
    QPointer<SermonCalendarScreenState> self(this);
    try {
        if (!m_sheetId || !m_gid)
            throw Error::state(FetchNotConfiguredText);
        auto read = fetchSermonEntriesForYear(m_app->services(), *m_sheetId, *m_gid, year, m_fetchTimeout);
        fetch->entries = co_await read;
    } catch (...) {
        fetch->error = displayText(std::current_exception());
    }
    fetch->done = true;
    // A fetch that Refresh replaced meanwhile is dropped.
    if (self && m_entriesByYear.value(year) == fetch && year == m_selectedYear)
        showSelectedYear();
}

void SermonCalendarScreenState::showSelectedYear()
{
    // The order of these checks matters: a configuration still loading or failed hides whatever
    // the year's fetch holds.
    if (m_loadingConfig) {
        setBody(BodyState::LoadingConfig);
        return;
    }
    if (m_configError) {
        m_entries.apply({});
        setBody(BodyState::Message, *m_configError);
        return;
    }
    // This tests whether the values are present, so a gid of 0 counts as configured.
    if (!m_sheetId || !m_gid) {
        m_entries.apply({});
        setBody(BodyState::Message, NotConfiguredHereText);
        return;
    }
    const std::shared_ptr<YearFetch> fetch = m_entriesByYear.value(m_selectedYear);
    const QString year = QString::number(m_selectedYear);
    // The model keeps its previous rows while a year loads, so bodyState, not the row count, tells
    // whether they belong to the selected year.
    if (!fetch || !fetch->done) {
        setBody(BodyState::Loading);
        return;
    }
    if (!fetch->error.isEmpty()) {
        m_entries.apply({});
        setBody(BodyState::Failed, QStringLiteral("Failed to load data for ") + year + QStringLiteral(".\n") + fetch->error);
        return;
    }
    // Rows are replaced before setBody() so that they are in place when bodyChanged and
    // scrollRequested are emitted.
    m_entries.apply(fetch->entries);
    if (fetch->entries.isEmpty()) {
        setBody(BodyState::Empty, QStringLiteral("No data found for ") + year + QStringLiteral("."));
        return;
    }
    setBody(BodyState::List);
    // The coming sermon is brought into view once per opening of the screen,
    // at once; later lists keep the user where he is until he jumps.
    if (!m_didAutoScroll) {
        // Reached only with a non-empty list, so an empty or failed first year leaves the scroll
        // for the next list shown.
        m_didAutoScroll = true;
        emit scrollRequested(targetRow(), false);
    }
}

int SermonCalendarScreenState::targetRow() const
{
    const std::shared_ptr<YearFetch> fetch = m_entriesByYear.value(m_selectedYear);
    // A year without a finished fetch gives row 0.
    if (!fetch || !fetch->done || !m_app)
        return 0;
    return targetIndex(fetch->entries, dates::today(*m_app->services().clock));
}

void SermonCalendarScreenState::refresh()
{
    // While the configuration loads there is nothing to refresh, since loadConfigAndRefresh()
    // fetches the year itself afterwards.
    if (!m_app || m_loadingConfig)
        return;
    startFetch(m_selectedYear);
    showSelectedYear();
}

void SermonCalendarScreenState::selectYear(int year)
{
    if (!m_app || !m_years.contains(year))
        return;
    if (year != m_selectedYear) {
        m_selectedYear = year;
        emit selectedYearChanged();
    }
    // A year seen before keeps its fetch, failed or not; Refresh replaces it.
    if (!m_entriesByYear.contains(year) && !m_loadingConfig && !m_configError && m_sheetId && m_gid)
        startFetch(year);
    showSelectedYear();
}

void SermonCalendarScreenState::jump()
{
    if (m_bodyState == BodyState::List)
        emit scrollRequested(targetRow(), true);
}

void SermonCalendarScreenState::openSheet()
{
    if (!m_app)
        return;
    const QString link = sheetLinkToOpen(*m_app->services().config, m_sheetUrl, m_sheetId.value_or(QString()));
    if (link.isEmpty()) {
        m_app->notify(QStringLiteral("Sheet link not configured"));
        return;
    }
    launch(link);
}

QCoro::Task<void> SermonCalendarScreenState::launch(QString link)
{
    QPointer<SermonCalendarScreenState> self(this);
    CorvaneApp *app = m_app;
    bool opened = false;
    try {
        auto open = app->services().launcher->launch(QUrl(link));
        opened = co_await open;
    } catch (...) {
        // An exception and a plain false from the launcher lead to the same notice.
        opened = false;
    }
    if (self && !opened)
        app->notify(QStringLiteral("Could not open link"));
}

} // namespace corvane

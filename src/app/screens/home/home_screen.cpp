/*
 * Runs the home screen: it loads four summary lines, keeps them current and builds the visible
 * sections and cards from them. The loads write their results into members and emit
 * subtitlesChanged, which rebuilds the section models through refreshSections. Follow-up,
 * shepherding and prayer lines are recounted whenever their source signals a change, while the
 * sermon line is fetched by a coroutine that a newer run replaces. All of them share
 * m_loadsRunning, so each raise must be paired with one lowering. start must run first, as it sets
 * the app pointer the rest depends on.
 */
#include "screens/home/home_screen.h"

#include "records/church_session.h"
#include "services/app_state.h"
#include "common/dates.h"
#include "common/text.h"
#include "corvane_app.h"
#include "records/note_collection.h"
#include "platform/error.h"
#include "platform/store/value.h"
#include "records/followup_record.h"
#include "records/prayer_rotation.h"
#include "services/sermon_feed.h"
#include "records/log_entry_record.h"
#include "services/people_directory.h"

#include <QFile>
#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <utility>

namespace corvane {

namespace {

Q_LOGGING_CATEGORY(lcHome, "corvane.home")

struct CardSpec {
    const char *title;
    const char *icon;
};

// Both card slots must be filled: refreshSections walks the whole array, so a section listed with
// one card would still produce a second one with a null title.
struct SectionSpec {
    const char *heading;
    CardSpec cards[2];
};

// Sections and cards appear in this order. The titles are also keys: refreshSections, pageFor,
// openCard and returned compare against the same strings, so a renamed card must be renamed there
// too.
constexpr SectionSpec Sections[] = {
    {"Soul", {{"Personal Soul Care", "self_improvement"}, {"Prayer", "volunteer_activism"}}},
    {"Shepherding", {{"Shepherding Log", "history_edu"}, {"Follow Ups", "check_circle"}}},
    {"Planning", {{"Sermon Calendar", "calendar_month"}, {"People", "people"}}},
};

// Where each area's screen lives in the module.
struct AreaPage {
    const char *title;
    const char *page;
};
constexpr AreaPage Pages[] = {
    {"Personal Soul Care", "screens/weekly_review/WeeklyReviewScreen.qml"},
    {"Prayer", "screens/prayer/PrayerScreen.qml"},
    {"Shepherding Log", "screens/shepherding_log/ShepherdingLogScreen.qml"},
    {"Follow Ups", "screens/followups/FollowUpsScreen.qml"},
    {"Sermon Calendar", "screens/sermon_calendar/SermonCalendarScreen.qml"},
    {"People", "screens/people/PeopleScreen.qml"},
};

// Stands in for an area whose own page cannot be found; openCard compares with it to decide
// whether the page needs a title.
const QString AreaPlaceholder = QStringLiteral("screens/home/AreaPage.qml");
const QString UnableToLoad = QStringLiteral("Unable to load");

// Counts a running load in HomeScreenState::loadsRunning until it ends.
class RunningLoad {
public:
    RunningLoad(QObject *owner, int &running) : m_owner(owner), m_running(&running) { ++running; }
    ~RunningLoad()
    {
        // The counter is a member of the owner, so it is gone once the owner is. A coroutine can
        // end later than that, and the QPointer, null by then, keeps this from writing to freed
        // memory.
        if (m_owner)
            --*m_running;
    }
    // A copy would lower the counter a second time for a single load.
    RunningLoad(const RunningLoad &) = delete;
    RunningLoad &operator=(const RunningLoad &) = delete;

private:
    QPointer<QObject> m_owner;
    int *m_running;
};

} // namespace

// ---- HomeCardListModel ------------------------------------------------------

QHash<int, QByteArray> HomeCardListModel::roleNames() const
{
    return {{TitleRole, "title"},
            {SubtitleRole, "subtitle"},
            {IconRole, "icon"},
            {FeaturedRole, "featured"},
            {TaglineRole, "tagline"}};
}

QVariant HomeCardListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const Row &r = m_rows.at(index.row());
    switch (role) {
    case TitleRole:
        return r.title;
    case SubtitleRole:
        return r.subtitle;
    case IconRole:
        return r.icon;
    case FeaturedRole:
        return r.featured;
    case TaglineRole:
        return r.tagline;
    default:
        return {};
    }
}

void HomeCardListModel::apply(QList<Row> rows)
{
    // The title serves as the row's key, which is why TitleRole is missing from the roles that may
    // change. Titles must therefore be unique within a section.
    applyRows(
        m_rows, std::move(rows), [](const Row &r) { return r.title; }, [](const Row &a, const Row &b) { return a == b; },
        {SubtitleRole, IconRole, FeaturedRole, TaglineRole});
}

// ---- HomeSectionListModel ---------------------------------------------------

QHash<int, QByteArray> HomeSectionListModel::roleNames() const
{
    return {{HeadingRole, "heading"}, {CardsRole, "cards"}};
}

QVariant HomeSectionListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const Row &r = m_rows.at(index.row());
    switch (role) {
    case HeadingRole:
        return r.heading;
    case CardsRole:
        return QVariant::fromValue(r.cards);
    default:
        return {};
    }
}

void HomeSectionListModel::apply(const QList<Section> &sections)
{
    QList<Row> next;
    next.reserve(sections.size());
    for (const Section &s : sections) {
        // Looks for the model that already serves this heading, so a section that stays keeps the
        // same card model object across rebuilds, and views bound to it need not start over.
        HomeCardListModel *cards = nullptr;
        for (const Row &r : std::as_const(m_rows))
            if (r.heading == s.heading)
                cards = r.cards;
        if (!cards)
            cards = new HomeCardListModel(this);
        // Card changes travel through the card model's own signals. The section rows below are
        // compared by pointer alone and would not notice a new subtitle.
        cards->apply(s.cards);
        next.append({s.heading, cards});
    }
    // Must be gathered while m_rows still holds the old rows, since applyRows replaces them. If
    // Soul and Planning were shown and only Soul is left, Planning's model lands here.
    QList<HomeCardListModel *> gone;
    for (const Row &r : std::as_const(m_rows)) {
        if (std::none_of(next.cbegin(), next.cend(), [&](const Row &n) { return n.cards == r.cards; }))
            gone.append(r.cards);
    }
    applyRows(
        m_rows, std::move(next), [](const Row &r) { return r.heading; },
        [](const Row &a, const Row &b) { return a.cards == b.cards; }, {CardsRole});
    // A delegate may still hold a section that went until it is destroyed.
    for (HomeCardListModel *m : gone)
        m->deleteLater();
}

// ---- HomeScreenState --------------------------------------------------------

HomeScreenState::HomeScreenState(QObject *parent) : QObject(parent)
{
    // A load therefore only has to set its text and emit this signal; the cards are rebuilt from
    // here.
    connect(this, &HomeScreenState::subtitlesChanged, this, &HomeScreenState::refreshSections);
}

void HomeScreenState::componentComplete()
{
    // Without an app nothing starts and m_app stays null, which the public actions and the load
    // functions test before they use it.
    if (CorvaneApp *app = CorvaneApp::from(this))
        start(app);
}

void HomeScreenState::start(CorvaneApp *app)
{
    m_app = app;
    // Taken before the connection below, so the first signal is compared with the user the screen
    // began with.
    m_user = app->session()->user();
    connect(app->session(), &ChurchSession::signedInChanged, this, [this] {
        const std::optional<User> user = m_app->session()->user();
        // The signal can arrive with the user unchanged; identityChanged goes out only when the
        // user really differs.
        if (user == m_user)
            return;
        m_user = user;
        emit identityChanged();
    });
    // The follow-up and log lines follow the app's collections.
    connect(app->followUps(), &NoteCollection::delivered, this, &HomeScreenState::countFollowUps);
    connect(app->logEntries(), &NoteCollection::delivered, this, &HomeScreenState::countShepherding);
    connect(app->appState(), &AppState::changed, this, &HomeScreenState::refreshSections);
    // A prayer load waits for the people directory to read the church.
    connect(app->people(), &PeopleDirectory::stateChanged, this, &HomeScreenState::countPrayerHouseholds);
    connect(app->people(), &PeopleDirectory::changed, this, &HomeScreenState::countPrayerHouseholds);
    connect(app->session(), &ChurchSession::changed, this, &HomeScreenState::followScope);
    emit identityChanged();
    // Shows the cards at once with their starting texts; each line is replaced as its load ends.
    refreshSections();

    loadFollowUpCounts();
    // The other three read the app scope, which the sign-in gate sets just
    // after it shows home: they start once the scope is there.
    followScope();
}

void HomeScreenState::followScope()
{
    const ChurchSession *scope = m_app->session();
    // Nothing is lost by leaving: the session's changed signal calls this again when the scope is
    // set.
    if (!scope->isSet())
        return;
    // Once, and again when the user works in another church.
    const QString churchId = trimText(scope->churchId());
    if (m_scopeChurch != churchId) {
        // Remembered before the loads start, so another session change within the same church does
        // not start them again.
        m_scopeChurch = churchId;
        loadNextSermonSubtitle();
        loadShepherdingSubtitle();
        loadPrayerSubtitle();
        return;
    }
    // Same church as before: only the prayer line is worked out again, and that call does nothing
    // until its first load has begun.
    countPrayerHouseholds();
}

QString HomeScreenState::statusText() const
{
    if (!m_user)
        return QStringLiteral("Not signed in");
    const QString email = trimText(m_user->email.value_or(QString()));
    // A missing or blank email still counts as signed in, only without an address in the text.
    return email.isEmpty() ? QStringLiteral("Signed in") : QStringLiteral("Signed in as ") + email;
}

QString HomeScreenState::statusIcon() const
{
    return m_user ? QStringLiteral("verified_user") : QStringLiteral("lock");
}

QString HomeScreenState::followUpsSubtitle() const
{
    return m_followUpsUnavailable ? UnableToLoad : home::followUpsText(m_followUps);
}

QString HomeScreenState::sermonSubtitle() const
{
    // Empty until a run has produced a text, so the waiting line also stays when a run ends early
    // for lack of a church id.
    return m_nextSermon.value_or(QStringLiteral("Loading next Sunday… (tap to retry)"));
}

void HomeScreenState::refreshSections()
{
    if (!m_app)
        return;
    const AppState *state = m_app->appState();
    // The list is built anew each time; m_sections.apply then matches it with the rows already
    // shown.
    QList<HomeSectionListModel::Section> out;
    for (const SectionSpec &section : Sections) {
        HomeSectionListModel::Section s{QString::fromUtf8(section.heading), {}};
        for (const CardSpec &card : section.cards) {
            const QString title = QString::fromUtf8(card.title);
            // Personal Soul Care opens the weekly review: the "Weekly Review"
            // switch of Settings → Home shows or hides it.
            if (!state->isCardVisible(title == u"Personal Soul Care" ? QStringLiteral("Weekly Review") : title))
                continue;
            QString subtitle;
            if (title == u"Personal Soul Care")
                subtitle = QStringLiteral("Weekly reflection");
            else if (title == u"Prayer")
                subtitle = m_prayerSubtitle;
            else if (title == u"Shepherding Log")
                subtitle = m_shepherdingSubtitle;
            else if (title == u"Follow Ups")
                subtitle = followUpsSubtitle();
            else if (title == u"Sermon Calendar")
                subtitle = sermonSubtitle();
            else
                subtitle = QStringLiteral("View People");
            const bool featured = title == u"Personal Soul Care";
            s.cards.append({title, subtitle, QString::fromUtf8(card.icon), featured,
                            featured ? QStringLiteral("Take 5 minutes. Guard the heart.") : QString()});
        }
        // A section whose cards are all hidden goes with its heading: with Personal Soul Care and
        // Prayer both switched off, "Soul" is not listed.
        if (!s.cards.isEmpty())
            out.append(std::move(s));
    }
    m_sections.apply(out);
}

QString HomeScreenState::pageFor(const QString &title)
{
    for (const AreaPage &p : Pages) {
        if (title == QLatin1String(p.title)) {
            const QString page = QString::fromUtf8(p.page);
            // A page listed in the table but absent from the application's resources opens the
            // placeholder instead of failing to load.
            return QFile::exists(QStringLiteral(":/qt/qml/Corvane/") + page) ? page : AreaPlaceholder;
        }
    }
    return AreaPlaceholder;
}

void HomeScreenState::openCard(const QString &title)
{
    if (!m_app)
        return;
    // Kept for returned, which reloads only the line of the card that was opened.
    m_openedCard = title;
    // The sermon line reloads as its card is tapped (a tap on the waiting
    // text retries), not on the way back.
    if (title == u"Sermon Calendar")
        loadNextSermonSubtitle();
    const QString page = pageFor(title);
    // The placeholder serves many areas and has to be told which title to show; an area's own
    // screen gets no properties.
    m_app->push(page, page == AreaPlaceholder ? QVariantMap{{QStringLiteral("title"), title}} : QVariantMap{});
}

void HomeScreenState::openSettings()
{
    if (!m_app)
        return;
    // Otherwise coming back from settings could reload the line of a card opened earlier.
    m_openedCard.clear();
    m_app->push(QStringLiteral("screens/settings/SettingsScreen.qml"));
}

void HomeScreenState::returned()
{
    // Read and cleared in one step, so a second return without a new card reloads nothing. Cards
    // not named below need no reload here.
    const QString card = std::exchange(m_openedCard, QString());
    if (card == u"Prayer")
        loadPrayerSubtitle();
    else if (card == u"Shepherding Log")
        loadShepherdingSubtitle();
    else if (card == u"Follow Ups")
        loadFollowUpCounts();
}

// ---- The loads ---------------------------------------------------------------

void HomeScreenState::startLine(CollectionLine &line, NoteCollection *records)
{
    // Set before anything is counted, because the count functions ignore a line that is not being
    // followed.
    line.following = true;
    // However often a line is restarted while it waits, it counts once: two starts before the
    // first result raise m_loadsRunning by 1, and settle takes that 1 back.
    if (!line.waiting) {
        line.waiting = true;
        ++m_loadsRunning;
    }
    // Started afresh: a listen that failed is opened again.
    records->use();
}

void HomeScreenState::settle(CollectionLine &line)
{
    // Deliveries keep coming after the first result and each one ends up here; the exchange lets
    // only the first after a start lower the counter.
    if (std::exchange(line.waiting, false))
        --m_loadsRunning;
}

void HomeScreenState::loadFollowUpCounts()
{
    if (!m_app)
        return;
    // Signed out, the line stops following so that a late delivery cannot bring old numbers back,
    // gives up its place among the running loads and shows zero counts.
    if (!m_app->session()->user()) {
        m_followUpsLine.following = false;
        settle(m_followUpsLine);
        m_followUps = {};
        m_followUpsLoaded = true;
        m_followUpsUnavailable = false;
        emit subtitlesChanged();
        return;
    }
    startLine(m_followUpsLine, m_app->followUps());
    // The collection may be Ready already, so the count is tried now instead of waiting for the
    // next delivery.
    countFollowUps();
}

void HomeScreenState::countFollowUps()
{
    const NoteCollection *records = m_app->followUps();
    if (!m_followUpsLine.following || records->uid().isEmpty())
        return;
    switch (records->state()) {
    case NoteCollection::State::Ready:
        // Today is read at each count, so a delivery after midnight is measured against the new
        // day.
        m_followUps = home::countFollowUps(records->all(), dates::today(*m_app->services().clock));
        m_followUpsLoaded = true;
        m_followUpsUnavailable = false;
        break;
    case NoteCollection::State::Error:
        // The line keeps what it showed.
        qCWarning(lcHome).noquote() << "Home follow-ups subtitle error: " + records->errorText();
        // Only a line that never had a count turns to "Unable to load"; after one good count a
        // failure leaves the numbers in place.
        m_followUpsUnavailable = !m_followUpsLoaded;
        break;
    default:
        // The line stays waiting and unsettled; a later delivery finishes it.
        return; // still reading
    }
    settle(m_followUpsLine);
    emit subtitlesChanged();
}

void HomeScreenState::loadShepherdingSubtitle()
{
    if (!m_app)
        return;
    if (!m_app->session()->user()) {
        m_shepherdingLine.following = false;
        settle(m_shepherdingLine);
        m_shepherdingSubtitle = QStringLiteral("Sign in to view");
        m_shepherdingLoaded = true;
        emit subtitlesChanged();
        return;
    }
    // The window starts six days before today, as today is when the line
    // (re)starts.
    m_shepherdingSince = home::shepherdingSince(dates::today(*m_app->services().clock));
    // The window's first day is fixed by now, and deliveries count from it until the line is
    // started again: begun on 10 March, it counts from 4 March.
    startLine(m_shepherdingLine, m_app->logEntries());
    countShepherding();
}

void HomeScreenState::countShepherding()
{
    const NoteCollection *records = m_app->logEntries();
    if (!m_shepherdingLine.following || records->uid().isEmpty())
        return;
    switch (records->state()) {
    case NoteCollection::State::Ready:
        m_shepherdingSubtitle = home::shepherdingText(home::countLogEntriesSince(records->all(), m_shepherdingSince));
        m_shepherdingLoaded = true;
        break;
    case NoteCollection::State::Error:
        qCWarning(lcHome).noquote() << "Home shepherding subtitle error: " + records->errorText();
        if (!m_shepherdingLoaded)
            m_shepherdingSubtitle = UnableToLoad;
        break;
    default:
        return;
    }
    settle(m_shepherdingLine);
    emit subtitlesChanged();
}

void HomeScreenState::loadPrayerSubtitle()
{
    if (!m_app)
        return;
    // Opens the gate in countPrayerHouseholds, which ignores signals from the directory until the
    // first load.
    m_prayerStarted = true;
    // A newer load takes over one still waiting for the people.
    if (!m_prayerWaiting) {
        m_prayerWaiting = true;
        ++m_loadsRunning;
    }
    countPrayerHouseholds();
}

void HomeScreenState::countPrayerHouseholds()
{
    // From the first load on, the line follows every change of the people
    // (an import, a restore, another elder's sync) and of the church.
    if (!m_prayerStarted)
        return;
    const QString churchId = trimText(m_app->session()->churchId());
    // Having no church is a finished answer, not a wait: the load ends here, and a church chosen
    // later brings a new count through the session or the directory.
    if (churchId.isEmpty()) {
        m_prayerSubtitle = QStringLiteral("Select a church");
        m_prayerLoaded = true;
        finishPrayerLoad();
        return;
    }
    const PeopleDirectory *people = m_app->people();
    if (people->churchId() != churchId)
        return; // the directory is turning to this church
    switch (people->state()) {
    case PeopleDirectory::State::Ready: {
        // The plan is read from the preferences at each count, so changes made on the prayer
        // screen show when returned reloads this line.
        const prayer::Plan plan = prayer::loadPlan(*m_app->services().prefs);
        const qsizetype households = prayer::buildHouseholds(people->snapshot()->all).size();
        m_prayerSubtitle = home::prayerText(dates::today(*m_app->services().clock), households, plan);
        m_prayerLoaded = true;
        break;
    }
    case PeopleDirectory::State::Error:
        // Said once per load; the line keeps what it showed.
        if (!m_prayerWaiting)
            return;
        qCWarning(lcHome).noquote() << "Home prayer subtitle error: " + people->errorText();
        if (!m_prayerLoaded)
            m_prayerSubtitle = UnableToLoad;
        break;
    default:
        return; // still reading
    }
    finishPrayerLoad();
}

void HomeScreenState::finishPrayerLoad()
{
    // The counter drops only if a load was waiting, but the signal goes out either way, since a
    // change in the directory can alter the text with no load running.
    if (std::exchange(m_prayerWaiting, false))
        --m_loadsRunning;
    emit subtitlesChanged();
}

void HomeScreenState::loadNextSermonSubtitle()
{
    // Each run gets its own number, and the newest wins. If run 1 is still waiting when a tap
    // starts run 2, run 1 finds 1 against 2 when it resumes and leaves without touching the line.
    if (m_app)
        runNextSermonSubtitle(++m_sermonGeneration);
}

QCoro::Task<void> HomeScreenState::runNextSermonSubtitle(int generation)
{
    // Taken before the first wait, because the screen can be destroyed while the coroutine is
    // suspended. After each wait self is tested first: reading m_sermonGeneration is only valid
    // while the object lives.
    QPointer<HomeScreenState> self(this);
    // Lowers the counter on every way out, whether by co_return, by an exception or at the end.
    RunningLoad running(this, m_loadsRunning);
    const QString churchId = trimText(m_app->session()->churchId());
    if (churchId.isEmpty()) {
        qCWarning(lcHome).noquote()
            << "Home next-sermon: missing church id (ScopeScope.of(context).churchId is empty)";
        co_return;
    }
    try {
        // A local copy, so the steps after a wait do not have to reach through m_app again.
        const PlatformServices services = m_app->services();
        const QDate today = dates::today(*services.clock);
        const QDate sunday = dates::nextSunday(today);
        auto config = sermons::loadSermonCalendarConfig(churchId, services.store);
        const sermons::SermonCalendarConfig c = co_await config;
        if (!self || generation != m_sermonGeneration)
            co_return;
        auto fetch = sermons::fetchSermonSheetText(services, c.sheetId, c.gid);
        const QString sheet = co_await fetch;
        if (!self || generation != m_sermonGeneration)
            co_return;
        // Next Sunday's year first; when nothing is left in it (mid-December,
        // the next sermon in January), the year after. Never a sermon before
        // today: the feed's rule falls back to the year's first one when all
        // are past.
        std::optional<sermons::SermonEntry> found;
        // On Monday 16 December 2024 next Sunday is the 22nd, so 2024 is searched first and 2025
        // only if 2024 has no sermon from today on.
        for (const int year : {sunday.year(), sunday.year() + 1}) {
            const QList<sermons::SermonEntry> entries = sermons::sermonEntriesForYear(sheet, year);
            const int next = sermons::nextUpcomingSermon(entries, today);
            // The order matters: a negative index must not reach at(), and the date must be
            // present before it is compared.
            if (next >= 0 && entries.at(next).date && *entries.at(next).date >= today) {
                found = entries.at(next);
                break;
            }
        }
        const bool upcoming = found.has_value();
        m_nextSermon = upcoming ? home::nextSermonText(*found) : home::NoUpcomingSermonText;
        // True only while the line names a real sermon. After "No upcoming sermon" it is false, so
        // a later failure may replace that text with its reason.
        m_sermonShown = upcoming;
    } catch (...) {
        // An exception can also come out of a wait, so the screen and the run number are checked
        // again before any member is used.
        if (!self || generation != m_sermonGeneration)
            co_return;
        qCWarning(lcHome).noquote() << "Home next-sermon error: " + displayText(std::current_exception());
        // A sermon already named stays; otherwise the line says why.
        if (m_sermonShown)
            co_return;
        m_nextSermon = home::sermonFailureText(std::current_exception());
    }
    emit subtitlesChanged();
}

} // namespace corvane

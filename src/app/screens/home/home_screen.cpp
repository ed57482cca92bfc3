#include "home_screen.h"

#include "app_state.h"
#include "corvane_app.h"
#include "common/text.h"

#include <QFile>

namespace corvane {

namespace {

struct CardSpec {
    const char *title;
    const char *icon;
};

struct SectionSpec {
    const char *heading;
    CardSpec cards[2];
};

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

const QString AreaPlaceholder = QStringLiteral("screens/home/AreaPage.qml");

} // namespace

HomeScreenState::HomeScreenState(QObject *parent) : QObject(parent) {}

void HomeScreenState::componentComplete()
{
    if (CorvaneApp *app = CorvaneApp::from(this))
        start(app);
}

void HomeScreenState::start(CorvaneApp *app)
{
    m_app = app;
    m_user = app->services().identity->currentUser();
    m_authListen = app->services().identity->onAuthStateChanged(this, [this](const std::optional<User> &user) {
        if (user == m_user)
            return;
        m_user = user;
        emit identityChanged();
    });
    connect(app->appState(), &AppState::changed, this, &HomeScreenState::sectionsChanged);
    emit identityChanged();
    emit sectionsChanged();
}

QString HomeScreenState::statusText() const
{
    if (!m_user)
        return QStringLiteral("Not signed in");
    const QString email = trimText(m_user->email.value_or(QString()));
    return email.isEmpty() ? QStringLiteral("Signed in") : QStringLiteral("Signed in as ") + email;
}

QString HomeScreenState::statusIcon() const
{
    return m_user ? QStringLiteral("verified_user") : QStringLiteral("lock");
}

QString HomeScreenState::followUpsSubtitle() const
{
    if (m_overdue > 0)
        return QStringLiteral("%1 overdue • %2 due in 7 days").arg(m_overdue).arg(m_dueIn7Days);
    if (m_dueToday > 0)
        return QStringLiteral("%1 due today • %2 due in 7 days").arg(m_dueToday).arg(m_dueIn7Days);
    return QStringLiteral("%1 due in 7 days").arg(m_dueIn7Days);
}

QString HomeScreenState::sermonSubtitle() const
{
    return m_nextSermon.value_or(QStringLiteral("Loading next Sunday… (tap to retry)"));
}

QVariantList HomeScreenState::sections() const
{
    QVariantList out;
    if (!m_app)
        return out;
    const AppState *state = m_app->appState();
    for (const SectionSpec &section : Sections) {
        QVariantList cards;
        for (const CardSpec &card : section.cards) {
            const QString title = QString::fromUtf8(card.title);
            if (!state->isCardVisible(title))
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
            cards.append(QVariantMap{
                {QStringLiteral("title"), title},
                {QStringLiteral("subtitle"), subtitle},
                {QStringLiteral("icon"), QString::fromUtf8(card.icon)},
                {QStringLiteral("featured"), featured},
                {QStringLiteral("tagline"), featured ? QStringLiteral("Take 5 minutes. Guard the heart.") : QString()},
            });
        }
        if (!cards.isEmpty())
            out.append(QVariantMap{{QStringLiteral("heading"), QString::fromUtf8(section.heading)},
                                   {QStringLiteral("cards"), cards}});
    }
    return out;
}

QString HomeScreenState::pageFor(const QString &title)
{
    for (const AreaPage &p : Pages) {
        if (title == QLatin1String(p.title)) {
            const QString page = QString::fromUtf8(p.page);
            return QFile::exists(QStringLiteral(":/qt/qml/Corvane/") + page) ? page : AreaPlaceholder;
        }
    }
    return AreaPlaceholder;
}

void HomeScreenState::openCard(const QString &title)
{
    if (!m_app)
        return;
    const QString page = pageFor(title);
    m_app->push(page, page == AreaPlaceholder ? QVariantMap{{QStringLiteral("title"), title}} : QVariantMap{});
}

void HomeScreenState::openSettings()
{
    if (m_app)
        m_app->push(QStringLiteral("screens/settings/SettingsScreen.qml"));
}

} // namespace corvane

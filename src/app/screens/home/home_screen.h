#pragma once

#include "common/row_list_model.h"
#include "platform/identity/identity.h"
#include "screens/home/dashboard.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace corvane {

class CorvaneApp;

// The cards of one home section, in order.
class HomeCardListModel : public RowListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by HomeSectionListModel.")
public:
    enum Role {
        TitleRole = Qt::UserRole + 1,
        SubtitleRole,
        IconRole, // Material Icons ligature
        FeaturedRole,
        TaglineRole, // "" unless featured
    };
    struct Row {
        QString title;
        QString subtitle;
        QString icon;
        bool featured = false;
        QString tagline;
        friend bool operator==(const Row &, const Row &) = default;
    };

    using RowListModel::RowListModel;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const override { return int(m_rows.size()); }
    const Row &at(int row) const { return m_rows.at(row); }

    // Rows keyed by title: a new subtitle is a dataChanged of that row.
    void apply(QList<Row> rows);

private:
    QList<Row> m_rows;
};

// The home sections that have a visible card: each a heading and its cards.
class HomeSectionListModel : public RowListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by HomeScreenState.")
public:
    enum Role {
        HeadingRole = Qt::UserRole + 1,
        CardsRole, // HomeCardListModel*, the same object while the section stays
    };
    struct Section {
        QString heading;
        QList<HomeCardListModel::Row> cards;
    };

    using RowListModel::RowListModel;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const override { return int(m_rows.size()); }
    QString headingAt(int row) const { return m_rows.at(row).heading; }
    HomeCardListModel *cardsAt(int row) const { return m_rows.at(row).cards; }

    // Sections keyed by heading; a section that stays keeps its card model,
    // which is updated in place.
    void apply(const QList<Section> &sections);

private:
    struct Row {
        QString heading;
        HomeCardListModel *cards = nullptr; // owned by this model
    };
    QList<Row> m_rows;
};

// The home dashboard: the sign-in status line, the three sections of area
// cards as the app preferences show them, the way into every area, and the
// live one-line summaries of four cards.
//
// The lines follow the records they count, whichever screen or import
// changed them (or a restore): the follow-up and log lines each keep a live
// listen on what they count, the prayer line follows the shell's people
// directory. Each is also started afresh when home opens and when the user
// comes back from that card's screen. The sermon line is read from the sheet
// when home opens and when its card is tapped; it never names a past sermon,
// and a load that fails says why in a few words unless a sermon is shown.
// Loads of one summary may overlap: only the one started last sets the
// summary. A failed follow-up, log or prayer load keeps the line shown
// before it ("Unable to load" when there was none yet) and writes one line
// to the debug log.
class HomeScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY identityChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY identityChanged)
    // Material Icons ligature of the status line.
    Q_PROPERTY(QString statusIcon READ statusIcon NOTIFY identityChanged)
    Q_PROPERTY(corvane::HomeSectionListModel *sections READ sections CONSTANT)
    Q_PROPERTY(QString prayerSubtitle READ prayerSubtitle NOTIFY subtitlesChanged)
    Q_PROPERTY(QString shepherdingSubtitle READ shepherdingSubtitle NOTIFY subtitlesChanged)
    Q_PROPERTY(QString followUpsSubtitle READ followUpsSubtitle NOTIFY subtitlesChanged)
    Q_PROPERTY(QString sermonSubtitle READ sermonSubtitle NOTIFY subtitlesChanged)
public:
    explicit HomeScreenState(QObject *parent = nullptr);

    // Reads the app's state and starts the four loads.
    void start(CorvaneApp *app);
    void classBegin() override {}
    void componentComplete() override;

    bool signedIn() const { return m_user.has_value(); }
    QString statusText() const;
    QString statusIcon() const;
    HomeSectionListModel *sections() { return &m_sections; }

    QString prayerSubtitle() const { return m_prayerSubtitle; }
    QString shepherdingSubtitle() const { return m_shepherdingSubtitle; }
    QString followUpsSubtitle() const;
    QString sermonSubtitle() const;
    home::FollowUpCounts followUpCounts() const { return m_followUps; }
    // Loads started and not yet ended (of all four summaries).
    int loadsRunning() const { return m_loadsRunning; }

    // A tap on the card with this title: opens its area on top of home.
    Q_INVOKABLE void openCard(const QString &title);
    // The gear button.
    Q_INVOKABLE void openSettings();
    // Home is shown again after the screen on top of it closed: reloads the
    // summary of the card that opened that screen.
    Q_INVOKABLE void returned();
    // The page a card opens (relative to the module), and the properties it
    // is given. Areas still to come open a page that names them.
    static QString pageFor(const QString &title);

    void loadFollowUpCounts();
    void loadShepherdingSubtitle();
    void loadPrayerSubtitle();
    void loadNextSermonSubtitle();

signals:
    void identityChanged();
    void subtitlesChanged();

private:
    // A line that counts one of the app's note collections: whether it
    // waits for the collection's answer (counted in loadsRunning), and
    // whether it follows the collection (from its first load on).
    struct CollectionLine {
        bool waiting = false;
        bool following = false;
    };
    void startLine(CollectionLine &line, NoteCollection *records);
    void settle(CollectionLine &line);
    void countFollowUps();
    void countShepherding();
    QCoro::Task<void> runNextSermonSubtitle(int generation);
    // Counts today's households once the people directory has the church's
    // records; until then the prayer load waits for it.
    void countPrayerHouseholds();
    void finishPrayerLoad();
    void refreshSections();
    void followScope();

    CorvaneApp *m_app = nullptr;
    std::optional<User> m_user;
    HomeSectionListModel m_sections;
    QString m_openedCard;
    // The church the scope held when the loads that read it last started.
    std::optional<QString> m_scopeChurch;

    QString m_prayerSubtitle = QStringLiteral("Loading…");
    QString m_shepherdingSubtitle = QStringLiteral("Loading…");
    home::FollowUpCounts m_followUps;
    std::optional<QString> m_nextSermon;
    // Whether a load of that summary has ever set it.
    bool m_followUpsLoaded = false;
    bool m_shepherdingLoaded = false;
    bool m_prayerLoaded = false;
    // The first follow-up load failed: no counts to show.
    bool m_followUpsUnavailable = false;
    // The sermon line names a sermon (kept when a later load fails).
    bool m_sermonShown = false;
    CollectionLine m_followUpsLine;
    CollectionLine m_shepherdingLine;
    // The first day of the shepherding window, as of the line's last start.
    QDate m_shepherdingSince;
    // The newest sermon load; an older one that ends later is dropped.
    int m_sermonGeneration = 0;
    bool m_prayerStarted = false; // the prayer line follows the directory from then on
    bool m_prayerWaiting = false; // for the people directory
    int m_loadsRunning = 0;
};

} // namespace corvane

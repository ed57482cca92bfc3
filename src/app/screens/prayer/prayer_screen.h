#pragma once

#include "screens/prayer/prayer_models.h"
#include "screens/prayer/prayer_requests.h"
#include "records/prayer_rotation.h"
#include "platform/store/document_store.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QHash>
#include <QObject>
#include <QUrl>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace corvane {

class CorvaneApp;
class PeopleDirectory;

// The Prayer screen: one calendar day at a time, its households by the
// user's plan, the household sheet, the user's special requests, the church's
// person prayer requests (one live listen serves the member cards, the
// answered card, the team sheet and the Team button's badge), and the church
// and role the user works in.
class PrayerScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    // The day.
    Q_PROPERTY(QString selectedIso READ selectedIso NOTIFY dayChanged)
    Q_PROPERTY(QString dateRowText READ dateRowText NOTIFY dayChanged)
    Q_PROPERTY(QString positionText READ positionText NOTIFY dayChanged)
    Q_PROPERTY(QString summaryText READ summaryText NOTIFY dayChanged)
    Q_PROPERTY(QString emptyDayText READ emptyDayText NOTIFY dayChanged)
    Q_PROPERTY(bool restDay READ restDay NOTIFY dayChanged)
    Q_PROPERTY(corvane::DayHouseholdModel *dayHouseholds READ dayHouseholds CONSTANT)
    // The date picker's range: 1 January two years back to 31 December two years on.
    Q_PROPERTY(QString minimumIso READ minimumIso NOTIFY dayChanged)
    Q_PROPERTY(QString maximumIso READ maximumIso NOTIFY dayChanged)
    Q_PROPERTY(int householdCount READ householdCount NOTIFY dayChanged)

    // The Daily Plan card.
    Q_PROPERTY(int householdsPerDay READ householdsPerDay NOTIFY planChanged)
    Q_PROPERTY(bool weekdaysOnly READ weekdaysOnly NOTIFY planChanged)
    Q_PROPERTY(bool planOpen READ planOpen NOTIFY planChanged)
    Q_PROPERTY(QString planSettingText READ planSettingText NOTIFY planChanged)
    Q_PROPERTY(QString planValueText READ planValueText NOTIFY planChanged)
    Q_PROPERTY(QString forecastText READ forecastText NOTIFY planChanged)

    // Loading, errors, who and where.
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(QString churchId READ churchId NOTIFY contextChanged)
    Q_PROPERTY(QString uid READ uid NOTIFY contextChanged)
    Q_PROPERTY(QString userName READ userName NOTIFY contextChanged)
    Q_PROPERTY(bool canViewTeam READ canViewTeam NOTIFY contextChanged)

    // The household sheet.
    Q_PROPERTY(QString openHouseholdName READ openHouseholdName NOTIFY openHouseholdChanged)
    Q_PROPERTY(corvane::HouseholdMemberModel *openMembers READ openMembers CONSTANT)

    // Special requests (the "Add" sheet).
    Q_PROPERTY(corvane::SpecialRequestModel *activeRequests READ activeRequests CONSTANT)
    Q_PROPERTY(QString activeMoreText READ activeMoreText NOTIFY specialChanged)
    Q_PROPERTY(corvane::SpecialRequestModel *answeredRequests READ answeredRequests CONSTANT)
    Q_PROPERTY(QString answeredMoreText READ answeredMoreText NOTIFY specialChanged)
    Q_PROPERTY(corvane::PersonRequestModel *answeredPersonRequests READ answeredPersonRequests CONSTANT)
    Q_PROPERTY(QString answeredPersonMoreText READ answeredPersonMoreText NOTIFY specialChanged)
    Q_PROPERTY(int answeredTotal READ answeredTotal NOTIFY specialChanged)
    Q_PROPERTY(bool answeredOpen READ answeredOpen NOTIFY specialChanged)
    Q_PROPERTY(QString answeredClosedText READ answeredClosedText NOTIFY specialChanged)
    // "Please enter a request." under the special request sheet's field, or "".
    Q_PROPERTY(QString specialRequestError READ specialRequestError NOTIFY specialRequestErrorChanged)

    // The team sheet and the Team button.
    Q_PROPERTY(int unseenCount READ unseenCount NOTIFY teamChanged)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY teamChanged)
    Q_PROPERTY(TeamState teamState READ teamState NOTIFY teamChanged)
    Q_PROPERTY(QString teamText READ teamText NOTIFY teamChanged)
    Q_PROPERTY(corvane::PersonRequestModel *teamRequests READ teamRequests CONSTANT)

public:
    // The live listen on the church's prayer requests.
    enum class RequestsState { NoChurch, Loading, Error, Ready };
    enum class TeamState { NotAllowed, Loading, Error, Empty, List };
    Q_ENUM(TeamState)

    // Preference keys. The plan is per machine; the special requests and the
    // team's last-viewed time are per user (the key plus ":" and the uid).
    static const QString SpecialRequestsKey;
    static const QString TeamLastViewedKey;
    static QString userKey(const QString &key, const QString &uid) { return key + u':' + uid; }

    explicit PrayerScreenState(QObject *parent = nullptr);
    ~PrayerScreenState() override;

    // For hosts without QML (tests, benchmarks): start on this shell.
    void start(CorvaneApp *app);
    void classBegin() override {}
    void componentComplete() override;

    QDate selectedDate() const { return m_selected; }
    QString selectedIso() const;
    QString dateRowText() const;
    QString positionText() const;
    QString summaryText() const;
    QString emptyDayText() const;
    bool restDay() const;
    DayHouseholdModel *dayHouseholds() { return &m_day; }
    QString minimumIso() const;
    QString maximumIso() const;
    int householdCount() const { return int(m_households.size()); }
    const QList<prayer::Household> &households() const { return m_households; }
    bool householdsLoaded() const { return !m_households.isEmpty(); }

    int householdsPerDay() const { return m_plan.householdsPerDay; }
    bool weekdaysOnly() const { return m_plan.weekdaysOnly; }
    bool planOpen() const { return m_planOpen; }
    QString planSettingText() const { return prayer::planSettingText(m_plan.householdsPerDay); }
    QString planValueText() const;
    QString forecastText() const { return prayer::forecastText(householdCount(), m_plan); }

    bool loading() const { return m_loading; }
    QString errorText() const { return m_errorText; }
    QString churchId() const { return m_churchId; }
    QString uid() const { return m_uid; }
    QString userName() const { return m_userName; }
    std::optional<QString> role() const { return m_role; }
    bool canViewTeam() const { return prayer::canViewTeamPrayerRequests(m_role.value_or(QString())); }
    prayer::Viewer viewer() const { return {m_uid, canViewTeam()}; }

    QString openHouseholdName() const { return m_openHousehold ? m_openHousehold->name : QString(); }
    HouseholdMemberModel *openMembers() { return &m_openMembers; }

    SpecialRequestModel *activeRequests() { return &m_activeModel; }
    SpecialRequestModel *answeredRequests() { return &m_answeredModel; }
    PersonRequestModel *answeredPersonRequests() { return &m_answeredPersonModel; }
    QString activeMoreText() const;
    QString answeredMoreText() const;
    QString answeredPersonMoreText() const;
    int answeredTotal() const;
    bool answeredOpen() const { return m_answeredOpen; }
    QString answeredClosedText() const;
    const QList<prayer::SpecialRequest> &specialRequests() const { return m_special; }
    QList<prayer::SpecialRequest> activeSpecial() const;
    QList<prayer::SpecialRequest> answeredSpecial() const;

    int unseenCount() const { return m_unseen; }
    QString badgeText() const { return prayer::badgeText(m_unseen); }
    TeamState teamState() const;
    QString teamText() const;
    PersonRequestModel *teamRequests() { return &m_teamModel; }
    std::optional<prayer::Micros> teamLastViewed() const { return m_teamLastViewed; }

    // The church's person requests as last delivered (by document id).
    RequestsState requestsState() const { return m_requestsState; }
    const QHash<QString, prayer::PersonPrayerRequest> &personRequests() const { return m_requests; }

    // ---- actions ----
    // A date picked ("yyyy-MM-dd"); anything unreadable changes nothing.
    Q_INVOKABLE void setSelectedIso(const QString &iso);
    Q_INVOKABLE void togglePlan();
    Q_INVOKABLE void decreasePerDay();
    Q_INVOKABLE void increasePerDay();
    Q_INVOKABLE void resetPerDay();
    Q_INVOKABLE void setWeekdaysOnly(bool on);
    // Sync: the church, role and people again.
    Q_INVOKABLE void refresh();
    // "Print month…": the selected day's month under the plan as a PDF at
    // `file`, on "A4" or "Letter" paper; a notice tells how it went.
    Q_INVOKABLE void printMonth(const QUrl &file, const QString &paper);
    Q_INVOKABLE QUrl suggestedPdfFile() const;
    // "A4" or "Letter", by the system's measurement.
    Q_INVOKABLE QString defaultPaper() const;
    // Opens the household sheet on a row of the day.
    Q_INVOKABLE void openHousehold(int row);

    // The special request sheet's save: "" for a new request, else the
    // requestKey of the row whose Edit was pressed (requests may share an
    // id: only that one changes). False (with specialRequestError "Please
    // enter a request.") when the text is blank.
    Q_INVOKABLE bool saveSpecialRequest(const QString &editKey, const QString &text);
    QString specialRequestError() const { return m_specialRequestError; }
    // The sheet's field changed, or the sheet opened: no error under it.
    Q_INVOKABLE void clearSpecialRequestError();
    Q_INVOKABLE QString specialRequestText(const QString &key) const;
    Q_INVOKABLE void markSpecialAnswered(const QString &id);
    Q_INVOKABLE void markSpecialActive(const QString &id);
    Q_INVOKABLE void removeSpecialRequest(const QString &id);
    Q_INVOKABLE void toggleAnswered();

    // The Team button: records the view, then opens the team sheet
    // (teamSheetRequested) or tells that there is no church.
    Q_INVOKABLE void pressTeam();
    // Deleting an answered person request: the dialog's text, or "" (after
    // a notice) when requests are unavailable.
    Q_INVOKABLE QString deleteAnsweredPrompt(const QString &requestId) const;
    Q_INVOKABLE void deleteAnsweredPersonRequest(const QString &requestId);

    QCoro::Task<void> loadChurchAndSubscribe(bool force = false);
    QCoro::Task<void> markTeamRequestsViewed();
    QCoro::Task<void> deleteAnswered(QString requestId);
    // The church's prayer request collection, or none without a church.
    std::optional<CollectionRef> requestsRef() const;
    CorvaneApp *app() const { return m_app; }
    void notify(const QString &text) const;

signals:
    void dayChanged();
    void planChanged();
    void loadingChanged();
    void errorTextChanged();
    void contextChanged();
    void openHouseholdChanged();
    void specialChanged();
    void teamChanged();
    // After each delivery of the prayer requests (or a change of church).
    void requestsChanged();
    void teamSheetRequested();
    void specialRequestErrorChanged();

private:
    void loadPlanPrefs();
    void savePlanPrefs();
    void loadSpecialRequests();
    void saveSpecialRequests();
    void loadTeamLastViewed();
    void onPeople();
    void refreshDay();
    void refreshSpecial();
    // The active or answered requests, newest first, each with its key.
    QList<SpecialRequestModel::Row> keyedSpecial(bool answered) const;
    // Where the request of this key stands in m_special, or -1.
    qsizetype specialIndexOf(const QString &key) const;
    void refreshRequestViews();
    // The session's name and role for the user shown.
    void followSession();
    void openRequestsListen();
    void onRequests(const QuerySnapshot &snapshot);
    void setLoading(bool on);
    void setErrorText(const QString &text);
    void setPlan(prayer::Plan plan);
    std::optional<QString> adoptLegacy(const QString &key);

    CorvaneApp *m_app = nullptr;
    PeopleDirectory *m_people = nullptr;

    QDate m_selected;
    QList<prayer::Household> m_households;
    DayHouseholdModel m_day;
    prayer::Plan m_plan;
    bool m_planOpen = false;

    bool m_loading = true;
    QString m_errorText;
    QString m_churchId;
    QString m_uid;
    QString m_userName;
    std::optional<QString> m_role;
    int m_loadGeneration = 0;

    std::optional<prayer::Household> m_openHousehold;
    HouseholdMemberModel m_openMembers;

    QString m_specialUid; // whose list is loaded ("" when nobody's)
    QList<prayer::SpecialRequest> m_special;
    SpecialRequestModel m_activeModel;
    SpecialRequestModel m_answeredModel;
    bool m_answeredOpen = false;
    QString m_specialRequestError;

    Subscription m_requestsListen;
    RequestsState m_requestsState = RequestsState::NoChurch;
    QHash<QString, prayer::PersonPrayerRequest> m_requests;
    QHash<QString, prayer::BadgeFacts> m_badgeFacts;
    PersonRequestModel m_answeredPersonModel;
    int m_answeredPersonTotal = 0;
    PersonRequestModel m_teamModel;
    std::optional<prayer::Micros> m_teamLastViewed;
    int m_unseen = 0;
};

} // namespace corvane

#pragma once

#include "prayer_models.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace corvane {

class PrayerScreenState;

// One member's card in the household sheet: the person's active prayer
// requests that the user may see, and adding, marking answered and deleting
// them. It reads the requests the screen listens to, filtered to this person.
class PrayerMemberCardState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("prayer_screen.h")
    Q_PROPERTY(corvane::PrayerScreenState *screen READ screen WRITE setScreen NOTIFY memberChanged)
    Q_PROPERTY(QString personId READ personId WRITE setPersonId NOTIFY memberChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY memberChanged)
    Q_PROPERTY(QString householdId READ householdId WRITE setHouseholdId NOTIFY memberChanged)
    Q_PROPERTY(bool isChild READ isChild WRITE setIsChild NOTIFY memberChanged)
    Q_PROPERTY(QString title READ title NOTIFY memberChanged)
    Q_PROPERTY(BodyState bodyState READ bodyState NOTIFY bodyChanged)
    Q_PROPERTY(QString bodyText READ bodyText NOTIFY bodyChanged)
    Q_PROPERTY(corvane::PersonRequestModel *requests READ requests CONSTANT)
public:
    enum class BodyState { Unavailable, Loading, Error, Empty, List };
    Q_ENUM(BodyState)

    explicit PrayerMemberCardState(QObject *parent = nullptr);

    PrayerScreenState *screen() const { return m_screen; }
    void setScreen(PrayerScreenState *screen);
    QString personId() const { return m_member.personId; }
    void setPersonId(const QString &v);
    QString name() const { return m_member.name; }
    void setName(const QString &v);
    QString householdId() const { return m_member.householdId; }
    void setHouseholdId(const QString &v);
    bool isChild() const { return m_member.isChild; }
    void setIsChild(bool v);
    QString title() const { return m_member.isChild ? m_member.name + QStringLiteral(" (Child)") : m_member.name; }

    BodyState bodyState() const { return m_bodyState; }
    QString bodyText() const;
    PersonRequestModel *requests() { return &m_requests; }

    // The Add button: false (after a notice) when requests cannot be added.
    Q_INVOKABLE bool canStartAdd();
    // The add sheet's Save: false (after "Please enter a request.") when the
    // text is blank; otherwise the sheet closes and the request is stored.
    Q_INVOKABLE bool addRequest(const QString &text, bool isPrivate);
    Q_INVOKABLE void markAnswered(const QString &requestId);
    // The delete dialog's text, or "" (after a notice) when unavailable.
    Q_INVOKABLE QString deletePrompt() const;
    Q_INVOKABLE void deleteRequest(const QString &requestId);

    QCoro::Task<void> add(prayer::PersonPrayerRequest request);
    QCoro::Task<void> answer(QString requestId);
    QCoro::Task<void> remove(QString requestId);

signals:
    void memberChanged();
    void bodyChanged();

private:
    void rebuild();
    bool manageable(const QString &requestId) const;

    QPointer<PrayerScreenState> m_screen;
    prayer::Member m_member;
    PersonRequestModel m_requests;
    BodyState m_bodyState = BodyState::Unavailable;
};

} // namespace corvane

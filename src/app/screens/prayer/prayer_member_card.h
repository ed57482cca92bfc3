#pragma once

#include "screens/prayer/prayer_models.h"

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
    Q_MOC_INCLUDE("screens/prayer/prayer_screen.h")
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
    // A request for this member at once, without the add sheet (its save is
    // PersonRequestSheetState's): false (after "Please enter a request.")
    // when the text is blank; otherwise the request is stored.
    Q_INVOKABLE bool addRequest(const QString &text, bool isPrivate);
    Q_INVOKABLE void markAnswered(const QString &requestId);
    // The delete dialog's text, or "" (after a notice) when unavailable.
    Q_INVOKABLE QString deletePrompt() const;
    Q_INVOKABLE void deleteRequest(const QString &requestId);

    QCoro::Task<void> add(prayer::PersonPrayerRequest request);
    const prayer::Member &member() const { return m_member; }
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

// The add sheet of a member card ("Add prayer request"): the request typed
// for the person it was opened for, and its visibility. It keeps that
// person, so a card made again while the sheet is open (the person's record
// changed) takes nothing from it. It closes (saved()) once the request is
// stored; a refused add keeps it open with its text.
class PersonRequestSheetState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("screens/prayer/prayer_screen.h")
    Q_PROPERTY(corvane::PrayerScreenState *screen READ screen WRITE setScreen NOTIFY screenChanged)
    Q_PROPERTY(QString memberName READ memberName NOTIFY memberChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool isPrivate READ isPrivate WRITE setPrivate NOTIFY privateChanged)
    Q_PROPERTY(QString visibilityHelp READ visibilityHelp NOTIFY privateChanged)
    // Something typed or chosen: closing without saving asks first.
    Q_PROPERTY(bool dirty READ dirty NOTIFY dirtyChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    // "Save", or "Saving…" while the request is being stored.
    Q_PROPERTY(QString saveText READ saveText NOTIFY savingChanged)
    // "Please enter a request." under the field, or "".
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
public:
    explicit PersonRequestSheetState(QObject *parent = nullptr);

    PrayerScreenState *screen() const { return m_screen; }
    void setScreen(PrayerScreenState *screen);
    QString memberName() const { return m_member.name; }
    const prayer::Member &member() const { return m_member; }
    QString text() const { return m_text; }
    void setText(const QString &text);
    bool isPrivate() const { return m_private; }
    void setPrivate(bool isPrivate);
    QString visibilityHelp() const;
    bool dirty() const { return !m_text.isEmpty() || m_private; }
    bool saving() const { return m_saving; }
    QString saveText() const;
    QString error() const { return m_error; }

    // A fresh sheet for the card's member: empty, shared with the team.
    Q_INVOKABLE void openFor(corvane::PrayerMemberCardState *card);
    void openFor(const prayer::Member &member);
    // Save: ignored while a save is under way; a blank text is refused
    // under the field; otherwise the request is stored.
    Q_INVOKABLE void save();
    // The same, finishing when the store has answered: true once stored.
    QCoro::Task<bool> submit();

signals:
    void screenChanged();
    void memberChanged();
    void textChanged();
    void privateChanged();
    void dirtyChanged();
    void savingChanged();
    void errorChanged();
    // Stored: the sheet closes.
    void saved();
    // The text was refused: the view puts the cursor in the field.
    void invalid();

private:
    void setSaving(bool saving);
    void setError(const QString &error);

    QPointer<PrayerScreenState> m_screen;
    prayer::Member m_member;
    QString m_text;
    bool m_private = false;
    bool m_saving = false;
    QString m_error;
};

} // namespace corvane

#pragma once

#include "records/people_rules.h"
#include "platform/registry/platform.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace corvane {

class ChurchSession;

// The church's person records, listened to once for the whole app. The shell
// owns the one directory; it listens while a church is set and follows the
// scope. Screens that need people (People, Prayer, the person pickers, the
// dashboard) read it and its change signal instead of opening listens of
// their own.
class PeopleDirectory : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The app makes the one PeopleDirectory.")
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    Q_PROPERTY(int count READ count NOTIFY changed)
public:
    enum class State { NoChurch, Loading, Error, Ready };
    Q_ENUM(State)

    // One delivery's people: the named records in the store's order (by
    // name), each kept by document id. Rows that did not change between two
    // deliveries are the same objects in both, so a holder of an older
    // snapshot may compare rows by address.
    struct Snapshot {
        QList<std::shared_ptr<const people::PersonRow>> rows;
        QHash<QString, qsizetype> byDocId;
        QList<const people::PersonRow *> all;     // the rows, as the rules take them
        QList<const people::PersonRow *> deduped; // one row per person id, by name
    };

    PeopleDirectory(const PlatformServices &services, ChurchSession *scope, QObject *parent = nullptr);

    State state() const { return m_state; }
    // The store's failure text while in the Error state.
    QString errorText() const { return m_errorText; }
    // The trimmed church id listened to, or "".
    QString churchId() const { return m_churchId; }
    int count() const { return int(m_snapshot->rows.size()); }

    // Kept alive by whoever holds it, across later deliveries.
    std::shared_ptr<const Snapshot> snapshot() const { return m_snapshot; }
    // The person with this document id, or null.
    const people::PersonRow *person(const QString &docId) const;

    // Opens the listen again, even for the same church (the pickers' "Reload
    // people list").
    Q_INVOKABLE void reload();
    // Opens the listen again only when it failed (a screen's own reload: the
    // people it shows come from here, and a failed listen never recovers by
    // itself).
    void retry();

signals:
    void stateChanged();
    // After a delivery (or a change of church): the document ids that came,
    // changed and went, each in the store's order.
    void changed(const QStringList &added, const QStringList &updated, const QStringList &removed);

private:
    void follow();
    void onPeople(const QuerySnapshot &snapshot);
    void apply(std::shared_ptr<Snapshot> next, State state, const QString &error = {});

    PlatformServices m_services;
    ChurchSession *m_scope;
    QString m_churchId;
    Subscription m_listen;
    std::shared_ptr<const Snapshot> m_snapshot;
    State m_state = State::NoChurch;
    QString m_errorText;
};

} // namespace corvane

#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace corvane {

// Who is signed in and which church is active.
struct AppScope {
    QString uid;
    std::optional<QString> churchId;
    bool hasChurch() const { return churchId && !churchId->isEmpty(); }
    friend bool operator==(const AppScope &, const AppScope &) = default;
};

// Owns the current AppScope (or none) and tells its listeners of every change.
// A call that changes nothing tells nobody.
class ScopeNotifier : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The app makes the one scope.")
    Q_PROPERTY(QString uid READ uid NOTIFY changed)
    Q_PROPERTY(QString churchId READ churchId NOTIFY changed)
    Q_PROPERTY(bool hasChurch READ hasChurch NOTIFY changed)
    Q_PROPERTY(bool isSet READ isSet NOTIFY changed)
public:
    explicit ScopeNotifier(QObject *parent = nullptr) : QObject(parent) {}

    const std::optional<AppScope> &scope() const { return m_scope; }
    bool isSet() const { return m_scope.has_value(); }
    QString uid() const { return m_scope ? m_scope->uid : QString(); }
    QString churchId() const { return m_scope && m_scope->churchId ? *m_scope->churchId : QString(); }
    bool hasChurch() const { return m_scope && m_scope->hasChurch(); }

    void setUser(const QString &uid);
    void setChurch(const QString &uid, const QString &churchId);
    void clear();

signals:
    void changed();

private:
    std::optional<AppScope> m_scope;
};

} // namespace corvane

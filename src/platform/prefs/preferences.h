#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace corvane {

// Small typed values by key, one store per machine user. Reads answer from
// memory; writes change memory at once and complete when the file on disk
// holds them (written atomically: a crash leaves the old file or the new one).
// Reading a key as another type than it was written gives none.
class Preferences {
public:
    virtual ~Preferences() = default;

    virtual std::optional<QString> getString(const QString &key) const = 0;
    virtual std::optional<qint64> getInt(const QString &key) const = 0;
    virtual std::optional<bool> getBool(const QString &key) const = 0;

    virtual QCoro::Task<void> setString(QString key, QString value) = 0;
    virtual QCoro::Task<void> setInt(QString key, qint64 value) = 0;
    virtual QCoro::Task<void> setBool(QString key, bool value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
};

} // namespace corvane

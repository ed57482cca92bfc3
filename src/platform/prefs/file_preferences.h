#pragma once

#include "platform/prefs/preferences.h"

#include <QHash>
#include <QString>
#include <QThreadPool>

#include <variant>

namespace corvane {

class Clock;

// Preferences kept in one JSON file, <folder>/preferences.json, shaped as
//   { "theme": {"s": "dark"}, "perDay": {"i": 5}, "weekdaysOnly": {"b": true} }
// so that each value keeps its type. The file is read once, when the store is
// made. Every write changes memory at once and then saves a snapshot of all
// values on a private worker thread; saves run one at a time, in the order the
// writes were made, each replacing the file atomically.
//
// A file that cannot be understood at all is moved aside to
// "preferences.json.corrupt-<yyyyMMdd-hhmmss>" (the local time of `clock`, the
// system's when none is given) and the store starts empty; a single entry of
// the wrong shape is dropped while the others load.
//
// Use from one thread (the one that made it). Destroying the store waits for
// the saves already started.
class FilePreferences final : public Preferences {
public:
    explicit FilePreferences(const QString &folder, const Clock *clock = nullptr);
    ~FilePreferences() override;

    FilePreferences(const FilePreferences &) = delete;
    FilePreferences &operator=(const FilePreferences &) = delete;

    // The file the values are kept in.
    QString filePath() const { return m_filePath; }

    std::optional<QString> getString(const QString &key) const override;
    std::optional<qint64> getInt(const QString &key) const override;
    std::optional<bool> getBool(const QString &key) const override;

    QCoro::Task<void> setString(QString key, QString value) override;
    QCoro::Task<void> setInt(QString key, qint64 value) override;
    QCoro::Task<void> setBool(QString key, bool value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    using Value = std::variant<QString, qint64, bool>;

    void load();
    QCoro::Task<void> save();

    QString m_filePath;
    const Clock *m_clock;
    QHash<QString, Value> m_values;
    QThreadPool m_writer;
};

} // namespace corvane

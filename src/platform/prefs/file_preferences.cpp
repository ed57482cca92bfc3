#include "platform/prefs/file_preferences.h"

#include "platform/clock.h"
#include "platform/error.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>
#include <QDebug>

#include <nlohmann/json.hpp>

#include <limits>

namespace corvane {

namespace {

using json = nlohmann::json;

constexpr auto FileName = "preferences.json";
constexpr auto StringTag = "s";
constexpr auto IntTag = "i";
constexpr auto BoolTag = "b";

std::string utf8(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Writes the whole file or leaves the old one in place. Runs on the writer
// thread; returns what went wrong, or nothing.
QString writeAtomically(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("Could not create the folder of %1").arg(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("Could not write %1: %2").arg(path, file.errorString());
    // The file holds a person's special prayer requests: its owner's alone,
    // whatever the umask or the mode of the file it replaces.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return QStringLiteral("Could not protect %1: %2").arg(path, file.errorString());
    if (file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("Could not write %1: %2").arg(path, file.errorString());
    return {};
}

// Moves an unreadable file out of the way, keeping it for a person to look at.
void setAside(const QString &path, const Clock *clock)
{
    const QDateTime now = clock ? clock->now() : SystemClock().now();
    const QString stamp = now.toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString target = path + QStringLiteral(".corrupt-") + stamp;
    for (int n = 1; QFile::exists(target); ++n)
        target = path + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    if (QFile::rename(path, target))
        qWarning().noquote() << "Preferences file was unreadable; moved to" << target;
    else
        qWarning().noquote() << "Preferences file was unreadable and could not be moved:" << path;
}

} // namespace

FilePreferences::FilePreferences(const QString &folder, const Clock *clock)
    : m_filePath(QDir(folder).filePath(QLatin1String(FileName))), m_clock(clock)
{
    // One thread, so saves land in the order they were asked for.
    m_writer.setMaxThreadCount(1);
    m_writer.setExpiryTimeout(-1);
    load();
}

FilePreferences::~FilePreferences()
{
    m_writer.waitForDone();
}

void FilePreferences::load()
{
    QFile file(m_filePath);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "Could not read preferences:" << file.errorString();
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();

    const json root = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded() || !root.is_object()) {
        setAside(m_filePath, m_clock);
        return;
    }

    for (const auto &[key, entry] : root.items()) {
        if (!entry.is_object() || entry.size() != 1)
            continue;
        // The entry's own iterator: it lives as long as the entry does.
        const auto only = entry.begin();
        const std::string &tag = only.key();
        const json &value = only.value();
        const QString name = fromUtf8(key);
        if (tag == StringTag && value.is_string()) {
            m_values.insert(name, fromUtf8(value.get<std::string>()));
        } else if (tag == BoolTag && value.is_boolean()) {
            m_values.insert(name, value.get<bool>());
        } else if (tag == IntTag && value.is_number_integer()) {
            if (value.is_number_unsigned()
                && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
                continue;
            m_values.insert(name, qint64(value.get<std::int64_t>()));
        }
    }
}

std::optional<QString> FilePreferences::getString(const QString &key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.cend() || !std::holds_alternative<QString>(*it))
        return std::nullopt;
    return std::get<QString>(*it);
}

std::optional<qint64> FilePreferences::getInt(const QString &key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.cend() || !std::holds_alternative<qint64>(*it))
        return std::nullopt;
    return std::get<qint64>(*it);
}

std::optional<bool> FilePreferences::getBool(const QString &key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.cend() || !std::holds_alternative<bool>(*it))
        return std::nullopt;
    return std::get<bool>(*it);
}

QCoro::Task<void> FilePreferences::setString(QString key, QString value)
{
    m_values.insert(key, std::move(value));
    return save();
}

QCoro::Task<void> FilePreferences::setInt(QString key, qint64 value)
{
    m_values.insert(key, value);
    return save();
}

QCoro::Task<void> FilePreferences::setBool(QString key, bool value)
{
    m_values.insert(key, value);
    return save();
}

QCoro::Task<void> FilePreferences::remove(QString key)
{
    m_values.remove(key);
    return save();
}

QCoro::Task<void> FilePreferences::save()
{
    // The snapshot is taken now, on the caller's thread, so a later write can
    // never be overtaken by an earlier one: the single writer thread saves them
    // in turn and the last one holds everything.
    json root = json::object();
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        json entry = json::object();
        std::visit(
            [&entry](const auto &v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, QString>)
                    entry[StringTag] = utf8(v);
                else if constexpr (std::is_same_v<T, qint64>)
                    entry[IntTag] = std::int64_t(v);
                else
                    entry[BoolTag] = v;
            },
            it.value());
        root[utf8(it.key())] = std::move(entry);
    }
    const std::string text = root.dump(2, ' ', false, json::error_handler_t::replace) + '\n';
    QByteArray bytes(text.data(), qsizetype(text.size()));
    QString path = m_filePath;

    // Nothing below touches `this`: the store may be gone by the time the
    // save completes.
    // (Kept in a named local: GCC 12 mishandles temporaries inside co_await.)
    QFuture<QString> written = QtConcurrent::run(&m_writer, [path = std::move(path), bytes = std::move(bytes)] {
        return writeAtomically(path, bytes);
    });
    const QString failure = co_await written;
    if (!failure.isEmpty())
        throw Error::service(QLatin1String(codes::Unavailable), failure);
}

} // namespace corvane

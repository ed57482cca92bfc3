#pragma once

#include "platform/launcher/url_launcher.h"

#include <QHash>
#include <QList>
#include <QStringList>

namespace corvane::test {

// A URL launcher for machines that cannot dial, write mail or open a browser:
// it records what it was given. By default it answers as a desktop would
// (corvane::isLaunchableUrl); setCanLaunch() fixes the answer for a scheme,
// e.g. setCanLaunch("tel", false) for a machine without a phone. A launch of an
// address that cannot be launched returns false and is not recorded.
class RecordingLauncher final : public UrlLauncher {
public:
    void setCanLaunch(const QString &scheme, bool answer);
    // Makes launches of a scheme fail although the can-open test says yes: a
    // desktop with no handler for it.
    void setLaunchFails(const QString &scheme, bool fails);

    QCoro::Task<bool> canLaunch(QUrl url) override;
    QCoro::Task<bool> launch(QUrl url) override;
    // Files answer as the scheme "file" is set (by default: they exist), and
    // are recorded among the launched addresses as file: URLs.
    QCoro::Task<bool> canOpenFile(QString path) override;
    QCoro::Task<bool> openFile(QString path) override;

    // Addresses handed over by launch(), oldest first.
    const QList<QUrl> &launched() const { return m_launched; }
    // Addresses asked about by canLaunch(), oldest first.
    const QList<QUrl> &asked() const { return m_asked; }
    void clear();

private:
    bool answerFor(const QUrl &url) const;

    QHash<QString, bool> m_answers;
    QHash<QString, bool> m_failing;
    QList<QUrl> m_launched;
    QList<QUrl> m_asked;
};

// A clipboard that remembers every text it was given.
class RecordingClipboard final : public Clipboard {
public:
    QCoro::Task<void> setText(QString text) override;

    // The text on the clipboard now ("" when nothing was set).
    QString text() const { return m_history.isEmpty() ? QString() : m_history.constLast(); }
    // Every text set, oldest first.
    const QStringList &history() const { return m_history; }
    void clear() { m_history.clear(); }

private:
    QStringList m_history;
};

} // namespace corvane::test

/*
 * Stands in for the desktop's launcher and clipboard by keeping lists of what it is handed.
 * Answers set per scheme take precedence over the default check, and a launch is recorded only
 * when it succeeds.
 */
#include "support/recording_launcher.h"

#include "platform/launcher/desktop_url_launcher.h"

#include <QFileInfo>

namespace corvane::test {

void RecordingLauncher::setCanLaunch(const QString &scheme, bool answer)
{
    // Keys are lower case here and in the lookups, so "TEL" and "tel" share one answer.
    m_answers.insert(scheme.toLower(), answer);
}

void RecordingLauncher::setLaunchFails(const QString &scheme, bool fails)
{
    m_failing.insert(scheme.toLower(), fails);
}

bool RecordingLauncher::answerFor(const QUrl &url) const
{
    const auto it = m_answers.constFind(url.scheme().toLower());
    return it != m_answers.cend() ? *it : isLaunchableUrl(url);
}

QCoro::Task<bool> RecordingLauncher::canLaunch(QUrl url)
{
    m_asked.append(url);
    co_return answerFor(url);
}

QCoro::Task<bool> RecordingLauncher::launch(QUrl url)
{
    // A scheme set to fail is refused only here; canLaunch() still says yes to it.
    if (!answerFor(url) || m_failing.value(url.scheme().toLower(), false))
        co_return false;
    m_launched.append(url);
    co_return true;
}

QCoro::Task<bool> RecordingLauncher::canOpenFile(QString path)
{
    const QUrl url = QUrl::fromLocalFile(path);
    m_asked.append(url);
    // An answer set for "file" wins over the disk: with true, even a missing path counts as
    // openable.
    co_return m_answers.value(QStringLiteral("file"), QFileInfo::exists(path));
}

QCoro::Task<bool> RecordingLauncher::openFile(QString path)
{
    if (!m_answers.value(QStringLiteral("file"), QFileInfo::exists(path)) || m_failing.value(QStringLiteral("file"), false))
        co_return false;
    m_launched.append(QUrl::fromLocalFile(path));
    co_return true;
}

void RecordingLauncher::clear()
{
    // Only the records go; the answers and failures set per scheme stay.
    m_launched.clear();
    m_asked.clear();
}

QCoro::Task<void> RecordingClipboard::setText(QString text)
{
    m_history.append(text);
    co_return;
}

} // namespace corvane::test

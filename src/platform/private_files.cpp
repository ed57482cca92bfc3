/*
 * Gives files and folders owner-only modes through POSIX calls, answering false on failure.
 */
#include "platform/private_files.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::files {

bool makePrivateFolder(const QString &path)
{
    if (path.isEmpty() || !QDir().mkpath(path))
        return false;
    return ::chmod(QFile::encodeName(path).constData(), S_IRWXU) == 0;
}

bool makePrivateFile(const QString &path)
{
    if (::chmod(QFile::encodeName(path).constData(), S_IRUSR | S_IWUSR) == 0)
        return true;
    return errno == ENOENT;
}

bool createPrivateFile(const QString &path)
{
    // Without O_TRUNC an existing file keeps its contents; O_NOFOLLOW makes a symbolic link at the
    // path an error.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    // The mode given to open counts only for a new file, less the umask; fchmod covers both cases.
    const bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    ::close(fd);
    return ok;
}

} // namespace corvane::files

/*
 * Chooses the data and preference folders: a configured path is used unchanged, an empty one gives
 * way to Qt's standard location.
 */
#include "platform/config.h"

#include <QStandardPaths>

namespace corvane {

QString DeploymentConfig::resolvedDataDir() const
{
    if (!dataDir.isEmpty())
        return dataDir;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString DeploymentConfig::resolvedPrefsDir() const
{
    if (!prefsDir.isEmpty())
        return prefsDir;
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

} // namespace corvane

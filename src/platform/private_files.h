#pragma once

#include <QString>

// The data folder holds every member's name, phone, address and notes, the
// accounts and the session: nobody but its owner may read it. These helpers
// set modes outright, whatever the process's umask says.
namespace corvane::files {

// Creates the folder (with its parents) when missing and makes it 0700.
// False when it cannot be created or its mode cannot be set.
bool makePrivateFolder(const QString &path);

// Makes an existing file 0600; true when there is no such file.
bool makePrivateFile(const QString &path);

// Creates an empty file with mode 0600 when there is none, so that it never
// exists with a wider mode, and makes an existing one 0600.
bool createPrivateFile(const QString &path);

} // namespace corvane::files

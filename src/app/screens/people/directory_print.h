#pragma once

// The people directory on paper: the church's households in card order, each
// with its members and their phone, e-mail and address.

#include "common/pdf_document.h"
#include "records/people_rules.h"

#include <QDate>

namespace corvane::people {

// Writes the directory of `households` (the People screen's grouping) to a PDF
// at `path`. With no households the page says so. Returns the page count.
// Throws corvane::Error when the file cannot be written.
int printDirectory(const QString &path, pdf::Paper paper, const QString &churchName,
                   const QList<HouseholdGroup> &households, const QDate &madeOn);

} // namespace corvane::people

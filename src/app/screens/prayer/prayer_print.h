#pragma once

// The month's prayer plan on paper: every day of the month with the
// households the user's plan gives it, each with its members.

#include "common/pdf_document.h"
#include "records/prayer_rotation.h"

#include <QDate>

namespace corvane::prayer {

// Writes the plan of `month`'s month for `households` (in the order of
// prayer) under `plan` to a PDF at `path`. Rest days (weekdays only) say so;
// with no households the page says that instead. Returns the page count.
// Throws corvane::Error when the file cannot be written.
int printPrayerMonth(const QString &path, pdf::Paper paper, const QList<Household> &households, const Plan &plan,
                     const QDate &month, const QDate &madeOn);

} // namespace corvane::prayer

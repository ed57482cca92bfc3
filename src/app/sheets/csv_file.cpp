/*
 * Loads a CSV file from disk and turns its bytes into text, refusing what is plainly not a CSV
 * file. readCsvFile checks the size, reads the bytes and hands them with the bare file name to
 * decodeCsvBytes, which picks the encoding and then looks at how the text begins. Each refusal is
 * an Error whose message names the file.
 */
#include "sheets/csv_file.h"

#include "platform/error.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>

namespace corvane::sheets {

namespace {

QString sizeText(qint64 bytes)
{
    // The locale is fixed, so the messages read the same on every system. SI units without
    // decimals show 5000000 bytes as "5 MB".
    return QLocale(QLocale::English, QLocale::UnitedStates).formattedDataSize(bytes, 0, QLocale::DataSizeSIFormat);
}

// QChar does not count U+FEFF as a space, so it is added here; otherwise a file holding nothing
// else would not be found empty.
bool isWhiteSpace(QChar c) { return c.isSpace() || c == QChar(0xFEFF); }

} // namespace

QString decodeCsvBytes(const QByteArray &bytes, const QString &fileName)
{
    const QString quoted = u'\u201C' + fileName + u'\u201D';
    const auto refuse = [&](const QString &why) { return Error::exception(quoted + u' ' + why); };

    QString text;
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        // UTF-16 (a spreadsheet program's "Unicode text"): NULs are part of it.
        QStringDecoder decode(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                              QStringDecoder::Flag::Stateless);
        text = decode(QByteArrayView(bytes).sliced(2));
    } else {
        // Control characters other than tab, line ends and form feed do not
        // occur in text: this is some other kind of file.
        for (const char ch : bytes) {
            // Plain char may be signed, and then the bytes of accented letters would be negative
            // and pass for control characters.
            const auto c = static_cast<unsigned char>(ch);
            // An .xlsx workbook is a ZIP archive that opens with "PK" and the bytes 3 and 4, so it
            // is refused at its third byte.
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f')
                throw refuse(QStringLiteral("is not a CSV file: it holds binary data. Save the people list from your "
                                            "spreadsheet program as CSV and import that file."));
        }
        const QByteArrayView body = bytes.startsWith("\xEF\xBB\xBF") ? QByteArrayView(bytes).sliced(3) : QByteArrayView(bytes);
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = utf8(body);
        // A lone byte 0xE9, "é" in windows-1252, is invalid UTF-8 and leads here. With a UTF-8
        // mark the encoding is settled, and bad bytes stay as replacement characters.
        if (utf8.hasError() && !bytes.startsWith("\xEF\xBB\xBF")) {
            QStringDecoder ansi("windows-1252", QStringDecoder::Flag::Stateless);
            // Not every Qt build offers this codec. Latin-1 differs from it only in the bytes 0x80
            // to 0x9F.
            if (ansi.isValid())
                text = ansi(bytes);
            else
                text = QString::fromLatin1(bytes);
        }
    }

    qsizetype first = 0;
    while (first < text.size() && isWhiteSpace(text.at(first)))
        ++first;
    if (first == text.size())
        throw refuse(QStringLiteral("is empty."));
    const QStringView start = QStringView(text).mid(first, 64);
    if (start.startsWith(u"<!doctype html", Qt::CaseInsensitive) || start.startsWith(u"<html", Qt::CaseInsensitive))
        throw refuse(QStringLiteral("is a web page, not a CSV file. Save the people list from your spreadsheet "
                                    "program as CSV and import that file."));
    return text;
}

QString readCsvFile(const QString &path, qint64 maxBytes)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        throw Error::exception(QStringLiteral("Cannot read \u201C%1\u201D: %2.")
                                   .arg(name, info.exists() ? file.errorString() : QStringLiteral("no such file")));
    if (file.size() > maxBytes)
        throw Error::exception(QStringLiteral("\u201C%1\u201D is too large to import (%2; at most %3).")
                                   .arg(name, sizeText(file.size()), sizeText(maxBytes)));
    // Asking for one byte over the limit shows whether the file has grown since its size was
    // checked, without reading all of it.
    const QByteArray bytes = file.read(maxBytes + 1);
    if (bytes.size() > maxBytes)
        throw Error::exception(QStringLiteral("\u201C%1\u201D is too large to import (more than %2).")
                                   .arg(name, sizeText(maxBytes)));
    // A failed read can return only part of the file, which would otherwise be decoded as if it
    // were whole.
    if (file.error() != QFile::NoError)
        throw Error::exception(QStringLiteral("Cannot read \u201C%1\u201D: %2.").arg(name, file.errorString()));
    return decodeCsvBytes(bytes, name);
}

} // namespace corvane::sheets

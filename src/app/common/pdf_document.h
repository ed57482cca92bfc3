#pragma once

// A printed list as a PDF: a title, headings and wrapped lines flowing down
// A4 or Letter pages, with the title and page number at each page's foot.
// The prayer month and the people directory are written with it.

#include <QCoro/QCoroTask>
#include <QPageSize>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QPainter;
class QPdfWriter;

namespace corvane {
}

namespace corvane::pdf {

enum class Paper { A4, Letter };

// Letter where the system's measurement is US customary, A4 elsewhere.
Paper defaultPaper();
// "A4" or "Letter" (any case) to a paper; anything else: defaultPaper().
Paper paperNamed(const QString &name);

class Document {
public:
    // Starts the file at `path` (written as the pages are drawn; finish()
    // completes it). `title` heads the first page and every page's foot.
    Document(const QString &path, Paper paper, const QString &title);
    ~Document();

    // A muted line under the title (what the list is, when it was made).
    void subtitle(const QString &text);
    // A section's heading: starts a new page when fewer than `keepLines`
    // lines would follow it on this one.
    void heading(const QString &text, int keepLines = 2);
    // A bold line, then plain lines: wrapped to the page's width.
    void strong(const QString &text);
    void line(const QString &text, bool muted = false, qreal indent = 0);
    void space(qreal points);

    // Ends the last page and closes the file. Throws corvane::Error (kind
    // Exception) when the file could not be written.
    void finish();
    int pageCount() const { return m_pages; }

private:
    void write(const QString &text, const QFont &font, const QColor &color, qreal indent);
    void newPage();
    void footer();
    qreal lineHeight(const QFont &font) const;

    QString m_path;
    QString m_title;
    std::unique_ptr<QPdfWriter> m_writer;
    std::unique_ptr<QPainter> m_painter;
    qreal m_width = 0;
    qreal m_height = 0;
    qreal m_y = 0;
    int m_pages = 1;
    bool m_finished = false;
};

// Runs `write` (it draws a Document and returns its page count) away from the
// UI thread, then ends with the notice to show: `done` (%1: "1 page" or
// "3 pages", %2: the file's name) or the failure's text.
QCoro::Task<QString> writeInBackground(std::function<int()> write, QString done, QString path);
// A file name in the Documents folder (the home folder when there is none).
QUrl documentsFile(const QString &fileName);

} // namespace corvane::pdf

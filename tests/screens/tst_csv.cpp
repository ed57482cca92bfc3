// Reading a sheet's CSV: quoting, line ends, trimming, blank rows.
#include "platform/error.h"
#include "sheets/csv_reader.h"

#include <QStandardPaths>
#include <QTest>

#include <sys/mman.h>

using corvane::sheets::BlankRows;
using corvane::sheets::parseCsv;

using Rows = QList<QStringList>;
// QTest::addColumn<Rows>() and QFETCH carry the expected rows by their metatype, and the macro has
// to stand outside any namespace or class.
Q_DECLARE_METATYPE(Rows)

class TestCsv : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // These rows use the default mode, in which a record whose cells are all empty after trimming
    // is dropped.
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Rows>("rows");

        QTest::newRow("plain LF") << "a,b\n1,2\n" << Rows{{"a", "b"}, {"1", "2"}};
        QTest::newRow("no final line end") << "a,b\n1,2" << Rows{{"a", "b"}, {"1", "2"}};
        QTest::newRow("CR only") << "a,b\r1,2\r" << Rows{{"a", "b"}, {"1", "2"}};
        QTest::newRow("CRLF") << "a,b\r\n1,2\r\n" << Rows{{"a", "b"}, {"1", "2"}};
        // The second CR ends an empty record, which is then dropped; CR followed by LF counts as
        // one line end.
        QTest::newRow("CR CR counts twice, blank row dropped") << "a\r\r1" << Rows{{"a"}, {"1"}};
        // Trimming comes after the quotes are taken off, so \" b \" gives "b". The no-break space
        // U+00A0 is trimmed like a tab.
        QTest::newRow("cells trimmed, even inside quotes")
            << "  a , \" b \" ,\tc\u00a0\n" << Rows{{"a", "b", "c"}};
        // QString::trimmed() would leave U+FEFF in place, since Qt does not count it as a space,
        // and the header would not match "PersonID".
        QTest::newRow("byte-order mark trimmed from first header")
            << QString(QChar(0xFEFF)) + "PersonID,Name\n" << Rows{{"PersonID", "Name"}};
        QTest::newRow("quoted comma") << "\"Smith, Jr\",x\n" << Rows{{"Smith, Jr", "x"}};
        QTest::newRow("doubled quotes")
            << "\"Smith, \"\"Jr\"\"\"\n" << Rows{{"Smith, \"Jr\""}};
        // A quote in mid-cell switches quoting on and the next one switches it off: ab, then the
        // quoted c,d, then e make "abc,de".
        QTest::newRow("quote switches on mid-cell") << "ab\"c,d\"e,f\n" << Rows{{"abc,de", "f"}};
        QTest::newRow("quoted line break kept") << "\"1 Main St\nApt 2\",x\n" << Rows{{"1 Main St\nApt 2", "x"}};
        QTest::newRow("quoted CRLF kept") << "\"a\r\nb\"\r\n" << Rows{{"a\r\nb"}};
        QTest::newRow("empty quotes are an empty cell") << "\"\",x\n" << Rows{{"", "x"}};
        // The comma and line break after the open quote become text of the cell; the last line end
        // is lost to trimming.
        QTest::newRow("unterminated quote takes the rest") << "a,\"b,c\nd,e\n" << Rows{{"a", "b,c\nd,e"}};
        QTest::newRow("ragged rows") << "a,b,c\n1\n1,2,3,4\n" << Rows{{"a", "b", "c"}, {"1"}, {"1", "2", "3", "4"}};
        QTest::newRow("blank and comma-only rows dropped")
            << "a,b\n\n , \n,,\n1,2\n" << Rows{{"a", "b"}, {"1", "2"}};
        // One filled cell keeps the row, with its empty cells on both sides, so columns stay in
        // step with the header.
        QTest::newRow("row with one empty cell kept whole") << ",x,\n" << Rows{{"", "x", ""}};
        QTest::newRow("empty text") << "" << Rows{};
        QTest::newRow("only blanks") << " \n\r\n  " << Rows{};
        QTest::newRow("quote pieces with blanks around")
            << " \"a\" \"b\" \n" << Rows{{"a b"}};
        QTest::newRow("non-ASCII") << "Zoë,Ærø\n" << Rows{{"Zoë", "Ærø"}};
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(Rows, rows);
        QCOMPARE(parseCsv(text).toList(), rows);
    }

    // Keeping blank rows: every record of the text is a row, so a header
    // searched for among the first lines counts them as the text has them.
    void keepBlankRows_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Rows>("rows");
        QTest::newRow("blank lines kept, trailing line end adds none")
            << "title\n\n,,\na,b\n" << Rows{{"title"}, {""}, {"", "", ""}, {"a", "b"}};
        QTest::newRow("no final line end") << "a\n\nb" << Rows{{"a"}, {""}, {"b"}};
        // Two line ends close two records, "a" and a blank one; nothing follows the second, so no
        // third row is made.
        QTest::newRow("trailing blank lines kept but the last") << "a\r\n\r\n" << Rows{{"a"}, {""}};
        QTest::newRow("quoted line break is one row") << "d,\"x\ny\"\n1,2\n" << Rows{{"d", "x\ny"}, {"1", "2"}};
        // Empty text has no record at all, unlike a blank line, which gives a row with one empty
        // cell.
        QTest::newRow("empty text") << "" << Rows{};
    }
    void keepBlankRows()
    {
        QFETCH(QString, text);
        QFETCH(Rows, rows);
        QCOMPARE(parseCsv(text, BlankRows::Keep).toList(), rows);
    }

    // Cells that lost inner quotes are copied; the table must still give each
    // cell its own text, in a long table with both kinds mixed.
    void mixedCellsKeepTheirText()
    {
        QString text = "id,note\n";
        Rows want{{"id", "note"}};
        for (int i = 0; i < 2000; ++i) {
            // Every third row has doubled quotes: for i = 3 the note cell reads "say ""hi 3""" and
            // must come out as say "hi 3".
            if (i % 3 == 0) {
                text += QStringLiteral("%1,\"say \"\"hi %1\"\"\"\n").arg(i);
                want.append({QString::number(i), QStringLiteral("say \"hi %1\"").arg(i)});
            } else {
                text += QStringLiteral("%1, plain %1 \n").arg(i);
                want.append({QString::number(i), QStringLiteral("plain %1").arg(i)});
            }
        }
        const auto table = parseCsv(text);
        QCOMPARE(table.rowCount(), want.size());
        QCOMPARE(table.toList(), want);
        // Row 5 has two cells. A column outside them, on either side, reads as empty text instead
        // of failing.
        QCOMPARE(table.cell(5, 7).toString(), QString()); // beyond the row's end
        QCOMPARE(table.cell(5, -1).toString(), QString());
    }

    // Offsets are 31 bits wide: a longer text is refused, not read through
    // offsets that wrapped. The text is a mapping of untouched zero pages, so
    // the test costs address space rather than memory.
    void refusesTextPastTheOffsetRange()
    {
        // That is 2147483650 characters, so the last two sit at indexes 2^31 and 2^31 + 1, just
        // past the largest 31-bit offset, 2147483647.
        const qsizetype size = (qsizetype(1) << 31) + 2;
        const size_t bytes = size_t(size) * sizeof(char16_t);
        void *mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        QVERIFY(mapped != MAP_FAILED);
        auto *chars = static_cast<char16_t *>(mapped);
        chars[size - 2] = u','; // a cell past 2^31
        chars[size - 1] = u'x';
        {
            // fromRawData() does not copy the characters, so the string must be gone before the
            // mapping is released; the inner block sees to that.
            const QString text = QString::fromRawData(reinterpret_cast<const QChar *>(chars), size);
            QString message;
            try {
                parseCsv(text);
            } catch (const corvane::Error &e) {
                // If nothing is thrown, the message stays empty and the comparison below fails.
                message = e.displayText();
            }
            QCOMPARE(message, QString("Exception: The sheet is too large to read: it has more than 2147483647 characters."));
        }
        ::munmap(mapped, bytes);
    }

    void longCell()
    {
        const QString big(300, u'x');
        const auto table = parseCsv("a,b\n\"" + big + "\",1\n");
        QCOMPARE(table.cell(1, 0).toString(), big);
    }
};

// The parser needs no window system, so this test runs on a QCoreApplication.
QTEST_GUILESS_MAIN(TestCsv)
#include "tst_csv.moc"

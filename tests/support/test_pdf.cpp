/*
 * Builds small PDFs in memory with libharu and reads their text back through pdftotext, so tests
 * can check pages without stored documents. Failures along both paths surface as
 * std::runtime_error, with the tool's own error output where a tool failed.
 */
#include "support/test_pdf.h"

#include <QProcess>
#include <QTemporaryFile>
#include <hpdf.h>

#include <memory>
#include <stdexcept>

namespace telvora::test {

QByteArray makeTestPdf(const std::vector<TestPage>& pages) {
    // Owns the pages and the font as well, so the bytes must be copied out before it goes.
    const std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, void (*)(HPDF_Doc)> doc(
        HPDF_New(nullptr, nullptr), &HPDF_Free);
    if (!doc)
        throw std::runtime_error("libharu could not create a test document");
    HPDF_Font font = HPDF_GetFont(doc.get(), "Helvetica", nullptr);
    int number = 0;
    for (const TestPage& wanted : pages) {
        ++number;
        HPDF_Page page = HPDF_AddPage(doc.get());
        HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(wanted.width));
        HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(wanted.height));
        HPDF_Page_SetRGBFill(page, static_cast<HPDF_REAL>(wanted.squareRed),
                             static_cast<HPDF_REAL>(wanted.squareGreen),
                             static_cast<HPDF_REAL>(wanted.squareBlue));
        // PDF coordinates start at the bottom left and grow upwards: on a page 792 high the square
        // spans 648 to 720, leaving 72 points above it.
        HPDF_Page_Rectangle(page, 72, static_cast<HPDF_REAL>(wanted.height - 144), 72, 72);
        HPDF_Page_Fill(page);
        // Text is painted in the fill colour too, so without this it would take the square's.
        HPDF_Page_SetRGBFill(page, 0, 0, 0);
        HPDF_Page_BeginText(page);
        HPDF_Page_SetFontAndSize(page, font, 24);
        HPDF_Page_TextOut(page, 72, static_cast<HPDF_REAL>(wanted.height / 2),
                          ("Sample page " + std::to_string(number)).c_str());
        HPDF_Page_EndText(page);
    }
    if (HPDF_SaveToStream(doc.get()) != HPDF_OK)
        throw std::runtime_error("libharu could not write a test document");
    HPDF_UINT32 size = HPDF_GetStreamSize(doc.get());
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    // Rewinds, since reading goes on from the stream's current position. The read then sets size
    // to the bytes it delivered, and truncating drops any uninitialised rest.
    HPDF_ResetStream(doc.get());
    HPDF_ReadFromStream(doc.get(), reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
    bytes.truncate(static_cast<qsizetype>(size));
    return bytes;
}

// The count must not be negative, as the cast would make it enormous.
QByteArray makeTestPdf(int letterPages) {
    return makeTestPdf(std::vector<TestPage>(static_cast<std::size_t>(letterPages), TestPage{}));
}

QByteArray runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // A program that cannot be started fails here as well, because waitForFinished then returns
    // false.
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw std::runtime_error(program.toStdString() +
                                 " failed: " + process.readAllStandardError().toStdString());
    return process.readAllStandardOutput();
}

std::string pdfPageText(const QByteArray& pdf, int page) {
    QTemporaryFile file;
    // The flush matters because pdftotext opens the file by name and would miss bytes still
    // buffered here.
    if (!file.open() || file.write(pdf) != pdf.size() || !file.flush())
        throw std::runtime_error("could not write a temporary PDF");
    QByteArray text = runTool("pdftotext", {"-f", QString::number(page), "-l",
                                            QString::number(page), file.fileName(), "-"});
    // Only the end is trimmed: "Sample page 2\n\n\f" becomes "Sample page 2", while line breaks
    // inside the text stay.
    while (text.endsWith('\f') || text.endsWith('\n'))
        text.chop(1);
    return text.toStdString();
}

} // namespace telvora::test

/*
 * Builds a PDF in memory in two passes: first the object bodies, then the file bytes, noting where
 * each object starts so the cross-reference table can point to it. An object's number is its list
 * index plus one, so the references written into the bodies hold only while the push order stays
 * the same.
 */
#include "fax_pdf.h"

#include <vector>

namespace telvora::sim {

namespace {

QByteArray number(double value) {
    return QByteArray::number(value, 'f', 2);
}

QByteArray escapeText(const std::string& text) {
    QByteArray out;
    for (const char c : text) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += (static_cast<unsigned char>(c) < 0x80) ? c : '?';
    }
    return out;
}

} // namespace

QByteArray makeFaxPdf(const std::string& label, int pages, double widthPt, double heightPt) {
    if (pages < 1)
        pages = 1;
    // Objects: 1 catalog, 2 page tree, 3 font, then a page and its content stream per page.
    std::vector<QByteArray> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kids;
    // Two pages give page objects 4 and 6, with their content streams at 5 and 7.
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(4 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids.trimmed() + "] /Count " +
                      QByteArray::number(pages) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pages; ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number(widthPt) + ' ' +
                          number(heightPt) + "] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                          QByteArray::number(5 + 2 * i) + " 0 R >>");
        const QByteArray text =
            "BT /F1 18 Tf 72 " + number(heightPt - 96) + " Td (" +
            escapeText(label + " page " + std::to_string(i + 1) + " of " + std::to_string(pages)) +
            ") Tj ET";
        objects.push_back("<< /Length " + QByteArray::number(text.size()) + " >>\nstream\n" + text +
                          "\nendstream");
    }

    QByteArray pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<qsizetype> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the append, so it is the offset of the object's first byte; object 1 starts
        // at 15, right after the header.
        offsets.push_back(pdf.size());
        pdf += QByteArray::number(static_cast<int>(i + 1)) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(static_cast<int>(objects.size() + 1)) + "\n";
    pdf += "0000000000 65535 f \n";
    // Each entry must be exactly 20 bytes, so the space before the newline counts.
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(static_cast<int>(objects.size() + 1)) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

} // namespace telvora::sim

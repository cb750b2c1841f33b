/*
 * Builds a PDF front to back in one growing buffer. Images are written out as soon as they are
 * added, while a page's drawing collects as text until the next page or the finish turns it into
 * two objects. Each object's start is noted as it is written, and finishing turns these positions
 * into the cross-reference table. An image must therefore be added before it is drawn, a page
 * before anything is drawn on it, and nothing may follow the finish.
 */
#include "printing/pdf_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace telvora {

namespace {

// Object numbers fixed before any page exists; every other object is numbered as it comes.
constexpr int catalogObject = 1;
// Pages name this object as their parent long before it is written: its list of pages is complete
// only in finish().
constexpr int pagesObject = 2;
constexpr int fontObject = 3;

// Helvetica's standard advance widths, in thousandths of the font size, for the codes 32 to 255
// of WinAnsiEncoding, which places every printable character of ISO 8859-1 at its own code.
constexpr std::array<short, 224> helveticaWidths{
    278,  278, 355, 556, 556,  889, 667, 191, 333, 333, 389, 584,  278, 333,  278,  278,  556, 556,
    556,  556, 556, 556, 556,  556, 556, 556, 278, 278, 584, 584,  584, 556,  1015, 667,  667, 722,
    722,  667, 611, 778, 722,  278, 500, 667, 556, 833, 722, 778,  667, 778,  722,  667,  611, 722,
    667,  944, 667, 667, 611,  278, 278, 278, 469, 556, 333, 556,  556, 500,  556,  556,  278, 556,
    556,  222, 222, 500, 222,  833, 556, 556, 556, 556, 333, 500,  278, 556,  500,  722,  500, 500,
    500,  334, 260, 334, 584,  278, 556, 278, 222, 556, 333, 1000, 556, 556,  333,  1000, 667, 333,
    1000, 278, 611, 278, 278,  222, 222, 333, 333, 350, 556, 1000, 333, 1000, 500,  333,  944, 278,
    500,  667, 278, 333, 556,  556, 556, 556, 260, 556, 333, 737,  370, 556,  584,  278,  737, 333,
    400,  584, 333, 333, 333,  556, 537, 278, 333, 333, 365, 556,  834, 834,  834,  611,  667, 667,
    667,  667, 667, 667, 1000, 722, 667, 667, 667, 667, 278, 278,  278, 278,  722,  722,  778, 778,
    778,  778, 778, 584, 778,  722, 722, 722, 722, 667, 667, 611,  556, 556,  556,  556,  556, 556,
    889,  500, 556, 556, 556,  556, 278, 278, 278, 278, 556, 556,  556, 556,  556,  556,  556, 584,
    611,  556, 556, 556, 556,  500, 556, 500,
};

// A number as PDF content takes it: fixed point, at most six decimals, no trailing zeros.
std::string number(double value) {
    // printf would write "nan" or "inf" here, which no PDF reader takes as a number.
    if (!std::isfinite(value))
        throw std::logic_error("PdfWriter: a coordinate is not a finite number");
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    std::string result = text;
    // The point stops the loop, so zeros of the whole part stay: 100 goes from "100.000000" to
    // "100." and then "100", and 595.5 ends as "595.5".
    while (result.back() == '0')
        result.pop_back();
    if (result.back() == '.')
        result.pop_back();
    // A tiny negative value such as -0.0000001 rounds to "-0.000000" and arrives here as "-0".
    return result == "-0" ? "0" : result;
}

// A PDF string literal of ISO 8859-1 bytes.
std::string literal(const std::string& latin1) {
    std::string result = "(";
    for (const char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        // A bare parenthesis could end or nest the literal, and a backslash would start an escape.
        if (c == '(' || c == ')' || c == '\\') {
            result += '\\';
            result += c;
        } else if (byte < 32 || byte >= 127) {
            // Always three octal digits, so that a digit following in the text is not read as part
            // of the escape: the byte E9 becomes \351.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
            result += escaped;
        } else {
            result += c;
        }
    }
    return result + ")";
}

} // namespace

// The three zeros hold the places of the fixed objects, so the first image or page content gets
// number 4.
PdfWriter::PdfWriter() : offsets_(3, 0) {
    // The binary comment marks the file as binary for programs that guess.
    _write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
}

// With 10 MiB written and no room left, a small append reserves 16 MiB: the size, half of it again
// and 1 MiB.
void PdfWriter::_write(const char* bytes, qsizetype size) {
    // Grown by hand: the byte array's own growth for appends left about twice the document's
    // size resident, while reserving lets the allocator move the pages without copying them.
    if (out_.capacity() - out_.size() < size)
        out_.reserve(out_.size() + std::max(size, out_.size() / 2 + (1 << 20)));
    out_.append(bytes, size);
}

void PdfWriter::_write(const std::string& text) {
    _write(text.data(), static_cast<qsizetype>(text.size()));
}

// The position is taken before the header is written, since the cross-reference table must point
// at the object's number.
void PdfWriter::_beginObject(int object) {
    offsets_[static_cast<std::size_t>(object - 1)] = out_.size();
    _write(std::to_string(object) + " 0 obj\n");
}

int PdfWriter::_beginNewObject() {
    offsets_.push_back(0);
    // The list's new length is the number, as entry 0 belongs to object 1.
    const int object = static_cast<int>(offsets_.size());
    _beginObject(object);
    return object;
}

int PdfWriter::addGreyJpeg(const std::vector<std::uint8_t>& jpeg, int pixelWidth, int pixelHeight) {
    if (finished_)
        throw std::logic_error("PdfWriter: the document is finished");
    if (pixelWidth <= 0 || pixelHeight <= 0)
        throw std::logic_error("PdfWriter: an image needs a size");
    const int object = _beginNewObject();
    const std::string dictionary =
        "<< /Type /XObject /Subtype /Image /Width " + std::to_string(pixelWidth) + " /Height " +
        std::to_string(pixelHeight) +
        " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode /Length " +
        std::to_string(jpeg.size()) + " >>\nstream\n";
    _write(dictionary);
    _write(reinterpret_cast<const char*>(jpeg.data()), static_cast<qsizetype>(jpeg.size()));
    // The line break before endstream is not counted in /Length, which covers the JPEG's bytes
    // alone.
    _write("\nendstream\nendobj\n");
    imageObjects_.push_back(object);
    // This counts images, not objects: the first image is 1 even though its object is number 4 or
    // higher.
    return static_cast<int>(imageObjects_.size());
}

void PdfWriter::addPage(double width, double height) {
    if (finished_)
        throw std::logic_error("PdfWriter: the document is finished");
    // Written as a negation so that NaN, for which every comparison is false, is refused too.
    if (!(width > 0 && height > 0))
        throw std::logic_error("PdfWriter: a page needs a size");
    // The previous page is written with its own size, so this must come before the new size is
    // stored.
    _endPage();
    pageWidth_ = width;
    pageHeight_ = height;
    inPage_ = true;
}

void PdfWriter::drawImage(int image, double x, double y, double width, double height) {
    if (!inPage_)
        throw std::logic_error("PdfWriter: no page was added");
    if (image < 1 || image > static_cast<int>(imageObjects_.size()))
        throw std::logic_error("PdfWriter: no such image");
    // An image fills the unit square, which the matrix stretches to the box and moves to (x, y); q
    // and Q keep that matrix from the drawing that follows.
    content_ += "q " + number(width) + " 0 0 " + number(height) + " " + number(x) + " " +
                number(y) + " cm /Im" + std::to_string(image) + " Do Q\n";
    pageImages_.push_back(image);
}

void PdfWriter::setFillRgb(double red, double green, double blue) {
    if (!inPage_)
        throw std::logic_error("PdfWriter: no page was added");
    // The colour, with parts from 0 to 1, holds for the later texts of this page only; a new page
    // starts in black again.
    content_ += number(red) + " " + number(green) + " " + number(blue) + " rg\n";
}

void PdfWriter::drawHelveticaText(const std::string& text, double size, double x, double y) {
    if (!inPage_)
        throw std::logic_error("PdfWriter: no page was added");
    // BT resets the text position, so x and y count from the page's corner and not from the last
    // text. A character that cannot be encoded throws before anything is appended.
    content_ += "BT /F1 " + number(size) + " Tf " + number(x) + " " + number(y) + " Td " +
                literal(toLatin1(text)) + " Tj ET\n";
}

// Writes the current page's drawing and the page itself.
void PdfWriter::_endPage() {
    // Nothing is open at the first addPage(), nor in finish() when no page was added.
    if (!inPage_)
        return;
    const int contents = _beginNewObject();
    _write("<< /Length " + std::to_string(content_.size()) + " >>\nstream\n");
    _write(content_.data(), static_cast<qsizetype>(content_.size()));
    _write("\nendstream\nendobj\n");

    // Ties the names used in the drawing to objects, as in "/Im1 4 0 R".
    std::string images;
    for (const int image : pageImages_)
        images += " /Im" + std::to_string(image) + " " +
                  std::to_string(imageObjects_[static_cast<std::size_t>(image - 1)]) + " 0 R";
    const int page = _beginNewObject();
    const std::string dictionary =
        "<< /Type /Page /Parent " + std::to_string(pagesObject) + " 0 R /MediaBox [0 0 " +
        number(pageWidth_) + " " + number(pageHeight_) + "] /Resources << /Font << /F1 " +
        std::to_string(fontObject) + " 0 R >>" +
        (images.empty() ? std::string() : " /XObject <<" + images + " >>") + " >> /Contents " +
        std::to_string(contents) + " 0 R >>\nendobj\n";
    _write(dictionary);
    pageObjects_.push_back(page);
    content_.clear();
    pageImages_.clear();
    inPage_ = false;
}

QByteArray PdfWriter::finish() {
    if (finished_)
        throw std::logic_error("PdfWriter: the document is finished");
    _endPage();
    finished_ = true;

    // The fixed objects come last in the file although their numbers are the lowest; readers find
    // objects by offset, not by order.
    _beginObject(catalogObject);
    _write("<< /Type /Catalog /Pages " + std::to_string(pagesObject) + " 0 R >>\nendobj\n");
    std::string kids;
    for (const int page : pageObjects_)
        kids += (kids.empty() ? "" : " ") + std::to_string(page) + " 0 R";
    _beginObject(pagesObject);
    _write("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageObjects_.size()) +
           " >>\nendobj\n");
    _beginObject(fontObject);
    _write("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>\n"
           "endobj\n");

    // startxref must give the place of the word "xref", so it is taken before the table is
    // written.
    const qsizetype xref = out_.size();
    // One more than the objects, for entry 0, the head of the list of free numbers.
    _write("xref\n0 " + std::to_string(offsets_.size() + 1) + "\n");
    _write("0000000000 65535 f \n");
    for (const qsizetype offset : offsets_) {
        char entry[24];
        // Each entry must be exactly 20 bytes, the space before the line break included, because
        // readers compute an entry's place from its number.
        std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(offset));
        _write(entry);
    }
    _write(("trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root " +
            std::to_string(catalogObject) + " 0 R >>\nstartxref\n" + std::to_string(xref) +
            "\n%%EOF\n"));
    return std::move(out_);
}

// Adds whole thousandths and scales once at the end: "Fax" is 611 + 556 + 500 = 1667, at size 12 a
// width of 20.004 points.
double helveticaTextWidth(const std::string& text, double size) {
    long thousandths = 0;
    for (const char c : toLatin1(text)) {
        const auto code = static_cast<unsigned char>(c);
        // Control characters have no glyph and so no advance.
        if (code >= 32)
            thousandths += helveticaWidths[code - 32];
    }
    return static_cast<double>(thousandths) * size / 1000.0;
}

std::string toLatin1(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // Two-byte sequences C2/C3 xx are exactly U+0080..U+00FF; every other sequence is a
        // character the font's encoding does not have, or not UTF-8 at all.
        const bool twoByteLatin1 = (lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size() &&
                                   (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80;
        if (!twoByteLatin1)
            throw std::runtime_error("The text holds a character outside ISO 8859-1");
        // The lead byte's low two bits become the top two of the result: C3 A9 gives C0 | 29 = E9,
        // and C2 A9 gives 80 | 29 = A9.
        out += static_cast<char>(((lead & 0x03) << 6) |
                                 (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
        i += 2;
    }
    return out;
}

} // namespace telvora

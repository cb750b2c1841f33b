/*
 * Builds PDF faxes in memory in three kinds: vector text, grey JPEG scans and 1-bit scans. The
 * scans start as a page drawn by Qt, which then gets its noise pixel by pixel and is placed over a
 * whole US Letter page by libharu. Page n takes its words from a generator seeded with n in each
 * kind, so the same typed lines appear in all three, while noise draws from seeds of its own. Text
 * drawing needs a running QGuiApplication, and failed creation, encoding or saving throws
 * std::runtime_error.
 */
#include "fax_documents.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <hpdf.h>
#include <turbojpeg.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>

namespace telvora::bench {

namespace {

using Document = std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, void (*)(HPDF_Doc)>;

// The caller owns the document, and its fonts, pages and images go with it when HPDF_Free runs.
// With no error handler given, libharu reports trouble only through return values.
Document newDocument() {
    Document doc(HPDF_New(nullptr, nullptr), &HPDF_Free);
    if (!doc)
        throw std::runtime_error("libharu could not create a document");
    // Set before any page or image is added, because libharu picks a stream's filter when it
    // creates the stream.
    HPDF_SetCompressionMode(doc.get(), HPDF_COMP_ALL);
    return doc;
}

QByteArray save(HPDF_Doc doc) {
    if (HPDF_SaveToStream(doc) != HPDF_OK)
        throw std::runtime_error("libharu could not write a document");
    HPDF_UINT32 size = HPDF_GetStreamSize(doc);
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    // Reading has to start at the front of the stream. The size then goes in as the room in the
    // buffer and comes back as the bytes read, which the truncation uses.
    HPDF_ResetStream(doc);
    HPDF_ReadFromStream(doc, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
    bytes.truncate(static_cast<qsizetype>(size));
    return bytes;
}

const char* const words[] = {"invoice",   "order",  "the",      "payment", "of",      "delivery",
                             "please",    "signed", "amount",   "due",     "and",     "account",
                             "reference", "copy",   "attached", "for",     "records", "to"};

// Adds whole words until the line has 80 characters or more; from 79, the longest word and its
// space end it at 89. Taking the raw generator modulo the word count avoids the standard
// distributions, whose results differ between libraries.
std::string typedLine(std::mt19937& random) {
    std::string text;
    while (text.size() < 80)
        text += std::string(words[random() % std::size(words)]) + " ";
    return text;
}

// A typed letter page as a scanner sees it, drawn at 200 dpi into a grey image of the given
// pixels: a heading, 44 lines of 11-point text, a rule and a signature-like scrawl.
QImage typedScan(int seed, int width, int height, double xDpi, double yDpi, int paper, int ink) {
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(paper);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(xDpi / 72.0, yDpi / 72.0); // draw in points
    painter.setPen(QColor(ink, ink, ink));
    QFont heading("DejaVu Sans", 28, QFont::Bold);
    // A pixel size counts in the painter's scaled units, so 28 means 28 points on the page; a
    // point size would be converted by the image's own resolution as well.
    heading.setPixelSize(28);
    painter.setFont(heading);
    painter.drawText(QPointF(72, 92), "FAX");
    QFont body("DejaVu Sans");
    body.setPixelSize(11);
    painter.setFont(body);
    std::mt19937 random(static_cast<unsigned>(seed));
    for (int line = 0; line < 44; ++line)
        painter.drawText(QPointF(72, 132 + line * 13), QString::fromStdString(typedLine(random)));
    painter.fillRect(QRectF(72, 730, 180, 1.5), QColor(ink, ink, ink));
    QPen pen(QColor(ink, ink, ink));
    pen.setWidthF(1.2);
    painter.setPen(pen);
    QPainterPath scrawl(QPointF(80, 720));
    for (int i = 0; i < 8; ++i)
        scrawl.cubicTo(QPointF(90 + i * 20, 690 + (random() % 20)),
                       QPointF(100 + i * 20, 740 - (random() % 20)), QPointF(110 + i * 20, 715));
    painter.drawPath(scrawl);
    return image;
}

std::vector<std::uint8_t> greyJpeg(const QImage& image, int quality) {
    const std::unique_ptr<void, int (*)(tjhandle)> encoder(tjInitCompress(), &tjDestroy);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // The pitch is passed because QImage pads its rows to 32 bits. The encoder allocates the
    // output itself, hence tjFree after the copy.
    if (tjCompress2(encoder.get(), image.constBits(), image.width(),
                    static_cast<int>(image.bytesPerLine()), image.height(), TJPF_GRAY, &jpeg, &size,
                    TJSAMP_GRAY, quality, 0) != 0)
        throw std::runtime_error("could not encode a scan");
    std::vector<std::uint8_t> bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    return bytes;
}

} // namespace

QByteArray textFax(int pages) {
    const Document doc = newDocument();
    HPDF_Font regular = HPDF_GetFont(doc.get(), "Helvetica", nullptr);
    HPDF_Font bold = HPDF_GetFont(doc.get(), "Helvetica-Bold", nullptr);
    for (int n = 0; n < pages; ++n) {
        HPDF_Page page = HPDF_AddPage(doc.get());
        HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_LETTER, HPDF_PAGE_PORTRAIT);
        HPDF_Page_BeginText(page);
        HPDF_Page_SetFontAndSize(page, bold, 28);
        HPDF_Page_TextOut(page, 72, 700, "FAX");
        HPDF_Page_SetFontAndSize(page, regular, 11);
        // The baselines run down from 660 to 660 - 43 * 13 = 101, since PDF counts y from the
        // bottom edge; that stays clear of the rule at 60.
        std::mt19937 random(static_cast<unsigned>(n));
        for (int line = 0; line < 44; ++line)
            HPDF_Page_TextOut(page, 72, static_cast<HPDF_REAL>(660 - line * 13),
                              typedLine(random).c_str());
        // The rule is a path, which PDF does not allow inside a text object, so the text ends
        // first.
        HPDF_Page_EndText(page);
        HPDF_Page_Rectangle(page, 72, 60, 180, 1.5);
        HPDF_Page_Fill(page);
    }
    return save(doc.get());
}

QByteArray greyScanFax(int pages) {
    const Document doc = newDocument();
    for (int n = 0; n < pages; ++n) {
        // Off-white paper with a little noise and a shaded band, as a flatbed scanner gives it.
        QImage scan = typedScan(n, 1700, 2200, 200, 200, 236, 40);
        std::mt19937 random(static_cast<unsigned>(1000 + n));
        for (int y = 0; y < scan.height(); ++y) {
            uchar* row = scan.scanLine(y);
            // The band darkens downwards and stops abruptly: row 1700 gets -200 / 4 = -50, row
            // 1899 gets -99, row 1900 nothing.
            const int shade = y > 1500 && y < 1900 ? -(y - 1500) / 4 : 0;
            // Noise runs from -4 to 4. Ink of 40 in the darkest row could reach 40 - 99 - 4 = -63,
            // so the clamp keeps it from wrapping round to a light grey.
            for (int x = 0; x < scan.width(); ++x)
                row[x] = static_cast<uchar>(
                    std::clamp(row[x] + shade + static_cast<int>(random() % 9) - 4, 0, 255));
        }
        const auto jpeg = greyJpeg(scan, 75);
        HPDF_Image image =
            HPDF_LoadJpegImageFromMem(doc.get(), jpeg.data(), static_cast<HPDF_UINT>(jpeg.size()));
        HPDF_Page page = HPDF_AddPage(doc.get());
        HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_LETTER, HPDF_PAGE_PORTRAIT);
        HPDF_Page_DrawImage(page, image, 0, 0, 612, 792);
    }
    return save(doc.get());
}

QByteArray bitScanFax(int pages) {
    // Fax machines' fine mode: 1728 dots across at 204 dpi, 196 lines an inch down a letter page.
    constexpr int width = 1728;
    constexpr int height = 2156;
    const Document doc = newDocument();
    for (int n = 0; n < pages; ++n) {
        const QImage scan = typedScan(n, width, height, 204, 196, 255, 0);
        std::mt19937 random(static_cast<unsigned>(2000 + n));
        const int rowBytes = (width + 7) / 8;
        // Starts all white, as a set bit is white in 1-bit device grey; the loop only clears bits.
        std::vector<std::uint8_t> bits(static_cast<std::size_t>(rowBytes * height), 0xFF);
        for (int y = 0; y < height; ++y) {
            const uchar* row = scan.constScanLine(y);
            for (int x = 0; x < width; ++x) {
                // Drawn for each pixel, dark or not, so that the specks' places do not depend on
                // the text.
                const bool speck = random() % 4000 == 0; // line noise
                // The threshold turns antialiased edges into pure black or white. The leftmost
                // pixel is the highest bit: x = 10 clears 0x20 in byte 1 of its row.
                if (row[x] < 128 || speck)
                    bits[static_cast<std::size_t>(y * rowBytes + x / 8)] &=
                        static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
            }
        }
        HPDF_Image image =
            HPDF_LoadRawImageFromMem(doc.get(), bits.data(), width, height, HPDF_CS_DEVICE_GRAY, 1);
        HPDF_Page page = HPDF_AddPage(doc.get());
        HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_LETTER, HPDF_PAGE_PORTRAIT);
        HPDF_Page_DrawImage(page, image, 0, 0, 612, 792);
    }
    return save(doc.get());
}

// Each page count stands in the description, the field and the call, so change all three together.
// Every call draws and encodes the whole set anew.
std::vector<FaxDocument> benchmarkFaxes() {
    return {
        {"text", "100 typed pages (vector text, US Letter)", 100, textFax(100)},
        {"grey-scan", "20 grey scans (JPEG, 200 dpi, US Letter)", 20, greyScanFax(20)},
        {"bit-scan", "5 1-bit scans (204 x 196 dpi, US Letter)", 5, bitScanFax(5)},
    };
}

} // namespace telvora::bench

#pragma once

#include <QByteArray>

#include <cstdint>
#include <string>
#include <vector>

namespace telvora {

// Writes a PDF document as it is built, for exactly what the stamper draws: pages of a given
// size in points, grey JPEG images, one-line texts in the standard font Helvetica and a fill
// colour. An image's bytes go into the document when it is added and are not kept anywhere
// else, so a document of many page images needs their memory once. Pages are written when the
// next page starts or the document is finished; misuse throws std::logic_error.
class PdfWriter {
public:
    PdfWriter();

    // Writes a baseline grey JPEG (one component) of the pixel size into the document now and
    // returns its number for drawImage.
    int addGreyJpeg(const std::vector<std::uint8_t>& jpeg, int pixelWidth, int pixelHeight);

    // Starts a page of exactly width × height points, without margins; it becomes the page that
    // the calls below draw on.
    void addPage(double width, double height);

    // Draws an added image into the box whose lower left corner is (x, y).
    void drawImage(int image, double x, double y, double width, double height);

    void setFillRgb(double red, double green, double blue);

    // Draws a UTF-8 text in Helvetica with its baseline starting at (x, y). The font's encoding
    // is ISO 8859-1; a character outside it throws std::runtime_error.
    void drawHelveticaText(const std::string& text, double size, double x, double y);

    // The whole document; the writer is spent afterwards.
    QByteArray finish();

private:
    void _write(const char* bytes, qsizetype size);
    void _write(const std::string& text);
    // Records where the object starts and writes its header.
    void _beginObject(int object);
    // The same for the next free object number, which it returns.
    int _beginNewObject();
    void _endPage();

    QByteArray out_;
    std::vector<qsizetype> offsets_; // by object number - 1
    std::vector<int> pageObjects_;
    std::vector<int> imageObjects_;
    std::string content_; // the current page's drawing
    std::vector<int> pageImages_;
    double pageWidth_ = 0;
    double pageHeight_ = 0;
    bool inPage_ = false;
    bool finished_ = false;
};

// The advance width of a UTF-8 text in Helvetica at the size: the sum of the glyphs' standard
// widths, without letter spacing. A character outside ISO 8859-1 throws.
double helveticaTextWidth(const std::string& text, double size);

// The text in ISO 8859-1; throws when a character lies outside it or the UTF-8 is malformed.
std::string toLatin1(const std::string& utf8);

} // namespace telvora

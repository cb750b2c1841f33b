#pragma once

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace telvora {

// A new PDF document with the writer's default settings and the standard font Helvetica:
// pages of a given size in points, JPEG images and one-line texts. Every failure of the writer
// throws, and nothing of a failed document is kept.
class PdfWriter {
public:
    PdfWriter();
    ~PdfWriter();
    PdfWriter(const PdfWriter&) = delete;
    PdfWriter& operator=(const PdfWriter&) = delete;

    // Starts a page of exactly width × height points, without margins; it becomes the page
    // that the calls below draw on.
    void addPage(double width, double height);

    // Draws a JPEG into the box whose lower left corner is (x, y). The writer keeps its own copy.
    void drawJpeg(const std::vector<std::uint8_t>& jpeg, double x, double y, double width,
                  double height);

    void setFillRgb(double red, double green, double blue);

    // The advance width of a UTF-8 text in Helvetica at the size: the sum of the glyphs'
    // standard widths, without letter spacing.
    double helveticaTextWidth(const std::string& text, double size) const;

    // Draws a UTF-8 text in Helvetica with its baseline starting at (x, y). The font's encoding
    // is ISO 8859-1; a character outside it throws.
    void drawHelveticaText(const std::string& text, double size, double x, double y);

    // The whole document.
    QByteArray serialize();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The text in ISO 8859-1; throws when a character lies outside it or the UTF-8 is malformed.
std::string toLatin1(const std::string& utf8);

} // namespace telvora

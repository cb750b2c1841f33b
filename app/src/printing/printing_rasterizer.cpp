#include "printing/printing_rasterizer.h"

#include "common/blocking.h"
#include "printing/printing_error.h"

#include <QImage>
#include <poppler-qt6.h>

#include <cstring>
#include <memory>
#include <optional>

namespace telvora {

namespace {

// Renders page `index` of the document, or gives none when the document has fewer pages.
std::optional<PageImage> renderPage(const QByteArray& pdf, int index, int dotsPerInch) {
    std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(pdf);
    if (!document || document->isLocked())
        throw PrintingServiceError("The document could not be read");
    if (index >= document->numPages())
        return std::nullopt;
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);

    std::unique_ptr<Poppler::Page> page = document->page(index);
    QImage image;
    if (page)
        image = page->renderToImage(dotsPerInch, dotsPerInch);
    if (image.isNull())
        throw PrintingServiceError("Page " + std::to_string(index + 1) +
                                   " of the document could not be rendered");
    page.reset();
    document.reset();

    // Straight (not premultiplied) RGBA in memory order. The renderer's usual 32-bit formats are
    // swizzled straight into the page, in one pass; anything else goes through Qt first.
    const bool opaque = image.format() == QImage::Format_RGB32;
    if (!opaque && image.format() != QImage::Format_ARGB32)
        image.convertTo(QImage::Format_ARGB32);
    PageImage result{image.width(), image.height(), {}};
    const auto width = static_cast<std::size_t>(image.width());
    result.pixels.resize(width * 4 * static_cast<std::size_t>(image.height()));
    std::uint8_t* out = result.pixels.data();
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (std::size_t x = 0; x < width; ++x, out += 4) {
            const QRgb pixel = row[x];
            out[0] = static_cast<std::uint8_t>(qRed(pixel));
            out[1] = static_cast<std::uint8_t>(qGreen(pixel));
            out[2] = static_cast<std::uint8_t>(qBlue(pixel));
            out[3] = opaque ? 255 : static_cast<std::uint8_t>(qAlpha(pixel));
        }
    }
    return result;
}

} // namespace

QCoro::AsyncGenerator<PageImage> PrintingRasterizer::rasterize(QByteArray pdf, int dotsPerInch) {
    for (int index = 0;; ++index) {
        // Built apart from the co_await: GCC 12 corrupts a closure with captures that is
        // created inside a co_await expression.
        auto render = [pdf, index, dotsPerInch] { return renderPage(pdf, index, dotsPerInch); };
        std::optional<PageImage> page = co_await runBlocking(std::move(render));
        if (!page)
            co_return;
        co_yield std::move(*page);
    }
}

} // namespace telvora

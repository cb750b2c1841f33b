#include "printing/printing_rasterizer.h"

#include "common/blocking.h"
#include "printing/printing_error.h"

#include <QImage>
#include <poppler-qt6.h>

#include <memory>

namespace telvora {

namespace {

// Reads the document once; every page is rendered from it.
std::shared_ptr<Poppler::Document> openDocument(const QByteArray& pdf) {
    std::shared_ptr<Poppler::Document> document = Poppler::Document::loadFromData(pdf);
    if (!document || document->isLocked())
        throw PrintingServiceError("The document could not be read");
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    return document;
}

PageImage renderPage(const Poppler::Document& document, int index, int dotsPerInch) {
    std::unique_ptr<Poppler::Page> page = document.page(index);
    QImage image;
    if (page)
        image = page->renderToImage(dotsPerInch, dotsPerInch);
    if (image.isNull())
        throw PrintingServiceError("Page " + std::to_string(index + 1) +
                                   " of the document could not be rendered");
    page.reset();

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
    auto loading = runBlocking([pdf] { return openDocument(pdf); });
    const std::shared_ptr<Poppler::Document> document = co_await std::move(loading);
    const int pages = document->numPages();
    for (int index = 0; index < pages; ++index) {
        // One request a page, each on the thread pool; the next waits until this one is taken.
        auto rendering = runBlocking(
            [document, index, dotsPerInch] { return renderPage(*document, index, dotsPerInch); });
        PageImage page = co_await std::move(rendering);
        co_yield std::move(page);
    }
}

} // namespace telvora

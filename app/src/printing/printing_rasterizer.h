#pragma once

#include "printing/page_rasterizer.h"

namespace telvora {

// PageRasterizer over the PDF renderer, in grey. The document is read once and its pages render
// on Qt's thread pool, one at a time; while the consumer takes a page, the next one renders, so
// that pages are encoded while the next renders: with two encodings at once, three pages'
// pixels at most, and in grey all three are less than one RGBA page.
// A document that cannot be read or a page that cannot be rendered throws PrintingServiceError.
class PrintingRasterizer final : public PageRasterizer {
public:
    QCoro::AsyncGenerator<PageImage> rasterize(QByteArray pdf, int dotsPerInch) override;
};

} // namespace telvora

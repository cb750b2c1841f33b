#pragma once

#include "printing/page_rasterizer.h"

namespace telvora {

// PageRasterizer over the PDF renderer, in grey. The document is read once and its pages render
// on Qt's thread pool, one at a time; while the consumer takes a page, the next one renders, so
// that a page is encoded on one core while the next renders on the other: two pages' pixels at
// most, and in grey both are less than one RGBA page.
// A document that cannot be read or a page that cannot be rendered throws PrintingServiceError.
class PrintingRasterizer final : public PageRasterizer {
public:
    QCoro::AsyncGenerator<PageImage> rasterize(QByteArray pdf, int dotsPerInch) override;
};

} // namespace telvora

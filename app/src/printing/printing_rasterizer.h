#pragma once

#include "printing/page_rasterizer.h"

namespace telvora {

// PageRasterizer over the PDF renderer. The document is read once; each page is one request
// that renders on Qt's thread pool, and the sequence ends after the last page.
// A document that cannot be read or a page that cannot be rendered throws PrintingServiceError.
class PrintingRasterizer final : public PageRasterizer {
public:
    QCoro::AsyncGenerator<PageImage> rasterize(QByteArray pdf, int dotsPerInch) override;
};

} // namespace telvora

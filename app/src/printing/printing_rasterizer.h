#pragma once

#include "printing/page_rasterizer.h"

namespace telvora {

// PageRasterizer over the PDF renderer. Each page is one request that is given the whole
// document and renders on Qt's thread pool; a request past the last page ends the sequence.
// A document that cannot be read or a page that cannot be rendered throws PrintingServiceError.
class PrintingRasterizer final : public PageRasterizer {
public:
    QCoro::AsyncGenerator<PageImage> rasterize(QByteArray pdf, int dotsPerInch) override;
};

} // namespace telvora

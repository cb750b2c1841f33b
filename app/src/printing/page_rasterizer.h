#pragma once

#include "printing/page_image.h"

#include <QByteArray>
#include <qcoro/qcoroasyncgenerator.h>

namespace telvora {

// Renders the pages of a PDF in order. Dropping the sequence stops the rendering.
class PageRasterizer {
public:
    virtual ~PageRasterizer() = default;
    virtual QCoro::AsyncGenerator<PageImage> rasterize(QByteArray pdf, int dotsPerInch) = 0;
};

} // namespace telvora

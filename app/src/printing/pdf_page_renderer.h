#pragma once

#include "printing/page_image.h"

#include <QByteArray>

#include <memory>

namespace telvora {

// One PDF document opened for rendering its pages to grey pixels. Each call works with its own
// renderer context, so calls may come from any thread, one at a time. Failures throw
// PrintingServiceError; nothing of the renderer's own error handling escapes.
class PdfPageRenderer {
public:
    // A page larger than this many pixels at the resolution asked for is rendered at the highest
    // resolution that stays within it (about 14 × 18 inches at 200 dpi, far larger than any fax).
    static constexpr double maxPagePixels = 40'000'000;

    // Reads the document; an unreadable or password-protected one throws, saying which.
    explicit PdfPageRenderer(QByteArray pdf);
    ~PdfPageRenderer();
    PdfPageRenderer(const PdfPageRenderer&) = delete;
    PdfPageRenderer& operator=(const PdfPageRenderer&) = delete;

    int pageCount() const;

    // The page with the index (from 0) on white paper as grey pixels: 0.3 R + 0.59 G + 0.11 B
    // for coloured content. The image's dotsPerInch is set when the pixel limit lowered it.
    PageImage render(int index, int dotsPerInch) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace telvora

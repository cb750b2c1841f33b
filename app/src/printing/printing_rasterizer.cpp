#include "printing/printing_rasterizer.h"

#include "common/blocking.h"
#include "printing/pdf_page_renderer.h"

#include <memory>
#include <optional>

namespace telvora {

QCoro::AsyncGenerator<PageImage> PrintingRasterizer::rasterize(QByteArray pdf, int dotsPerInch) {
    auto opening = runBlocking(
        [pdf = std::move(pdf)] { return std::make_shared<const PdfPageRenderer>(pdf); });
    const std::shared_ptr<const PdfPageRenderer> document = co_await std::move(opening);
    const int pages = document->pageCount();
    const auto renderPage = [document, dotsPerInch](int index) {
        return runBlocking(
            [document, index, dotsPerInch] { return document->render(index, dotsPerInch); });
    };
    // A rendering still running when the sequence is dropped finishes on its own and is thrown
    // away; it holds the document until then.
    std::optional<QCoro::Task<PageImage>> next;
    if (pages > 0)
        next.emplace(renderPage(0));
    for (int index = 0; index < pages; ++index) {
        PageImage page = co_await std::move(*next);
        next.reset();
        if (index + 1 < pages)
            next.emplace(renderPage(index + 1));
        co_yield std::move(page);
    }
}

} // namespace telvora

#include "printing/pdf_page_renderer.h"

#include "printing/printing_error.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <array>
#include <cmath>
#include <mutex>
#include <string>

namespace telvora {

namespace {

// What the renderer may keep of decoded images and fonts between pages: enough for a page's
// scan and the fonts of a typed fax, little next to the pages' JPEGs.
constexpr std::size_t storeLimit = 4u << 20;

// The renderer's warnings about damaged documents are no failures, and its errors reach the
// caller as exceptions: neither is printed.
void ignoreMessage(void*, const char*) {}

void quiet(fz_context* context) {
    fz_set_warning_callback(context, &ignoreMessage, nullptr);
    fz_set_error_callback(context, &ignoreMessage, nullptr);
}

} // namespace

struct PdfPageRenderer::State {
    std::array<std::mutex, FZ_LOCK_MAX> mutexes;
    fz_locks_context locks{};
    fz_context* base = nullptr;
    QByteArray bytes; // the renderer reads the document from these bytes, never copying them
    fz_document* document = nullptr;
    int pages = 0;

    static void lock(void* user, int which) { static_cast<State*>(user)->mutexes[which].lock(); }
    static void unlock(void* user, int which) {
        static_cast<State*>(user)->mutexes[which].unlock();
    }

    ~State() {
        if (document)
            fz_drop_document(base, document);
        if (base)
            fz_drop_context(base);
    }
};

namespace {

// A context of the calling thread's own, sharing the document's caches and locks.
class ThreadContext {
public:
    explicit ThreadContext(fz_context* base) : context_(fz_clone_context(base)) {
        if (!context_)
            throw PrintingServiceError("The document renderer could not start");
        quiet(context_);
    }
    ~ThreadContext() { fz_drop_context(context_); }
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;
    fz_context* get() const { return context_; }

private:
    fz_context* context_;
};

// Drops a loaded page whichever way its rendering ends.
class LoadedPage {
public:
    LoadedPage(fz_context* context, fz_page* page) : context_(context), page_(page) {}
    ~LoadedPage() { fz_drop_page(context_, page_); }
    LoadedPage(const LoadedPage&) = delete;
    LoadedPage& operator=(const LoadedPage&) = delete;
    fz_page* get() const { return page_; }

private:
    fz_context* context_;
    fz_page* page_;
};

// The renderer reports failures by a jump back to its fz_try; only plain values live between
// the jump and its target, and the failure becomes an exception once the jump is over.
fz_page* loadPage(fz_context* context, fz_document* document, int index, fz_rect& bounds) {
    fz_page* page = nullptr;
    bool failed = false;
    fz_var(page);
    fz_try(context) {
        page = fz_load_page(context, document, index);
        bounds = fz_bound_page(context, page);
    }
    fz_catch(context) {
        fz_drop_page(context, page);
        page = nullptr;
        failed = true;
    }
    return failed ? nullptr : page;
}

bool drawPage(fz_context* context, fz_page* page, fz_matrix transform, int width, int height,
              unsigned char* pixels) {
    fz_pixmap* pixmap = nullptr;
    fz_device* device = nullptr;
    bool failed = false;
    fz_var(pixmap);
    fz_var(device);
    fz_try(context) {
        pixmap = fz_new_pixmap_with_data(context, fz_device_gray(context), width, height, nullptr,
                                         0, width, pixels);
        fz_clear_pixmap_with_value(context, pixmap, 255); // white paper
        device = fz_new_draw_device(context, fz_identity, pixmap);
        fz_run_page(context, page, device, transform, nullptr);
        fz_close_device(context, device);
    }
    fz_always(context) {
        fz_drop_device(context, device);
        fz_drop_pixmap(context, pixmap);
    }
    fz_catch(context) {
        failed = true;
    }
    return !failed;
}

} // namespace

PdfPageRenderer::PdfPageRenderer(QByteArray pdf) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.bytes = std::move(pdf);
    s.locks = fz_locks_context{&s, &State::lock, &State::unlock};
    s.base = fz_new_context(nullptr, &s.locks, storeLimit);
    if (!s.base)
        throw PrintingServiceError("The document renderer could not start");
    quiet(s.base);
    // Colour becomes grey by the plain weighted sum, not through colour profiles, so that it
    // stays within a level or two of the luma that the stamp promises.
    fz_disable_icc(s.base);

    fz_context* context = s.base;
    fz_stream* stream = nullptr;
    pdf_document* document = nullptr;
    bool failed = false;
    fz_var(stream);
    fz_var(document);
    fz_try(context) {
        stream =
            fz_open_memory(context, reinterpret_cast<const unsigned char*>(s.bytes.constData()),
                           static_cast<std::size_t>(s.bytes.size()));
        document = pdf_open_document_with_stream(context, stream);
        if (fz_needs_password(context, &document->super))
            fz_throw(context, FZ_ERROR_GENERIC, "the document is protected by a password");
        s.pages = fz_count_pages(context, &document->super);
        // A cut-off document is put together from what is left; when no page is left it was
        // no empty fax but a document that could not be read.
        if (s.pages == 0 && pdf_was_repaired(context, document))
            fz_throw(context, FZ_ERROR_GENERIC, "the document is damaged");
    }
    fz_always(context) {
        fz_drop_stream(context, stream);
    }
    fz_catch(context) {
        failed = true;
    }
    if (document)
        s.document = &document->super;
    // Asked again once the jump is over: a flag set inside the try would not survive it.
    if (failed && document && fz_needs_password(context, &document->super))
        throw PrintingServiceError("The document is protected by a password");
    if (failed)
        throw PrintingServiceError("The document could not be read");
}

PdfPageRenderer::~PdfPageRenderer() = default;

int PdfPageRenderer::pageCount() const {
    return state_->pages;
}

PageImage PdfPageRenderer::render(int index, int dotsPerInch) const {
    const std::string failure =
        "Page " + std::to_string(index + 1) + " of the document could not be rendered";
    const ThreadContext context(state_->base);
    fz_rect bounds{};
    const LoadedPage page(context.get(), loadPage(context.get(), state_->document, index, bounds));
    if (!page.get())
        throw PrintingServiceError(failure);

    // Whole pixels, rounded, as other renderers size a page; a page too large for the pixel
    // limit is rendered at the resolution that just fits.
    double scale = dotsPerInch / 72.0;
    const double widthPoints = bounds.x1 - bounds.x0;
    const double heightPoints = bounds.y1 - bounds.y0;
    double width = std::round(widthPoints * scale);
    double height = std::round(heightPoints * scale);
    PageImage image;
    if (width * height > maxPagePixels) {
        scale *= std::sqrt(maxPagePixels / (widthPoints * scale * heightPoints * scale));
        width = std::floor(widthPoints * scale);
        height = std::floor(heightPoints * scale);
        image.dotsPerInch = scale * 72.0;
    }
    if (!(width >= 1 && height >= 1 && width * height <= maxPagePixels))
        throw PrintingServiceError(failure);

    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.format = PixelFormat::grey;
    image.pixels.resize(static_cast<std::size_t>(image.width) *
                        static_cast<std::size_t>(image.height));
    const fz_matrix transform = fz_pre_translate(
        fz_scale(static_cast<float>(scale), static_cast<float>(scale)), -bounds.x0, -bounds.y0);
    if (!drawPage(context.get(), page.get(), transform, image.width, image.height,
                  image.pixels.data()))
        throw PrintingServiceError(failure);
    return image;
}

} // namespace telvora

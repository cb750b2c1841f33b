#include "printing/pdf_writer.h"

#include <hpdf.h>

#include <cstdio>
#include <stdexcept>

namespace telvora {

struct PdfWriter::State {
    HPDF_Doc doc = nullptr;
    HPDF_Font helvetica = nullptr;
    HPDF_Page page = nullptr;
    HPDF_STATUS error = HPDF_OK;
    HPDF_STATUS detail = HPDF_OK;

    // The writer reports failures through this handler; they are kept here and thrown by the
    // call that caused them, never from inside the C library.
    static void onError(HPDF_STATUS error, HPDF_STATUS detail, void* self) {
        auto* state = static_cast<State*>(self);
        if (state->error == HPDF_OK) {
            state->error = error;
            state->detail = detail;
        }
    }

    void check(const char* step) {
        if (error == HPDF_OK)
            return;
        char code[64];
        std::snprintf(code, sizeof code, " (error 0x%04X, detail %u)", static_cast<unsigned>(error),
                      static_cast<unsigned>(detail));
        error = HPDF_OK;
        HPDF_ResetError(doc);
        throw std::runtime_error(std::string("The PDF writer failed to ") + step + code);
    }

    HPDF_Page currentPage() const {
        if (!page)
            throw std::logic_error("PdfWriter: no page was added");
        return page;
    }
};

PdfWriter::PdfWriter() : state_(std::make_unique<State>()) {
    state_->doc = HPDF_New(&State::onError, state_.get());
    if (!state_->doc)
        throw std::runtime_error("The PDF writer could not create a document");
    // WinAnsiEncoding places every printable character of ISO 8859-1 at its ISO 8859-1 code.
    state_->helvetica = HPDF_GetFont(state_->doc, "Helvetica", "WinAnsiEncoding");
    state_->check("load the font Helvetica");
}

PdfWriter::~PdfWriter() {
    if (state_->doc)
        HPDF_Free(state_->doc);
}

void PdfWriter::addPage(double width, double height) {
    HPDF_Page page = HPDF_AddPage(state_->doc);
    state_->check("add a page");
    HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(width));
    HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(height));
    state_->check("size a page");
    state_->page = page;
}

void PdfWriter::drawJpeg(const std::vector<std::uint8_t>& jpeg, double x, double y, double width,
                         double height) {
    HPDF_Page page = state_->currentPage();
    HPDF_Image image =
        HPDF_LoadJpegImageFromMem(state_->doc, jpeg.data(), static_cast<HPDF_UINT>(jpeg.size()));
    state_->check("read a page image");
    HPDF_Page_DrawImage(page, image, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(y),
                        static_cast<HPDF_REAL>(width), static_cast<HPDF_REAL>(height));
    state_->check("draw a page image");
}

void PdfWriter::setFillRgb(double red, double green, double blue) {
    HPDF_Page_SetRGBFill(state_->currentPage(), static_cast<HPDF_REAL>(red),
                         static_cast<HPDF_REAL>(green), static_cast<HPDF_REAL>(blue));
    state_->check("set the fill colour");
}

double PdfWriter::helveticaTextWidth(const std::string& text, double size) const {
    const std::string latin1 = toLatin1(text);
    const HPDF_TextWidth width =
        HPDF_Font_TextWidth(state_->helvetica, reinterpret_cast<const HPDF_BYTE*>(latin1.data()),
                            static_cast<HPDF_UINT>(latin1.size()));
    state_->check("measure a text");
    return static_cast<double>(width.width) * size / 1000.0;
}

void PdfWriter::drawHelveticaText(const std::string& text, double size, double x, double y) {
    HPDF_Page page = state_->currentPage();
    const std::string latin1 = toLatin1(text);
    HPDF_Page_BeginText(page);
    HPDF_Page_SetFontAndSize(page, state_->helvetica, static_cast<HPDF_REAL>(size));
    HPDF_Page_TextOut(page, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(y), latin1.c_str());
    HPDF_Page_EndText(page);
    state_->check("draw a text");
}

QByteArray PdfWriter::serialize() {
    HPDF_SaveToStream(state_->doc);
    state_->check("write the document");
    const HPDF_UINT32 size = HPDF_GetStreamSize(state_->doc);
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    HPDF_UINT32 read = size;
    HPDF_ResetStream(state_->doc);
    HPDF_ReadFromStream(state_->doc, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &read);
    // Reading up to the very end may be reported as the end of the stream; only a short read
    // is a failure.
    if (state_->error == HPDF_STREAM_EOF && read == size) {
        state_->error = HPDF_OK;
        HPDF_ResetError(state_->doc);
    }
    state_->check("read the written document");
    if (read != size)
        throw std::runtime_error("The PDF writer delivered a short document");
    return bytes;
}

std::string toLatin1(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // Two-byte sequences C2/C3 xx are exactly U+0080..U+00FF; every other sequence is a
        // character the font's encoding does not have, or not UTF-8 at all.
        const bool twoByteLatin1 = (lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size() &&
                                   (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80;
        if (!twoByteLatin1)
            throw std::runtime_error("The text holds a character outside ISO 8859-1");
        out += static_cast<char>(((lead & 0x03) << 6) |
                                 (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
        i += 2;
    }
    return out;
}

} // namespace telvora

#!/usr/bin/env python3
"""Writes the demo's sample faxes into tools/demo/faxes.

The PDFs are kept in the repository, so the demo needs none of this; run it again only to change
them. Three kinds, as faxes arrive in real offices: typed documents (vector text, one of them
several pages long), a scanned handwritten note (one grey image) and a landscape form. The scan
needs ImageMagick and img2pdf.
"""
import os
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "faxes")

LETTER = (612, 792)
A4 = (595, 842)
A4_LANDSCAPE = (842, 595)


def escape(text):
    return text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


class Page:
    """Content of one page: text in Helvetica and plain lines and boxes."""

    def __init__(self, size):
        self.size = size
        self.ops = []

    def text(self, x, y, size, text, bold=False):
        font = "F2" if bold else "F1"
        self.ops.append(f"BT /{font} {size} Tf {x} {y} Td ({escape(text)}) Tj ET")

    def line(self, x1, y1, x2, y2, width=0.8):
        self.ops.append(f"{width} w {x1} {y1} m {x2} {y2} l S")

    def box(self, x, y, w, h, grey=None):
        if grey is None:
            self.ops.append(f"0.8 w {x} {y} {w} {h} re S")
        else:
            self.ops.append(f"{grey} g {x} {y} {w} {h} re f 0 g")


def write_pdf(path, pages):
    objects = ["<< /Type /Catalog /Pages 2 0 R >>", None,
               "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>"]
    kids = []
    for page in pages:
        content = zlib.compress("\n".join(page.ops).encode("latin-1"))
        objects.append(None)  # the page, filled in below
        page_number = len(objects)
        objects.append(
            b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content) + content +
            b"\nendstream")
        objects[page_number - 1] = (
            f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {page.size[0]} {page.size[1]}] "
            f"/Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents {page_number + 1} 0 R >>")
        kids.append(f"{page_number} 0 R")
    objects[1] = f"<< /Type /Pages /Kids [{' '.join(kids)}] /Count {len(pages)} >>"

    data = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(data))
        body = body.encode("latin-1") if isinstance(body, str) else body
        data += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(data)
    data += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        data += b"%010d 00000 n \n" % offset
    data += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    with open(path, "wb") as f:
        f.write(data)


def fax_header(page, sender, subject, number, of):
    # The sending machine's own line at the top, as every fax carries.
    w, h = page.size
    page.text(36, h - 24, 8, f"FROM: {sender}    {subject}    P.{number}/{of}")
    page.line(36, h - 30, w - 36, h - 30, 0.5)


def letter():
    page = Page(LETTER)
    fax_header(page, "+1 (555) 010-2233 Harbor Dental", "Referral", 1, 1)
    page.text(72, 700, 20, "Harbor Dental Clinic", bold=True)
    page.text(72, 682, 10, "118 Pier Road, Bayview, CA 94000  -  +1 (555) 010-2233")
    page.line(72, 670, 540, 670)
    page.text(72, 640, 11, "To: Dr. Maria Lopez, Lopez Orthodontics")
    page.text(72, 624, 11, "Re: Referral of patient Daniel Kim (DOB 04/12/1987)")
    body = [
        "Dear Dr. Lopez,",
        "",
        "Thank you for agreeing to see Mr. Kim. He presents with a crossbite on the left side",
        "and crowding of the lower incisors. The panoramic X-ray from March is attached to his",
        "record in our portal; we are happy to send a copy on request.",
        "",
        "He prefers appointments in the late afternoon and can be reached at the number on file.",
        "Please let us know your findings so that we can plan his cleaning schedule around the",
        "treatment.",
        "",
        "Kind regards,",
        "",
        "",
        "Dr. Alan Reyes",
    ]
    y = 588
    for line in body:
        page.text(72, y, 11, line)
        y -= 16
    write_pdf(os.path.join(OUT, "referral-letter.pdf"), [page])


def purchase_order():
    items = [(f"PX-{4100 + i}", name, qty, price) for i, (name, qty, price) in enumerate([
        ("Copy paper A4, 80 g, box of 5 reams", 12, 24.90),
        ("Toner cartridge, black, high yield", 4, 89.00),
        ("Ring binders, 2 in, blue", 40, 3.15),
        ("Desk organiser, mesh", 6, 11.40),
        ("Whiteboard markers, assorted, pack of 8", 10, 7.80),
        ("Envelopes C4, self-seal, box of 250", 3, 19.95),
        ("Label roll, 62 mm x 30 m", 8, 6.25),
        ("Stapler, heavy duty", 2, 34.50),
        ("Staples 24/6, box of 5000", 10, 2.10),
        ("Archive boxes, brown", 25, 4.60),
        ("Highlighters, yellow, pack of 10", 5, 5.90),
        ("Sticky notes 3 x 3 in, 12 pads", 8, 8.40),
        ("Ballpoint pens, blue, box of 50", 4, 12.00),
        ("Laminating pouches A4, 100", 2, 15.75),
        ("Paper shredder oil, 350 ml", 1, 9.99),
        ("USB memory stick, 64 GB", 6, 8.90),
        ("Mouse pads", 10, 2.95),
        ("Cable ties, 200 pack", 2, 4.20),
        ("Document wallets, assorted", 30, 0.85),
        ("Printer labels, 21 per sheet, 100 sheets", 3, 16.50),
        ("Correction tape, 10 pack", 2, 9.60),
        ("Filing cabinet keys (pair)", 1, 14.00),
        ("Calculator, desktop", 3, 18.25),
        ("Wall clock, 12 in", 1, 21.00),
    ])]
    per_page = 10
    chunks = [items[i:i + per_page] for i in range(0, len(items), per_page)]
    pages = []
    total = 0.0
    for number, chunk in enumerate(chunks, start=1):
        page = Page(A4)
        w, h = page.size
        fax_header(page, "+1 (555) 018-0044 Northwind Supplies", "PO 2026-0912", number,
                   len(chunks))
        page.text(56, h - 80, 18, "PURCHASE ORDER", bold=True)
        page.text(w - 220, h - 80, 10, "No. 2026-0912   Date 2026-12-14")
        page.text(56, h - 104, 10, "Bill to: Front desk, Bayview Medical Centre")
        page.text(56, h - 118, 10, f"Page {number} of {len(chunks)}")
        top = h - 150
        page.box(56, top - 4, w - 112, 18, grey=0.85)
        for x, label in ((60, "Item"), (130, "Description"), (400, "Qty"), (440, "Price"),
                         (495, "Amount")):
            page.text(x, top, 9, label, bold=True)
        y = top - 22
        for code, name, qty, price in chunk:
            amount = qty * price
            total += amount
            page.text(60, y, 9, code)
            page.text(130, y, 9, name)
            page.text(400, y, 9, str(qty))
            page.text(440, y, 9, f"{price:.2f}")
            page.text(495, y, 9, f"{amount:.2f}")
            page.line(56, y - 6, w - 56, y - 6, 0.3)
            y -= 22
        if number == len(chunks):
            page.text(400, y - 10, 10, "Total (USD)", bold=True)
            page.text(495, y - 10, 10, f"{total:.2f}", bold=True)
            page.text(56, y - 60, 9, "Please confirm delivery date by return fax.")
        pages.append(page)
    write_pdf(os.path.join(OUT, "purchase-order.pdf"), pages)


def scanned_note():
    # Drawn as a picture at fax resolution, a little crooked and speckled, then set on a page.
    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "note.png")
        subprocess.run([
            "convert", "-size", "1700x2200", "xc:white", "-fill", "black",
            "-font", "DejaVu-Sans-Oblique", "-pointsize", "64",
            "-annotate", "+160+300", "Pharmacy - please call back",
            "-pointsize", "52",
            "-annotate", "+160+480", "Prescription for J. Walker is ready,",
            "-annotate", "+160+580", "but the dosage on page 2 is unclear.",
            "-annotate", "+160+680", "Can the doctor confirm 20 mg or 40 mg?",
            "-annotate", "+160+880", "Thanks - Sam, Elm Street Pharmacy",
            "-annotate", "+160+980", "+1 555 017 4410",
            "-stroke", "black", "-strokewidth", "6", "-draw", "line 160,1040 1100,1040",
            "-strokewidth", "1", "-rotate", "0.8", "-gravity", "center", "-extent", "1700x2200",
            "-attenuate", "0.15", "+noise", "Impulse", "-colorspace", "Gray", "-threshold", "60%",
            "-depth", "8", "-type", "Grayscale", png], check=True)
        subprocess.run(["img2pdf", "--pagesize", "Letter", "-o",
                        os.path.join(OUT, "scanned-note.pdf"), png], check=True)


def delivery_form():
    page = Page(A4_LANDSCAPE)
    w, h = page.size
    fax_header(page, "+1 (555) 019-7788 Coastline Couriers", "Delivery notice", 1, 1)
    page.text(56, h - 84, 22, "DELIVERY NOTICE", bold=True)
    page.text(w - 300, h - 84, 11, "Tracking CL-88213-554")
    rows = [("Recipient", "Bayview Medical Centre, Front desk"),
            ("Parcels", "2 (refrigerated, handle with care)"),
            ("Window", "Tomorrow, 08:00 - 10:00"),
            ("Signature", "Required on delivery"),
            ("Questions", "+1 (555) 019-7788, reference CL-88213")]
    y = h - 140
    for label, value in rows:
        page.box(56, y - 10, w - 112, 34)
        page.text(68, y + 2, 12, label, bold=True)
        page.text(230, y + 2, 12, value)
        y -= 34
    page.text(56, y - 30, 10, "If nobody is available, the parcels return to our depot.")
    write_pdf(os.path.join(OUT, "delivery-notice.pdf"), [page])


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    letter()
    purchase_order()
    scanned_note()
    delivery_form()
    sys.exit(0)

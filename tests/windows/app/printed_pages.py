"""Compares what a printer received with the stamped pages the program should have sent: both
are rendered to grey pictures at one resolution and compared page by page, the whole page and
the band at its foot that holds the footer."""

import os
import subprocess

DPI = 100
# The stamp's band at the foot of every page, in points.
FOOTER_POINTS = 16


def render(pdf, folder, stem):
    """The document's pages as grey PNG files, in page order."""
    subprocess.run(["pdftoppm", "-r", str(DPI), "-gray", "-png", pdf, os.path.join(folder, stem)],
                   check=True)
    return sorted((os.path.join(folder, name) for name in os.listdir(folder)
                   if name.startswith(stem + "-") and name.endswith(".png")),
                  key=lambda path: int(path.rsplit("-", 1)[1][:-4]))


def size(picture):
    width, height = subprocess.run(["identify", "-format", "%w %h", picture], capture_output=True,
                                   text=True, check=True).stdout.split()
    return int(width), int(height)


def difference(a, b):
    """The root mean square difference of two pictures of one size, 0 (same) to 1, both blurred
    first by about half a text stroke: a line of text moved by a pixel on the way through the
    driver then counts for little, a missing line or another page for much."""
    blurred = []
    for picture in (a, b):
        blurred.append(picture[:-4] + ".blurred.png")
        subprocess.run(["convert", picture, "-blur", "0x2", blurred[-1]], check=True)
    answer = subprocess.run(["compare", "-metric", "RMSE", *blurred, "null:"],
                            capture_output=True, text=True).stderr
    return float(answer.split("(")[1].split(")")[0])


def crop(picture, geometry, out):
    subprocess.run(["convert", picture, "-crop", geometry, "+repage", out], check=True)
    return out


def page_differences(printed_pdf, stamped_pdf, folder):
    """For each page: (whole page, footer band) differences between the printed page and the
    stamped one. The printed page is taken where the spooler puts it: centred on the paper at its
    own size, smaller only when larger than the paper. None when the page counts differ."""
    os.makedirs(folder, exist_ok=True)
    printed = render(printed_pdf, folder, "printed")
    stamped = render(stamped_pdf, folder, "stamped")
    if len(printed) != len(stamped):
        return None
    result = []
    for index, (paper, page) in enumerate(zip(printed, stamped)):
        paper_width, paper_height = size(paper)
        width, height = size(page)
        scale = min(1.0, paper_width / width, paper_height / height)
        drawn_width, drawn_height = round(width * scale), round(height * scale)
        placed = crop(paper, "%dx%d+%d+%d" % (drawn_width, drawn_height,
                                              (paper_width - drawn_width) // 2,
                                              (paper_height - drawn_height) // 2),
                      os.path.join(folder, "placed-%d.png" % index))
        reference = os.path.join(folder, "reference-%d.png" % index)
        subprocess.run(["convert", page, "-resize", "%dx%d!" % (drawn_width, drawn_height),
                        reference], check=True)
        band = round(FOOTER_POINTS / 72 * DPI * scale)
        foot = "%dx%d+0+%d" % (drawn_width, band, drawn_height - band)
        result.append((difference(placed, reference),
                       difference(crop(placed, foot, placed + ".foot.png"),
                                  crop(reference, foot, reference + ".foot.png"))))
    return result

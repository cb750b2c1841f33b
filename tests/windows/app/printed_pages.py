"""Compares what a printer received with the stamped pages the program should have sent: both
are rendered to grey pictures at one resolution and compared page by page, the whole page and
the band at its foot that holds the footer."""

import json
import os
import re
import subprocess
from collections import namedtuple

DPI = 100
# The stamp's band at the foot of every page, in points.
FOOTER_POINTS = 16
# How far a printed page may be from the stamped one, as a root mean square difference (0 to 1)
# of the blurred grey pictures: what the driver's resampling changes (about 0.01 for a page and
# 0.015 for its footer), not another fax's page (about 0.09) or a foot without the footer (0.045).
PAGE_TOLERANCE = 0.03
FOOT_TOLERANCE = 0.025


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


def pdf_pages(path):
    info = subprocess.run(["pdfinfo", path], capture_output=True, text=True, check=True).stdout
    return int(re.search(r"^Pages:\s+(\d+)", info, re.M).group(1))


def printed_jobs(folder):
    """The job files a test queue received, in the order it received them."""
    if not os.path.isdir(folder):
        return []
    return sorted((os.path.join(folder, name) for name in os.listdir(folder)
                   if re.fullmatch(r"job-\d+\.pdf", name)),
                  key=lambda path: int(re.search(r"job-(\d+)", path).group(1)))


def stamped_faxes(stamp_program, ledger, faxes, out):
    """The stamped pages of each fax, made by the program's stamper with what the program's
    ledger recorded of it (arrival time and page count): {name: stamped PDF}. faxes holds
    (name, sender, original PDF); a fax the ledger does not know is left out."""
    with open(ledger) as file:
        entries = {}
        for owner in json.load(file)["owners"].values():
            entries.update(owner["entries"])
    stamped = {}
    for name, sender, original in faxes:
        entry = next((e for e in entries.values() if e.get("f") == sender), None)
        if entry is None:
            continue
        path = os.path.join(out, "stamped-%s.pdf" % name)
        subprocess.run([stamp_program, original, path, "--from", sender, "--received", entry["r"],
                        "--pages", str(entry["pg"])], check=True)
        stamped[name] = path
    return stamped


# The fax whose stamped pages a printed job shows, or None when no fax has its page count; the
# largest page and footer differences from it, and the nearest other fax's (None when no other
# fax has as many pages).
Match = namedtuple("Match", "name page foot other")


def match_printed(printed_pdf, stamped, folder):
    scores = {}
    for name, path in stamped.items():
        pages = page_differences(printed_pdf, path, os.path.join(folder, name))
        if pages:
            scores[name] = pages
    best = min(scores, key=lambda name: max(page for page, _ in scores[name]), default=None)
    if best is None:
        return Match(None, None, None, None)
    others = [max(page for page, _ in pages) for name, pages in scores.items() if name != best]
    return Match(best, max(page for page, _ in scores[best]), max(foot for _, foot in scores[best]),
                 min(others) if others else None)


def matches_stamped(match):
    return (match.name is not None and match.page <= PAGE_TOLERANCE
            and match.foot <= FOOT_TOLERANCE)

"""Finds texts on a screenshot with OCR (tesseract), for a window that cannot be read through an
accessibility interface: the Windows program under wine, whose UI Automation reports no control's
box. A text is found where the words of one line read as it, allowing for a misread letter or
two; its box is in the screenshot's pixels.

  screen_text.py FILE.png              every line read, with its box (twice: see readings)
  screen_text.py FILE.png TEXT         the boxes where TEXT is read, one a line (exit 1: none)
"""
import difflib
import os
import subprocess
import sys
import tempfile
from collections import namedtuple

from PIL import Image, ImageOps

# Small interface text reads far better enlarged.
SCALE = 4
# How alike the words must read to count as the text (difflib's ratio, 0 to 1).
LIKENESS = 0.8
# Text is darker than this grey (0 to 255); frames and shades are lighter.
DARK = 110

Word = namedtuple("Word", "x y width height text")
Line = namedtuple("Line", "x y width height text words")


def _normal(text):
    return "".join(c for c in text.lower() if c.isalnum())


def readings(picture, region=None):
    """The words read on the picture (a file or a PIL image), optionally only inside region
    (x, y, width, height), boxes in the picture's pixels: one list as the picture is, one of only
    its dark pixels. A coloured frame around a text (a focused field) makes the reader take the
    framed text for a picture; without the frame it reads it."""
    image = picture if isinstance(picture, Image.Image) else Image.open(picture)
    left = top = 0
    if region:
        left, top, width, height = region
        image = image.crop((left, top, left + width, top + height))
    grey = ImageOps.grayscale(image)
    dark = grey.point(lambda value: 0 if value < DARK else 255)
    return [_read(ImageOps.autocontrast(grey), left, top), _read(dark, left, top)]


def _read(grey, left, top):
    grey = grey.resize((grey.width * SCALE, grey.height * SCALE), Image.LANCZOS)
    with tempfile.TemporaryDirectory(prefix="telvora-ocr.") as scratch:
        enlarged = os.path.join(scratch, "screen.png")
        grey.save(enlarged)
        table = subprocess.run(["tesseract", enlarged, "-", "--psm", "11", "tsv"],
                               capture_output=True, text=True, check=True).stdout
    found = []
    for row in table.splitlines()[1:]:
        cells = row.split("\t")
        if len(cells) < 12 or not cells[11].strip() or float(cells[10]) < 0:
            continue
        x, y, w, h = (int(cells[i]) for i in range(6, 10))
        found.append(Word(left + x // SCALE, top + y // SCALE, max(1, w // SCALE),
                          max(1, h // SCALE), cells[11].strip()))
    return found


def lines(found):
    """The words grouped into lines: those whose middles are level and that follow each other
    closely, in reading order."""
    levels = []
    for word in sorted(found, key=lambda w: w.y + w.height / 2):
        middle = word.y + word.height / 2
        if levels and abs(middle - levels[-1][0]) <= max(word.height, levels[-1][1]) / 2:
            levels[-1][2].append(word)
        else:
            levels.append((middle, word.height, [word]))
    out = []
    for _, _, level in levels:
        row = []
        for word in sorted(level, key=lambda w: w.x):
            if row and word.x - (row[-1].x + row[-1].width) > 2.5 * max(word.height,
                                                                          row[-1].height):
                out.append(_line(row))
                row = []
            row.append(word)
        out.append(_line(row))
    return sorted(out, key=lambda line: (line.y, line.x))


def _line(row):
    x = min(w.x for w in row)
    y = min(w.y for w in row)
    return Line(x, y, max(w.x + w.width for w in row) - x, max(w.y + w.height for w in row) - y,
                " ".join(w.text for w in row), row)


def find(picture, text, region=None):
    """The boxes (x, y, width, height) of the runs of words that read as text, best first."""
    wanted = _normal(text)
    hits = []
    for line in (line for found in readings(picture, region) for line in lines(found)):
        for first in range(len(line.words)):
            run = ""
            for last in range(first, len(line.words)):
                run += _normal(line.words[last].text)
                if len(run) > len(wanted) + 3:
                    break
                likeness = difflib.SequenceMatcher(None, run, wanted).ratio()
                if likeness >= LIKENESS:
                    chosen = line.words[first:last + 1]
                    x = chosen[0].x
                    y = min(w.y for w in chosen)
                    box = (x, y, chosen[-1].x + chosen[-1].width - x,
                           max(w.y + w.height for w in chosen) - y)
                    hits.append((likeness, box))
    hits.sort(key=lambda hit: -hit[0])
    boxes = []
    for _, box in hits:
        # A longer run that holds a shorter hit's words is the same place.
        if not any(abs(box[0] - b[0]) < 4 and abs(box[1] - b[1]) < 4 for b in boxes):
            boxes.append(box)
    return boxes


def main(argv):
    if len(argv) == 2:
        for found in readings(argv[1]):
            for line in lines(found):
                print("%d %d %d %d\t%s" % (line.x, line.y, line.width, line.height, line.text))
        return 0
    if len(argv) == 3:
        boxes = find(argv[1], argv[2])
        for box in boxes:
            print("%d %d %d %d" % box)
        return 0 if boxes else 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

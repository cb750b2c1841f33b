/*
 * Holds the hand-painted controls, text helpers, lists and icons that the pages are put together
 * from. Text for labels mostly runs through setLabelText(), which adds break points to long words
 * and skips a label that already shows the same text. The two lists keep their row widgets between
 * updates and add or remove only the difference in number. Painted parts take their colours from
 * the theme's constants, while labels and cards are styled through properties that its style sheet
 * selects.
 */
#include "ui/widgets.h"

#include "ui/theme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QTextDocument>

namespace telvora {

// The timer is only prepared here; showEvent() starts it. A step of 6 degrees every 16 ms makes 60
// steps, or about one second, for a full turn.
BusyIndicator::BusyIndicator(int diameter, QWidget* parent) : QWidget(parent), diameter_(diameter) {
    setFixedSize(diameter, diameter);
    setAccessibleName(QStringLiteral("Working"));
    timer_.setInterval(16);
    connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 6) % 360;
        update();
    });
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke is a tenth of the diameter but at least 2: a diameter of 22 gives 2.2, one of 10
    // gives 2.
    const qreal pen = std::max(2.0, diameter_ / 10.0);
    // A stroke reaches half its width beyond its shape, so the circle is drawn inset to keep it
    // from being cut off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    QColor track = theme::accent;
    track.setAlpha(40);
    painter.setPen(QPen(track, pen));
    painter.drawEllipse(box);
    painter.setPen(QPen(theme::accent, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The negated start
    // therefore turns the 100-degree arc clockwise as angle_ grows.
    painter.drawArc(box, -angle_ * 16, 100 * 16);
}

void BusyIndicator::showEvent(QShowEvent*) {
    timer_.start();
}
// A hidden indicator causes no timer wake-ups. The angle is kept, so the next showing goes on from
// there.
void BusyIndicator::hideEvent(QHideEvent*) {
    timer_.stop();
}

// Being checkable, the base class does the toggling by mouse and keyboard; this class adds only
// the drawing.
ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for the focus ring, whose stroke covers the outer 2 pixels. In a
    // widget 28 high the track is 20 high with a radius of 10, and the knob is 16 across with a
    // gap of 2 around it.
    const QRectF track = QRectF(rect()).adjusted(3, 4, -3, -4);
    const qreal radius = track.height() / 2;
    if (hasFocus()) {
        painter.setPen(QPen(theme::accentDeep, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius + 2, radius + 2);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? theme::accentDeep : QColor(0xCB, 0xD5, 0xE1));
    painter.drawRoundedRect(track, radius, radius);
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

// The frame gets its look from the card property, which the style sheet matches. The title is the
// first item of the layout, so whatever is appended to content_ stands below it.
Card::Card(const QString& objectName, const QString& title, QWidget* parent) : QFrame(parent) {
    setObjectName(objectName);
    setProperty("card", true);
    setAccessibleName(title);
    content_ = new QVBoxLayout(this);
    content_->setContentsMargins(16, 14, 16, 16);
    content_->setSpacing(8);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(objectName + QStringLiteral("Title"));
    theme::setTextRole(heading, "title");
    content_->addWidget(heading);
}

// Plain text format shows markup in the text as typed instead of rendering it. A null role leaves
// the default label style. The text is set as given, without the break points that setLabelText()
// adds.
QLabel* plainLabel(const QString& objectName, const QString& text, const char* role,
                   QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (role)
        theme::setTextRole(label, role);
    return label;
}

// Puts zero-width spaces into long runs, since a label wraps only where a line may break. A run of
// 24 characters stays whole; one of 30 becomes pieces of 8, 8, 8 and 6 with three invisible
// characters between them. The result can thus differ from the input, which matters when it is
// compared or copied.
QString wrappableText(const QString& text) {
    // Runs up to this length fit a line of the narrowest window; longer ones may break every
    // few characters.
    constexpr qsizetype longRun = 24;
    constexpr qsizetype piece = 8;
    QString out;
    out.reserve(text.size());
    qsizetype runStart = 0;
    // Appends the run from runStart up to end; an empty run, as between two spaces, adds nothing.
    const auto flush = [&](qsizetype end) {
        const QStringView word = QStringView(text).mid(runStart, end - runStart);
        if (word.size() <= longRun) {
            out += word;
            return;
        }
        for (qsizetype at = 0; at < word.size(); at += piece) {
            if (at > 0)
                out += QChar(0x200B);
            out += word.mid(at, piece);
        }
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        // isSpace() is also true for a no-break space, which must not end a run: HistoryList uses
        // it to hold a number together.
        if (text[i].isSpace() && text[i] != QChar(0xA0)) {
            flush(i);
            out += text[i];
            runStart = i + 1;
        }
    }
    // The last run has no space after it to trigger the flush; without this call the final word
    // would be lost.
    flush(text.size());
    return out;
}

// The comparison uses the text with its break points, because that is what the label holds.
// Comparing the raw text would make a long word look changed every time and cause a needless new
// layout.
void setLabelText(QLabel* label, const QString& text) {
    const QString shown = wrappableText(text);
    if (label->text() != shown)
        label->setText(shown);
}

// Tooltips guess whether a text is markup, so the text is escaped and passed as rich text, which
// also lets it wrap. An empty text stays empty, because the conversion would turn it into markup
// and no longer mean "no tooltip".
QString plainToolTip(const QString& text) {
    return text.isEmpty() ? text : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

LineList::LineList(const QString& lineObjectName, QWidget* parent)
    : QWidget(parent), layout_(new QVBoxLayout(this)), lineObjectName_(lineObjectName) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(4);
}

// Matches the number of labels first and then sets the texts, so labels are reused. Going from
// five lines to three deletes the last two; an empty list deletes them all. Deleting a label also
// takes it out of the layout.
void LineList::setLines(const QStringList& lines) {
    while (labels_.size() > static_cast<std::size_t>(lines.size())) {
        delete labels_.back();
        labels_.pop_back();
    }
    while (labels_.size() < static_cast<std::size_t>(lines.size())) {
        auto* label = plainLabel(lineObjectName_, QString(), nullptr, this);
        layout_->addWidget(label);
        labels_.push_back(label);
    }
    for (qsizetype i = 0; i < lines.size(); ++i)
        setLabelText(labels_[i], lines[i]);
}

HistoryList::HistoryList(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(6);
}

void HistoryList::setLines(const QStringList& lines) {
    // An unchanged list ends here, before the font search and the measuring.
    if (lines == lines_)
        return;
    lines_ = lines;
    const QFont digits = theme::tabularFont(font());
    while (rows_.size() > static_cast<std::size_t>(lines.size())) {
        // The two labels are children of the row widget and go with it.
        delete rows_.back().row;
        rows_.pop_back();
    }
    while (rows_.size() < static_cast<std::size_t>(lines.size())) {
        Row r;
        r.row = new QWidget(this);
        r.row->setObjectName(QStringLiteral("recentLine"));
        auto* h = new QHBoxLayout(r.row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(10);
        r.time = new QLabel(r.row);
        r.time->setObjectName(QStringLiteral("recentTime"));
        r.text = new QLabel(r.row);
        r.text->setObjectName(QStringLiteral("recentText"));
        r.text->setWordWrap(true);
        for (QLabel* l : {r.time, r.text}) {
            l->setTextFormat(Qt::PlainText);
            l->setFont(digits);
            l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        }
        theme::setTextRole(r.time, "muted");
        h->addWidget(r.time, 0, Qt::AlignTop);
        h->addWidget(r.text, 1);
        layout_->addWidget(r.row);
        rows_.push_back(r);
    }
    // One width for the time column, the widest stamp's, so the texts start in one line.
    const QFontMetrics metrics(digits);
    int timeWidth = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // The first pair of spaces parts the time from the text; a line without one is all text.
        // "09:14  2 pages · 12 34" gives "09:14" and "2 pages · 12 34", and the space inside "12
        // 34" then becomes a no-break one.
        const qsizetype split = lines[i].indexOf(QLatin1String("  "));
        const QString time = split < 0 ? QString() : lines[i].left(split);
        QString text = split < 0 ? lines[i] : lines[i].mid(split + 2);
        // A sender's number stays on one line; the line breaks before it instead.
        const qsizetype from = text.lastIndexOf(QStringLiteral(" \u00B7 "));
        // The 3 is the length of the separator, which keeps its ordinary spaces so that the line
        // can still break there.
        if (from >= 0)
            text = text.left(from + 3) + text.mid(from + 3).replace(QLatin1Char(' '), QChar(0xA0));
        Row& r = rows_[static_cast<std::size_t>(i)];
        setLabelText(r.time, time);
        setLabelText(r.text, text);
        // The untouched line is kept here, since the labels hold altered text with no-break spaces
        // and break points.
        r.row->setAccessibleName(lines[i]);
        r.row->setProperty("line", lines[i]);
        timeWidth = std::max(timeWidth, metrics.horizontalAdvance(time) + 1);
    }
    // A second pass, because the widest stamp is known only after all lines are measured; reused
    // rows get the new width too.
    for (Row& r : rows_)
        r.time->setFixedWidth(timeWidth);
}

WrappingButtonRow::WrappingButtonRow(QWidget* parent)
    : QWidget(parent), layout_(new QBoxLayout(QBoxLayout::LeftToRight, this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(8);
    layout_->addStretch();
    layout_->addStretch();
}

void WrappingButtonRow::addButton(QAbstractButton* button) {
    // Inserting before the last stretch keeps the buttons in the order they were added, centred
    // between the two stretches: the first goes to index 1, the second to index 2.
    layout_->insertWidget(layout_->count() - 1, button, 0, Qt::AlignCenter);
    buttons_.push_back(button);
}

// Adds one spacing per button and takes the surplus one off at the end. Buttons of 120 and 80 with
// a spacing of 8 need 208. isHidden() is true only for a button hidden itself, so the sum is also
// right while the whole row is not shown yet.
bool WrappingButtonRow::_fitsSideBySide(int width) const {
    int needed = 0;
    for (const QAbstractButton* button : buttons_) {
        if (!button->isHidden())
            needed += button->sizeHint().width() + layout_->spacing();
    }
    return needed - layout_->spacing() <= width;
}

void WrappingButtonRow::resizeEvent(QResizeEvent* event) {
    const auto direction =
        _fitsSideBySide(width()) ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // Stacking changes the height the row needs, so the parent layout is told, but only when the
    // direction really changes.
    if (layout_->direction() != direction) {
        layout_->setDirection(direction);
        updateGeometry();
    }
    QWidget::resizeEvent(event);
}

namespace icons {
namespace {

// Size is in logical pixels: 18 at a ratio of 2 gives a pixmap of 36 by 36 pixels that is still
// painted in coordinates from 0 to 18. The fill is needed because a new pixmap's content is
// undefined.
QPixmap canvas(int size, qreal ratio) {
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

} // namespace

QPixmap checkCircle(int size, qreal ratio) {
    QPixmap pixmap = canvas(size, ratio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme::success);
    painter.drawEllipse(QRectF(0, 0, size, size));
    QPainterPath tick;
    tick.moveTo(size * 0.28, size * 0.52);
    tick.lineTo(size * 0.44, size * 0.68);
    tick.lineTo(size * 0.73, size * 0.36);
    painter.setPen(QPen(Qt::white, size * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(tick);
    return pixmap;
}

QPixmap refresh(int size, qreal ratio, const QColor& color) {
    QPixmap pixmap = canvas(size, ratio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pen = size * 0.11;
    const QRectF box(size * 0.18, size * 0.18, size * 0.64, size * 0.64);
    painter.setPen(QPen(color, pen, Qt::SolidLine, Qt::RoundCap));
    // Starts at 60 degrees and runs 290 counter-clockwise, leaving a gap of 70. The head's
    // position below uses 0.5 and 0.866, the cosine and sine of 60 degrees, so it has to change
    // along with the start angle.
    painter.drawArc(box, 60 * 16, 290 * 16);
    // The arrow head at the arc's open end, pointing along the turn.
    const QPointF tip(box.center().x() + box.width() / 2 * 0.5,
                      box.center().y() - box.height() / 2 * 0.866);
    QPainterPath head;
    head.moveTo(tip + QPointF(size * 0.16, -size * 0.10));
    head.lineTo(tip + QPointF(size * 0.02, size * 0.10));
    head.lineTo(tip + QPointF(-size * 0.14, -size * 0.14));
    head.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(head);
    return pixmap;
}

QPixmap warning(int size, qreal ratio) {
    QPixmap pixmap = canvas(size, ratio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    triangle.moveTo(size * 0.5, size * 0.08);
    triangle.lineTo(size * 0.96, size * 0.9);
    triangle.lineTo(size * 0.04, size * 0.9);
    triangle.closeSubpath();
    // The outline has the fill's colour; its round joins soften the triangle's corners.
    painter.setPen(QPen(theme::amber, size * 0.06, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(theme::amber);
    painter.drawPath(triangle);
    painter.setPen(QPen(Qt::white, size * 0.1, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(size * 0.5, size * 0.38), QPointF(size * 0.5, size * 0.6));
    // With a round cap, a point becomes a dot as wide as the pen: 1.8 for a size of 18.
    painter.drawPoint(QPointF(size * 0.5, size * 0.76));
    return pixmap;
}

} // namespace icons
} // namespace telvora

/*
 * Supplies the look of the program in two forms, a palette and a style sheet, and the small
 * helpers that tie widgets to it. The style sheet selects labels and buttons by the dynamic
 * properties that setTextRole() and setButtonVariant() write, so the strings on both sides have to
 * match. Separately, tabularFont() finds a font whose digits are equally wide, measuring
 * candidates with hasTabularDigits().
 */
#include "ui/theme.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>

namespace telvora::theme {

// Active and inactive windows get the same colours, so nothing changes its look when the window
// loses the focus. Disabled is set apart below.
QPalette palette() {
    QPalette p;
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, background);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, surface);
        p.setColor(group, QPalette::AlternateBase, background);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::PlaceholderText, mutedText);
        p.setColor(group, QPalette::Button, surface);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::Highlight, accent);
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::Link, accentDeep);
        p.setColor(group, QPalette::ToolTipBase, text);
        p.setColor(group, QPalette::ToolTipText, Qt::white);
        p.setColor(group, QPalette::Light, surface);
        p.setColor(group, QPalette::Midlight, outline);
        p.setColor(group, QPalette::Mid, QColor(0xCB, 0xD5, 0xE1));
        p.setColor(group, QPalette::Dark, mutedText);
        p.setColor(group, QPalette::Shadow, QColor(0x94, 0xA3, 0xB8));
    }
    // Only these six roles are set for disabled widgets; the others keep what a
    // default-constructed palette holds.
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x94, 0xA3, 0xB8));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x94, 0xA3, 0xB8));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x94, 0xA3, 0xB8));
    p.setColor(QPalette::Disabled, QPalette::Window, background);
    p.setColor(QPalette::Disabled, QPalette::Base, background);
    p.setColor(QPalette::Disabled, QPalette::Button, background);
    return p;
}

// Many of the colours repeat constants from the header as literals, so a change of such a constant
// has to be made here too. Besides properties, some rules depend on object names, such as
// telvoraPrintApp, homeColumn and noticePanel; renaming one of those widgets silently drops its
// rule.
QString styleSheet() {
    // Border and padding are balanced so that a control keeps its size when it gets the focus. An
    // outlined button has 1 + 7 pixels above its text and, focused, 2 + 6; a combo box goes from 1
    // + 6 to 2 + 5. Changing one number of a pair makes the control jump.
    return QStringLiteral(R"(
QWidget#telvoraPrintApp { background: #F8FAFC; }
QScrollArea, QScrollArea > QWidget > QWidget#homeColumn { background: transparent; border: none; }
QLabel { color: #0F172A; }
QLabel[textRole="heading"] { font-size: 20px; font-weight: 700; }
QLabel[textRole="title"] { font-size: 15px; font-weight: 700; }
QLabel[textRole="muted"] { color: #64748B; }
QLabel[textRole="small"] { color: #64748B; font-size: 11px; }
QLabel[textRole="error"] { color: #EF4444; }
QLabel[textRole="notice"] { color: #B45309; font-weight: 700; }
QFrame#noticePanel { background: #FFFBEB; border: 1px solid #F59E0B; border-left: 4px solid #F59E0B;
    border-radius: 8px; }
QFrame[card="true"] { background: #FFFFFF; border: 1px solid #E2E8F0; border-radius: 12px; }
QPushButton { min-height: 22px; padding: 6px 16px; border-radius: 8px; font-weight: 600;
    border: 2px solid transparent; }
QPushButton[variant="filled"] { background: #0369A1; color: #FFFFFF; }
QPushButton[variant="filled"]:hover { background: #075985; }
QPushButton[variant="filled"]:pressed { background: #0C4A6E; }
QPushButton[variant="filled"]:focus { border-color: #7DD3FC; }
QPushButton[variant="outlined"] { background: #FFFFFF; color: #0369A1; border: 1px solid #0EA5E9;
    padding: 7px 17px; }
QPushButton[variant="outlined"]:hover { background: #F0F9FF; }
QPushButton[variant="outlined"]:focus { border: 2px solid #0369A1; padding: 6px 16px; }
QPushButton[variant="text"] { background: transparent; color: #0369A1; padding: 6px 10px; }
QPushButton[variant="text"]:hover { background: #F0F9FF; }
QPushButton[variant="text"]:focus { border-color: #0EA5E9; }
QToolButton { border: 2px solid transparent; border-radius: 8px; padding: 4px; background: transparent; }
QToolButton:hover { background: #F0F9FF; }
QToolButton:focus { border-color: #0EA5E9; }
QComboBox { background: #FFFFFF; border: 1px solid #CBD5E1; border-radius: 8px; padding: 6px 10px;
    min-height: 22px; color: #0F172A; }
QComboBox:focus { border: 2px solid #0EA5E9; padding: 5px 9px; }
QComboBox::drop-down { border: none; width: 24px; }
QComboBox QAbstractItemView { background: #FFFFFF; border: 1px solid #CBD5E1; selection-background-color: #E0F2FE;
    selection-color: #0F172A; outline: none; padding: 4px; }
QCheckBox { spacing: 10px; color: #0F172A; }
QCheckBox::indicator { width: 16px; height: 16px; }
QToolTip { background: #0F172A; color: #FFFFFF; border: none; padding: 4px 8px; }
)");
}

// The property is read when the label is styled, so a role given to a label already on screen
// shows only after it is styled again. A role without a rule leaves the plain label style.
void setTextRole(QLabel* label, const char* role) {
    label->setProperty("textRole", role);
}

void setButtonVariant(QPushButton* button, const char* variant) {
    button->setProperty("variant", variant);
    button->setCursor(Qt::PointingHandCursor);
}

// Measures each digit against the zero and stops at the first that differs. The comparison is
// fuzzy because the advances are floating-point numbers.
bool hasTabularDigits(const QFont& font) {
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (!qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char(digit)), zero))
            return false;
    }
    return true;
}

// Tries the base font itself, then the listed families in order, and last the system's fixed-width
// font.
QFont tabularFont(const QFont& base) {
    if (hasTabularDigits(base))
        return base;
    // Most interface faces set digits in equal widths already; take the first one at hand.
    for (const char* family :
         {"Segoe UI", "DejaVu Sans", "Noto Sans", "Liberation Sans", "Arial"}) {
        // Starting from a copy keeps the base font's size, weight and slant and changes only the
        // family.
        QFont candidate = base;
        candidate.setFamilies({QString::fromLatin1(family)});
        // Qt silently substitutes another font for a family that is not installed. QFontInfo tells
        // which one is really used, so a substitute is passed over here instead of being measured
        // under the wrong name.
        if (QFontInfo(candidate).family().compare(QLatin1String(family), Qt::CaseInsensitive) ==
                0 &&
            hasTabularDigits(candidate))
            return candidate;
    }
    // This fallback is returned without the digit test, and the base font's weight and slant are
    // not carried over to it.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSizeF(base.pointSizeF());
    return fixed;
}

} // namespace telvora::theme

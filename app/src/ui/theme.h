#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace telvora::theme {

// The light theme, built from the accent colour. Filled buttons and links use a deeper tone of
// it so that their text stays readable.
inline const QColor accent{0x0E, 0xA5, 0xE9};
inline const QColor accentDeep{0x03, 0x69, 0xA1};
inline const QColor background{0xF8, 0xFA, 0xFC};
inline const QColor surface{0xFF, 0xFF, 0xFF};
inline const QColor outline{0xE2, 0xE8, 0xF0};
inline const QColor text{0x0F, 0x17, 0x2A};
inline const QColor mutedText{0x64, 0x74, 0x8B};
inline const QColor error{0xEF, 0x44, 0x44};
inline const QColor amber{0xF5, 0x9E, 0x0B};
inline const QColor amberText{0xB4, 0x53, 0x09};
inline const QColor success{0x16, 0xA3, 0x4A};

QPalette palette();
QString styleSheet();

// Marks a label for one of the theme's text styles: "heading", "title", "muted", "small",
// "error", "notice".
void setTextRole(QLabel* label, const char* role);
// Marks a button as "filled", "outlined" or "text".
void setButtonVariant(QPushButton* button, const char* variant);

// A font like `base` whose ten digits all have the same advance, so columns of times line up.
QFont tabularFont(const QFont& base);
bool hasTabularDigits(const QFont& font);

} // namespace telvora::theme

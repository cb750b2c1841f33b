#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QPixmap>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <vector>

class QBoxLayout;
class QLabel;
class QVBoxLayout;

namespace telvora {

// A spinning arc in the accent colour; it turns only while it is on screen.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(int diameter, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {diameter_, diameter_}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int diameter_;
    int angle_ = 0;
    QTimer timer_;
};

// An on/off switch: a rounded track with a sliding knob; Space toggles it.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {44, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A white rounded card with a title and a column for its content.
class Card : public QFrame {
    Q_OBJECT
public:
    Card(const QString& objectName, const QString& title, QWidget* parent = nullptr);
    QVBoxLayout* content() const { return content_; }

private:
    QVBoxLayout* content_;
};

// The history: one row per line, its time stamp in a column of its own so that a long line
// wraps under its text, not under the time. Digits are set in equal widths.
class HistoryList : public QWidget {
    Q_OBJECT
public:
    explicit HistoryList(QWidget* parent = nullptr);
    // Each line is a time stamp, two spaces and the text.
    void setLines(const QStringList& lines);

private:
    struct Row {
        QWidget* row;
        QLabel* time;
        QLabel* text;
    };
    QVBoxLayout* layout_;
    std::vector<Row> rows_;
    QStringList lines_;
};

// A column of one-line texts that keeps its labels and changes only what differs.
class LineList : public QWidget {
    Q_OBJECT
public:
    explicit LineList(const QString& lineObjectName, QWidget* parent = nullptr);
    void setLines(const QStringList& lines);

private:
    QVBoxLayout* layout_;
    std::vector<QLabel*> labels_;
    QString lineObjectName_;
};

// Buttons side by side, stacked instead when the row is too narrow for them.
class WrappingButtonRow : public QWidget {
    Q_OBJECT
public:
    explicit WrappingButtonRow(QWidget* parent = nullptr);
    void addButton(QAbstractButton* button);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool _fitsSideBySide(int width) const;
    QBoxLayout* layout_;
    std::vector<QAbstractButton*> buttons_;
};

// A wrapping label that shows its text as plain text, never as markup, in one of the theme's text
// roles (none for body text).
QLabel* plainLabel(const QString& objectName, const QString& text, const char* role,
                   QWidget* parent);
// Sets a label's text only when it differs, so that an unchanged label is not laid out again. A
// long run without spaces (a sender's number, an e-mail, a path) may wrap anywhere, so it never
// widens the window past its controls.
void setLabelText(QLabel* label, const QString& text);
// The text with a break opportunity (a zero-width space) in every run without spaces that is too
// long to stand on one line of a narrow window.
QString wrappableText(const QString& text);
// A tool tip that shows the text as it is: the tool tip draws anything that looks like markup as
// markup, so the text goes in as an escaped paragraph.
QString plainToolTip(const QString& text);

namespace icons {
QPixmap checkCircle(int size, qreal ratio);
QPixmap refresh(int size, qreal ratio, const QColor& color);
QPixmap warning(int size, qreal ratio);
} // namespace icons

} // namespace telvora

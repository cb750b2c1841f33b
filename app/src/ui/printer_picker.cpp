/*
 * Fills a combo box from a list of printers and reports the entry the user picks. setPrinters
 * keeps printers_ and the entries in step, index for index, so _picked can turn an index back into
 * a printer. A pick also sets giveUpFocus_, and _checkFocus, run from a queued timer and at focus
 * changes of the application, then drops the keyboard focus once the box has it.
 */
#include "ui/printer_picker.h"

#include "ui/widgets.h"

#include <QApplication>
#include <QSignalBlocker>
#include <QStylePainter>
#include <QTimer>

namespace telvora {

PrinterPicker::PrinterPicker(std::function<void(PrinterInfo)> onPick, QWidget* parent)
    : QComboBox(parent), onPick_(std::move(onPick)) {
    setObjectName(QStringLiteral("printerPicker"));
    setAccessibleName(QStringLiteral("Printer"));
    setFocusPolicy(Qt::StrongFocus);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Only the user's own choice counts; rebuilding the entries picks nothing.
    connect(this, qOverload<int>(&QComboBox::activated), this, &PrinterPicker::_picked);
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this] { _checkFocus(); });
}

PrinterPicker::~PrinterPicker() {
    // Destroying a focused widget changes the application's focus, and the base class does that
    // after this class's members are gone; the handler must not run then.
    disconnect(focusWatch_);
}

QString PrinterPicker::entryText(const PrinterInfo& printer) {
    QString text = QString::fromStdString(printer.name);
    if (printer.isDefault)
        text += QStringLiteral(" (default)");
    return text;
}

QString PrinterPicker::hint(const std::vector<PrinterInfo>& printers,
                            const std::optional<std::string>& printerName) {
    // A saved name wins over an empty list: "Office" reads "Office (not found)" even with no
    // printers at all.
    if (printerName)
        return QString::fromStdString(*printerName) + QStringLiteral(" (not found)");
    return printers.empty() ? QStringLiteral("No printers found")
                            : QStringLiteral("Choose a printer");
}

void PrinterPicker::setPrinters(const std::vector<PrinterInfo>& printers,
                                const std::optional<std::string>& printerId,
                                const std::optional<std::string>& printerName) {
    const QSignalBlocker quiet(this);
    if (printers != printers_) {
        printers_ = printers;
        QStringList entries;
        for (const PrinterInfo& printer : printers_)
            entries << entryText(printer);
        clear();
        addItems(entries);
    }
    int selected = -1;
    if (printerId) {
        for (std::size_t i = 0; i < printers_.size(); ++i) {
            if (printers_[i].id == *printerId) {
                selected = static_cast<int>(i);
                break;
            }
        }
    }
    const QString placeholder = hint(printers_, printerName);
    if (placeholderText() != placeholder)
        setPlaceholderText(placeholder);
    // Filling an emptied combo box can select the first entry by itself, so the index is compared
    // after the refill; -1 means no selection and brings up the hint.
    if (currentIndex() != selected)
        setCurrentIndex(selected);
    setAccessibleDescription(selected < 0 ? placeholder : QString());
    // The whole name, for when the field is too narrow for it.
    setToolTip(plainToolTip(selected < 0 ? placeholder : itemText(selected)));
}

void PrinterPicker::showPopup() {
    // With nothing to choose from the list stays shut and the hint says why.
    if (printers_.empty())
        return;
    QComboBox::showPopup();
}

void PrinterPicker::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    if (currentIndex() < 0) {
        option.currentText = placeholderText();
        option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
    }
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // The room for the text depends on the style, so it is asked for before the name is shortened
    // to fit.
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    option.currentText =
        fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width());
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void PrinterPicker::_picked(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= printers_.size())
        return;
    giveUpFocus_ = true;
    onPick_(printers_[static_cast<std::size_t>(index)]);
    // The list may still be closing at this point, so the check waits for the event loop; if the
    // focus comes back later still, focusChanged catches it.
    QTimer::singleShot(0, this, [this] { _checkFocus(); });
}

void PrinterPicker::_checkFocus() {
    if (giveUpFocus_ && hasFocus()) {
        // Cleared first, because clearFocus sets off focusChanged and with it this method again.
        giveUpFocus_ = false;
        clearFocus();
    }
}

} // namespace telvora

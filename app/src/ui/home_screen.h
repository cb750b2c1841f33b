#pragma once

#include "app_controller.h"

#include <QScrollArea>

#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace telvora {

class Card;
class HistoryList;
class LineList;
class PrinterPicker;
class ToggleSwitch;

// The signed-in screen: a scrolling column with the heading and the Account, Printer, Status and
// Recent cards. A rebuild changes only what differs, so focus, an open list and the scroll
// position stay where they are.
class HomeScreen : public QScrollArea {
    Q_OBJECT
public:
    explicit HomeScreen(AppController& controller, QWidget* parent = nullptr);

    void rebuild();
    QWidget* primaryControl() const;

private:
    void _placeCards(const std::vector<Card*>& order);
    Card* _buildAccount();
    Card* _buildPrinter();
    Card* _buildStatus();
    Card* _buildRecent();

    AppController& controller_;
    QVBoxLayout* cards_;
    std::vector<Card*> order_;

    Card* account_;
    QPushButton* signOut_;

    Card* printer_;
    QLabel* printerHint_;
    PrinterPicker* picker_;
    QToolButton* refresh_;
    QWidget* startAtLogin_;
    QCheckBox* startAtLoginBox_;
    ToggleSwitch* stamp_;

    Card* status_;
    QLabel* statusText_;
    QPushButton* pause_;
    QLabel* signedInAs_;
    LineList* numbers_;
    QLabel* noNumber_;
    QLabel* lastError_;
    QLabel* localCause_;
    QLabel* lastChecked_;

    Card* recent_;
    HistoryList* history_;
    QLabel* nothingPrinted_;
};

} // namespace telvora

/*
 * Builds the signed-in screen once and afterwards only brings it up to date. The constructor makes
 * the column and four cards, then calls rebuild, which copies the controller's state into the
 * existing widgets; HomePage calls it again when the controller changes and this view is due. User
 * actions go the other way: a click or a pick spawns a controller task, and apart from a control
 * that changes under the user's hand, the widgets wait for the next rebuild to show the outcome.
 * The card order, kept in order_, also decides the tab order and the main control.
 */
#include "ui/home_screen.h"

#include "printing/stamp_text.h"
#include "ui/event_text.h"
#include "ui/printer_picker.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

namespace telvora {

namespace {

// A setting with its title and a small grey line under it; a click on the texts works the
// control, as a click on a checkbox's own text does.
class SettingTexts : public QWidget {
public:
    // The object names of the two labels are built from `name`: "startAtLogin" gives
    // "startAtLoginTitle" and "startAtLoginSubtitle". The control stays where the caller puts it
    // and is only pointed to, so it has to live as long as these texts.
    SettingTexts(const QString& name, const QString& title, const QString& subtitle,
                 QAbstractButton* control, QWidget* parent)
        : QWidget(parent), control_(control) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        auto* t = plainLabel(name + QStringLiteral("Title"), title, nullptr, this);
        auto* s = plainLabel(name + QStringLiteral("Subtitle"), subtitle, "small", this);
        column->addWidget(t);
        column->addWidget(s);
        control->setAccessibleName(title);
        control->setAccessibleDescription(subtitle);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // A press that is dragged off the texts before the release does nothing. click() toggles
        // the control and emits its clicked signal, so the handler runs just as for a click on the
        // control itself.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            control_->click();
    }

private:
    QAbstractButton* control_;
};

} // namespace

HomeScreen::HomeScreen(AppController& controller, QWidget* parent)
    : QScrollArea(parent), controller_(controller) {
    setObjectName(QStringLiteral("homeScreen"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes straight to the controls; the wheel and the scroll bar scroll the column.
    setFocusPolicy(Qt::NoFocus);

    // Made without a parent, since setWidget below hands it to the scroll area. The cards too
    // start without one and get the column as theirs when _placeCards adds them to its layout.
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("homeColumn"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);

    auto* heading = plainLabel(QStringLiteral("homeHeading"), QStringLiteral("Telvora Connect"),
                               "heading", column);
    auto* tagline =
        plainLabel(QStringLiteral("homeTagline"),
                   QStringLiteral("Prints each fax you receive, once, to the printer you "
                                  "choose."),
                   "muted", column);
    layout->addWidget(heading);
    layout->addWidget(tagline);
    layout->addSpacing(2);

    cards_ = new QVBoxLayout;
    cards_->setSpacing(14);
    layout->addLayout(cards_);
    layout->addStretch(1);
    setWidget(column);

    account_ = _buildAccount();
    printer_ = _buildPrinter();
    status_ = _buildStatus();
    recent_ = _buildRecent();
    // Needs all four cards: this first call puts them into the column, fills them and sets order_.
    rebuild();
}

Card* HomeScreen::_buildAccount() {
    auto* card = new Card(QStringLiteral("accountCard"), QStringLiteral("Account"));
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* check = new QLabel(card);
    check->setObjectName(QStringLiteral("signedInIcon"));
    check->setPixmap(icons::checkCircle(18, devicePixelRatioF()));
    auto* text =
        plainLabel(QStringLiteral("signedInLabel"), QStringLiteral("Signed in"), nullptr, card);
    text->setWordWrap(false);
    signOut_ = new QPushButton(QStringLiteral("Sign out"), card);
    signOut_->setObjectName(QStringLiteral("signOutButton"));
    signOut_->setAccessibleName(QStringLiteral("Sign out"));
    theme::setButtonVariant(signOut_, "text");
    row->addWidget(check);
    row->addWidget(text);
    row->addStretch(1);
    row->addWidget(signOut_);
    card->content()->addLayout(row);
    connect(signOut_, &QPushButton::clicked, this,
            [this] { controller_.spawn(controller_.signOut()); });
    return card;
}

Card* HomeScreen::_buildPrinter() {
    auto* card = new Card(QStringLiteral("printerCard"), QStringLiteral("Printer"));
    printerHint_ =
        plainLabel(QStringLiteral("choosePrinterHint"),
                   QStringLiteral("Choose the printer your faxes should print on."), "muted", card);
    card->content()->addWidget(printerHint_);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    // The pick is only passed on. The selection follows settings().printerId at the next rebuild,
    // so a choice that the settings do not hold is put back.
    picker_ = new PrinterPicker(
        [this](PrinterInfo printer) { controller_.spawn(controller_.choosePrinter(printer)); },
        card);
    refresh_ = new QToolButton(card);
    refresh_->setObjectName(QStringLiteral("refreshPrintersButton"));
    refresh_->setToolTip(QStringLiteral("Refresh printers"));
    refresh_->setAccessibleName(QStringLiteral("Refresh printers"));
    refresh_->setIcon(QIcon(icons::refresh(20, devicePixelRatioF(), theme::accentDeep)));
    refresh_->setIconSize(QSize(20, 20));
    refresh_->setFocusPolicy(Qt::StrongFocus);
    refresh_->setCursor(Qt::PointingHandCursor);
    row->addWidget(picker_, 1);
    row->addWidget(refresh_);
    card->content()->addLayout(row);
    connect(refresh_, &QToolButton::clicked, this,
            [this] { controller_.spawn(controller_.refreshPrinters()); });

    // Start at login: the box before its texts.
    startAtLogin_ = new QWidget(card);
    startAtLogin_->setObjectName(QStringLiteral("startAtLogin"));
    auto* loginRow = new QHBoxLayout(startAtLogin_);
    loginRow->setContentsMargins(0, 6, 0, 0);
    loginRow->setSpacing(10);
    startAtLoginBox_ = new QCheckBox(startAtLogin_);
    startAtLoginBox_->setObjectName(QStringLiteral("startAtLoginCheckBox"));
    auto* loginTexts =
        new SettingTexts(QStringLiteral("startAtLogin"), QStringLiteral("Start at login"),
                         QStringLiteral("Faxes print only while Telvora Connect is running."),
                         startAtLoginBox_, startAtLogin_);
    loginRow->addWidget(startAtLoginBox_, 0, Qt::AlignTop);
    loginRow->addWidget(loginTexts, 1);
    card->content()->addWidget(startAtLogin_);
    // clicked, unlike toggled, stays silent when rebuild calls setChecked, so bringing the box up
    // to date does not write the setting again.
    connect(startAtLoginBox_, &QCheckBox::clicked, this,
            [this](bool ticked) { controller_.spawn(controller_.setStartAtLogin(ticked)); });

    // The stamp: texts first, the switch at the end of the row.
    auto* stampRow = new QWidget(card);
    stampRow->setObjectName(QStringLiteral("stampPages"));
    auto* stampLayout = new QHBoxLayout(stampRow);
    stampLayout->setContentsMargins(0, 6, 0, 0);
    stampLayout->setSpacing(10);
    stamp_ = new ToggleSwitch(stampRow);
    stamp_->setObjectName(QStringLiteral("stampSwitch"));
    auto* stampTexts = new SettingTexts(
        QStringLiteral("stampPages"), QStringLiteral("Stamp sender and time on printed pages"),
        QStringLiteral("A small footer: From number, time received, page N of M."), stamp_,
        stampRow);
    stampLayout->addWidget(stampTexts, 1);
    stampLayout->addWidget(stamp_, 0, Qt::AlignVCenter);
    card->content()->addWidget(stampRow);
    connect(stamp_, &ToggleSwitch::clicked, this,
            [this](bool on) { controller_.spawn(controller_.setStampPages(on)); });
    return card;
}

Card* HomeScreen::_buildStatus() {
    auto* card = new Card(QStringLiteral("statusCard"), QStringLiteral("Status"));
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    statusText_ = plainLabel(QStringLiteral("statusText"), QString(), nullptr, card);
    pause_ = new QPushButton(card);
    pause_->setObjectName(QStringLiteral("pauseButton"));
    theme::setButtonVariant(pause_, "outlined");
    row->addWidget(statusText_, 1);
    row->addWidget(pause_, 0, Qt::AlignVCenter);
    card->content()->addLayout(row);
    // The setting is read at the moment of the click, so one handler serves both Pause and Resume:
    // with `paused` true it asks for false, and the other way round.
    connect(pause_, &QPushButton::clicked, this,
            [this] { controller_.spawn(controller_.setPaused(!controller_.settings().paused)); });

    signedInAs_ = plainLabel(QStringLiteral("signedInAsLabel"), QString(), nullptr, card);
    numbers_ = new LineList(QStringLiteral("receivingNumberLine"), card);
    numbers_->setObjectName(QStringLiteral("receivingNumbers"));
    noNumber_ = plainLabel(QStringLiteral("noNumberLabel"),
                           QStringLiteral("No fax number on this account"), "muted", card);
    lastError_ = plainLabel(QStringLiteral("lastErrorLabel"), QString(), "error", card);
    localCause_ = plainLabel(QStringLiteral("localCauseLabel"), QString(), "small", card);
    lastChecked_ = plainLabel(QStringLiteral("lastCheckedLabel"), QString(), "small", card);
    // This is the order from top to bottom. rebuild hides the lines that have nothing to say.
    for (QWidget* w : std::initializer_list<QWidget*>{signedInAs_, numbers_, noNumber_, lastError_,
                                                      localCause_, lastChecked_})
        card->content()->addWidget(w);
    return card;
}

Card* HomeScreen::_buildRecent() {
    auto* card = new Card(QStringLiteral("recentCard"), QStringLiteral("Recent"));
    history_ = new HistoryList(card);
    history_->setObjectName(QStringLiteral("recentLines"));
    nothingPrinted_ = plainLabel(QStringLiteral("nothingPrintedLabel"),
                                 QStringLiteral("Nothing printed yet."), "muted", card);
    // The list and the line for an empty history share the card; rebuild shows exactly one of
    // them.
    card->content()->addWidget(history_);
    card->content()->addWidget(nothingPrinted_);
    return card;
}

void HomeScreen::rebuild() {
    const AppSettings& settings = controller_.settings();
    // A saved printer counts as chosen even when it is missing from the current list. Until there
    // is one, the printer card leads and its hint shows.
    const bool chosen = settings.printerId.has_value();
    _placeCards(chosen ? std::vector<Card*>{account_, printer_, status_, recent_}
                       : std::vector<Card*>{printer_, account_, status_, recent_});

    // Printer card.
    printerHint_->setVisible(!chosen);
    picker_->setPrinters(controller_.printers(), settings.printerId, settings.printerName);
    const LoginItemStatus login = controller_.loginItemStatus();
    startAtLogin_->setVisible(login != LoginItemStatus::unsupported);
    // A click has already flipped the box, so it is compared with the real status: if the login
    // item did not become enabled, the tick goes away again. Any status but enabled leaves the box
    // empty.
    if (startAtLoginBox_->isChecked() != (login == LoginItemStatus::enabled))
        startAtLoginBox_->setChecked(login == LoginItemStatus::enabled);
    if (stamp_->isChecked() != settings.stampPages)
        stamp_->setChecked(settings.stampPages);

    // Status card.
    setLabelText(statusText_, QString::fromStdString(controller_.status()));
    // The button is offered only with both a signed-in user and a chosen printer; its text is kept
    // current even while it is hidden.
    const bool canPause = controller_.signedIn() && chosen;
    const QString pauseText = settings.paused ? QStringLiteral("Resume") : QStringLiteral("Pause");
    if (pause_->text() != pauseText) {
        pause_->setText(pauseText);
        pause_->setAccessibleName(settings.paused ? QStringLiteral("Resume printing")
                                                  : QStringLiteral("Pause printing"));
    }
    const auto account = controller_.accountLabel();
    const bool showAccount = controller_.signedIn() && account.has_value();
    setLabelText(signedInAs_,
                 showAccount ? QStringLiteral("Signed in as ") + QString::fromStdString(*account)
                             : QString());
    QStringList numberLines;
    // Three cases: before the numbers are loaded, neither a number nor the "No fax number" line
    // shows; loaded but empty shows only that line; loaded with two numbers gives two "Receiving
    // on" lines. A number that formatFaxNumber returns nothing for is shown as it came.
    if (controller_.numbersLoaded()) {
        for (const std::string& number : controller_.receivingNumbers()) {
            const auto formatted = formatFaxNumber(number);
            numberLines << QStringLiteral("Receiving on ") +
                               QString::fromStdString(formatted.value_or(number));
        }
    }
    numbers_->setLines(numberLines);
    const auto& error = controller_.lastError();
    // An absent error clears the text here and hides the label at the end, so no old message is
    // left behind; the cause and the last check work alike.
    setLabelText(lastError_, error ? QString::fromStdString(*error) : QString());
    const auto& cause = controller_.localCause();
    setLabelText(localCause_, cause ? QString::fromStdString(*cause) : QString());
    const auto& checked = controller_.lastCheckedAt();
    setLabelText(lastChecked_, checked ? QStringLiteral("Last checked ") +
                                             QString::fromStdString(clockTime(*checked))
                                       : QString());

    // Recent card.
    QStringList lines;
    for (const PrintEvent& event : controller_.events())
        lines << QString::fromStdString(describeEvent(event));
    history_->setLines(lines);

    // Visibility last, so a control that disappears under the focus hands it on in order.
    pause_->setVisible(canPause);
    signedInAs_->setVisible(showAccount);
    numbers_->setVisible(!numberLines.isEmpty());
    noNumber_->setVisible(controller_.numbersLoaded() && controller_.receivingNumbers().empty());
    lastError_->setVisible(error.has_value());
    localCause_->setVisible(cause.has_value());
    lastChecked_->setVisible(checked.has_value());
    history_->setVisible(!lines.isEmpty());
    nothingPrinted_->setVisible(lines.isEmpty());
}

// Puts the cards into the layout in the given order and redoes the tab order to match. The same
// order again changes nothing, which leaves the layout alone on an ordinary rebuild. In the
// constructor's call order_ is still empty, so nothing is removed and every card is added.
void HomeScreen::_placeCards(const std::vector<Card*>& order) {
    if (order == order_)
        return;
    // removeWidget takes a card out of the layout only; the card itself lives on with its state
    // and is added again below.
    for (Card* card : order_)
        cards_->removeWidget(card);
    for (Card* card : order)
        cards_->addWidget(card);
    order_ = order;
    // The keyboard goes through the cards in the order they are shown.
    std::vector<QWidget*> chain;
    for (Card* card : order_) {
        if (card == account_)
            chain.insert(chain.end(), {signOut_});
        else if (card == printer_)
            chain.insert(chain.end(), {picker_, refresh_, startAtLoginBox_, stamp_});
        else if (card == status_)
            chain.insert(chain.end(), {pause_});
    }
    // Links neighbours in pairs. Without a chosen printer the chain is picker, refresh, login box,
    // stamp, sign out, pause: six controls, five calls. The recent card adds none. Qt links only
    // widgets of the same window, so this must come after the cards were added above.
    for (std::size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

QWidget* HomeScreen::primaryControl() const {
    // The printer card is in front only while no printer is chosen, so the focus then starts at
    // the picker, and otherwise at Sign out. order_ must not be empty, which the constructor's
    // rebuild sees to.
    return order_.front() == printer_ ? static_cast<QWidget*>(picker_) : signOut_;
}

} // namespace telvora

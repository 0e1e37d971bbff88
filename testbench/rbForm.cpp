#include "testbench/rbForm.h"

#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>

#include "platform/ErrorBox.h"
#include "platform/MessagePump.h"
#include "testbench/SpinEdit.h"
#include "testbench/TestState.h"

namespace testbench {

TrbForm* rbForm = nullptr;

namespace {

// Every line of the log is 13 pixels high, whatever the font.
class TFixedHeightDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
        return {QStyledItemDelegate::sizeHint(Option, Index).width(), 13};
    }
};

// Return (or Enter) on a focused button clicks it, as Space does. A button
// that is no default button does not take Return by itself.
class TReturnClicks : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() != QEvent::KeyPress) return false;
        const auto* Key = static_cast<QKeyEvent*>(Event);
        if ((Key->key() != Qt::Key_Return && Key->key() != Qt::Key_Enter) || Key->modifiers() & ~Qt::KeypadModifier)
            return false;
        if (!Key->isAutoRepeat()) static_cast<QPushButton*>(Watched)->click();
        return true;
    }
};

QLabel* MakeLabel(const char* Caption, int Left, int Top, QWidget* Parent) {
    auto* L = new QLabel(QString::fromLatin1(Caption), Parent);
    L->setTextFormat(Qt::PlainText);
    L->setGeometry(Left, Top, L->sizeHint().width(), 13);  // sized to its caption
    return L;
}

}  // namespace

TrbForm::TrbForm(QWidget* Parent)
    // A dialog's frame: title, system menu and close box, no minimise or
    // maximise box (the window type and the Motif hints say so too).
    : QWidget(Parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      FHandle(std::make_shared<platform::TMessageQueue>()),
      FPump(nullptr),
      FController(*this, FHandle) {
    setWindowTitle(QStringLiteral("Ring Buffer Queue Test"));
    setWindowIcon(QIcon(QStringLiteral(":/MAINICON")));
    setFixedSize(ClientWidth, ClientHeight);

    QFont Font(QStringLiteral("Tahoma"));
    Font.setStyleHint(QFont::SansSerif);  // the closest sans font where Tahoma is missing
    Font.setPixelSize(11);
    setFont(Font);

    QPalette Face = palette();
    Face.setColor(QPalette::Window, Face.color(QPalette::Button));
    setPalette(Face);
    setAutoFillBackground(true);

    // Created in declared order; the focus chain follows creation order,
    // which gives the tab order set again below.
    btnStartTest = new QPushButton(QStringLiteral("Start Test"), this);
    btnStartTest->setGeometry(8, 8, 89, 25);
    btnStartTest->setAutoDefault(false);

    seWritersCount = new TSpinEdit(1, 128, 4, this);
    seWritersCount->setGeometry(8, 56, 89, 22);

    LabelWriters = MakeLabel("Readers", 8, 85, this);

    ListLog = new QListWidget(this);
    ListLog->setGeometry(112, 8, 505, 348);  // past the right and bottom edges, as laid out
    ListLog->setSelectionMode(QAbstractItemView::SingleSelection);
    ListLog->setSortingEnabled(false);
    ListLog->setUniformItemSizes(true);
    ListLog->setItemDelegate(new TFixedHeightDelegate(ListLog));
    // A line too long for the list is cut at its edge, not shortened with "...".
    ListLog->setTextElideMode(Qt::ElideNone);
    ListLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    seLinksPerWriter = new TSpinEdit(1, 100000000, 1000000, this);
    seLinksPerWriter->setGeometry(8, 199, 89, 22);

    Label1 = MakeLabel("Links per writer", 8, 180, this);

    seRingBufferLength = new TSpinEdit(1, 100000000, 1000, this);
    seRingBufferLength->setGeometry(8, 152, 89, 22);

    Labelrbl = MakeLabel("Ring Buffer Length", 8, 132, this);

    seReadersCount = new TSpinEdit(1, 128, 1, this);
    seReadersCount->setGeometry(8, 104, 89, 22);

    Label2 = MakeLabel("Writers", 8, 37, this);

    btnClear = new QPushButton(QStringLiteral("Clear Log"), this);
    btnClear->setGeometry(8, 315, 89, 25);
    btnClear->setAutoDefault(false);
    for (QPushButton* B : {btnStartTest, btnClear}) B->installEventFilter(new TReturnClicks(B));

    setTabOrder(btnStartTest, seWritersCount);
    setTabOrder(seWritersCount, ListLog);
    setTabOrder(ListLog, seLinksPerWriter);
    setTabOrder(seLinksPerWriter, seRingBufferLength);
    setTabOrder(seRingBufferLength, seReadersCount);
    setTabOrder(seReadersCount, btnClear);

    connect(btnStartTest, &QPushButton::clicked, this,
            [this] { platform::CallHandler([this] { btnStartTestClick(); }); });
    connect(btnClear, &QPushButton::clicked, this, [this] { platform::CallHandler([this] { btnClearClick(); }); });

    FPump = new platform::TMessagePump(FHandle, [this](const platform::TMessage& M) { Dispatch(M); }, this);

    CentreFrame();
}

// Centred on the screen when first shown: by the client area's size until the
// frame is known (a window manager adds it once the window is shown), then
// once more by the frame's.
void TrbForm::CentreFrame() {
    const QScreen* Screen = QGuiApplication::primaryScreen();
    if (Screen == nullptr) return;
    QRect Placed(QPoint(0, 0), frameGeometry().size());
    Placed.moveCenter(Screen->geometry().center());
    move(Placed.topLeft());  // moves the frame's top-left corner
}

bool TrbForm::event(QEvent* Event) {
    const bool Handled = QWidget::event(Event);
    if (!FFrameCentred && (Event->type() == QEvent::Show || Event->type() == QEvent::Move) &&
        frameGeometry().size() != size()) {
        FFrameCentred = true;
        CentreFrame();
    }
    return Handled;
}

// A run still going is freed by the controller's destructor, which waits for
// its threads; the program itself never gets here during a run (see
// RunProgram).
TrbForm::~TrbForm() {
    delete FPump;  // closes the handle first: from here on posts are refused
    if (rbForm == this) rbForm = nullptr;
}

void TrbForm::Log(const std::string& S) {
    auto* Line = new QListWidgetItem(QString::fromStdString(S), ListLog);
    ListLog->setCurrentItem(Line);
    ListLog->scrollToItem(Line);
}

void TrbForm::btnClearClick() {
    ListLog->clear();
    TestNumber = 0;
}

void TrbForm::btnStartTestClick() {
    TRunSettings Settings;
    Settings.WritersCount = seWritersCount->Value();
    Settings.ReadersCount = seReadersCount->Value();
    Settings.RingBufferLength = seRingBufferLength->Value();
    Settings.LinksPerWriter = seLinksPerWriter->Value();
    FController.btnStartTestClick(Settings);
}

void TrbForm::EnableStartTest(bool Enabled) { btnStartTest->setEnabled(Enabled); }

void TrbForm::Dispatch(const platform::TMessage& M) { FController.Dispatch(M); }

}  // namespace testbench

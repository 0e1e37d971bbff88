#include "testbench/rbForm.h"

#include <QGuiApplication>
#include <QIcon>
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

QLabel* MakeLabel(const char* Caption, int Left, int Top, QWidget* Parent) {
    auto* L = new QLabel(QString::fromLatin1(Caption), Parent);
    L->setTextFormat(Qt::PlainText);
    L->setGeometry(Left, Top, L->sizeHint().width(), 13);  // sized to its caption
    return L;
}

}  // namespace

TrbForm::TrbForm(QWidget* Parent)
    : QWidget(Parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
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

    // Centred on the screen when first shown.
    if (const QScreen* Screen = QGuiApplication::primaryScreen()) {
        QRect Placed(QPoint(0, 0), size());
        Placed.moveCenter(Screen->geometry().center());
        move(Placed.topLeft());
    }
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

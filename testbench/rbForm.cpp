#include "testbench/rbForm.h"

#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <vector>

#include "platform/ErrorBox.h"
#include "platform/MessagePump.h"
#include "testbench/SpinEdit.h"

namespace testbench {

TrbForm* rbForm = nullptr;

namespace {

// Every line of the log is as high as the form says, whatever the font.
class TFixedHeightDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
        return {QStyledItemDelegate::sizeHint(Option, Index).width(), form::LogLineHeight};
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

QRect Rect(const form::TRect& R) { return {R.Left, R.Top, R.Width, R.Height}; }

}  // namespace

TrbForm::TrbForm(QWidget* Parent)
    // A dialog's frame: title, system menu and close box, no minimise or
    // maximise box (the window type and the Motif hints say so too).
    : QWidget(Parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      FPump(nullptr) {
    setWindowTitle(QString::fromLatin1(form::Title));
    setWindowIcon(QIcon(QStringLiteral(":/MAINICON")));
    setFixedSize(form::ClientWidth, form::ClientHeight);

    QFont Font(QString::fromLatin1(form::FontFamily));
    Font.setStyleHint(QFont::SansSerif);  // the closest sans font where Tahoma is missing
    Font.setPixelSize(form::FontPixelHeight);
    setFont(Font);

    QPalette Face = palette();
    Face.setColor(QPalette::Window, Face.color(QPalette::Button));
    setPalette(Face);
    setAutoFillBackground(true);

    // The controls that take the focus, in the tab order of the description,
    // which is their order of creation; then the settings' labels.
    std::vector<QWidget*> TabOrder;
    size_t Setting = 0;
    for (const form::TControl& C : form::Controls) {
        QWidget* W = nullptr;
        switch (C.Kind) {
            case form::TKind::StartTest:
            case form::TKind::ClearLog: {
                auto* B = new QPushButton(QString::fromLatin1(C.Caption), this);
                B->setAutoDefault(false);
                B->installEventFilter(new TReturnClicks(B));
                (C.Kind == form::TKind::StartTest ? btnStartTest : btnClear) = B;
                W = B;
                break;
            }
            case form::TKind::Log:
                ListLog = new QListWidget(this);
                ListLog->setSelectionMode(QAbstractItemView::SingleSelection);
                ListLog->setSortingEnabled(false);
                ListLog->setUniformItemSizes(true);
                ListLog->setItemDelegate(new TFixedHeightDelegate(ListLog));
                // A line too long for the list is cut at its edge, not shortened with "...".
                ListLog->setTextElideMode(Qt::ElideNone);
                ListLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                W = ListLog;
                break;
            case form::TKind::Setting:
                W = SpinEdits[Setting++] = new TSpinEdit(C.MinValue, C.MaxValue, C.Default(), this);
                break;
        }
        W->setGeometry(Rect(C.Place));
        TabOrder.push_back(W);
    }
    for (size_t I = 0; I < form::SettingCount; ++I) {
        const form::TControl& S = form::Settings[I];
        auto* L = Labels[I] = new QLabel(QString::fromLatin1(S.Caption), this);
        L->setTextFormat(Qt::PlainText);
        L->setGeometry(S.LabelLeft, S.LabelTop, L->sizeHint().width(), form::LabelHeight);  // sized to its caption
    }
    for (size_t I = 1; I < TabOrder.size(); ++I) setTabOrder(TabOrder[I - 1], TabOrder[I]);

    NameSettingControls(*this);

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

void TrbForm::ClearLogList() { ListLog->clear(); }

int32_t TrbForm::SettingValue(size_t Index) const { return SpinEdits[Index]->Value(); }

void TrbForm::EnableStartTest(bool Enabled) { btnStartTest->setEnabled(Enabled); }

void TrbForm::Dispatch(const platform::TMessage& M) { FController.Dispatch(M); }

}  // namespace testbench

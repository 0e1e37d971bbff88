// The test window under the offscreen platform: layout, settings, the spin
// edit's value rules, the log, and errors escaping a handler.
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionSpinBox>
#include <QtTest>
#include <memory>
#include <stdexcept>

#include "platform/ErrorBox.h"
#include "platform/MessagePump.h"
#include "platform/Text.h"
#include "testbench/SpinEdit.h"
#include "testbench/TestState.h"
#include "testbench/TestThreads.h"
#include "testbench/rbForm.h"

using testbench::TrbForm;
using testbench::TSpinEdit;

namespace {

// Finds a control by the name used in the data rows. The table is built afresh on each call
// because its pointers belong to one form, and a new form is made for each test. The comparison is
// case-sensitive, and an unknown name gives nullptr, which the row-driven tests for geometry and
// limits check before use.
QWidget* Control(TrbForm& F, const QString& Name) {
    const std::pair<const char*, QWidget*> All[] = {
        {"btnStartTest", F.btnStartTest},     {"Label2", F.Label2},
        {"seWritersCount", F.seWritersCount}, {"LabelWriters", F.LabelWriters},
        {"seReadersCount", F.seReadersCount}, {"Labelrbl", F.Labelrbl},
        {"seRingBufferLength", F.seRingBufferLength}, {"Label1", F.Label1},
        {"seLinksPerWriter", F.seLinksPerWriter}, {"seBatch", F.seBatch},
        {"LabelBatch", F.LabelBatch},             {"btnClear", F.btnClear},
        {"ListLog", F.ListLog}};
    for (const auto& [N, W] : All)
        if (Name == QLatin1String(N)) return W;
    return nullptr;
}

// The reverse of Control, used to follow the keyboard focus. The ancestor check matters because
// the focus widget may be a child inside a control, such as an edit field within a spin edit; it
// still counts as that control. No focus at all, or a control outside this list such as a label,
// gives "(other)".
QString ControlName(TrbForm& F, QWidget* W) {
    for (const char* N : {"btnStartTest", "seWritersCount", "ListLog", "seLinksPerWriter", "seRingBufferLength",
                          "seReadersCount", "seBatch", "btnClear"}) {
        QWidget* C = Control(F, QLatin1String(N));
        if (C == W || (W != nullptr && C->isAncestorOf(W))) return QLatin1String(N);
    }
    return QStringLiteral("(other)");
}

}  // namespace

// Qt Test runs the private slots by itself: initTestCase once, then init, the test and cleanup for
// each test. A slot whose name ends in _data supplies rows for the slot without that ending, and
// init and cleanup then run around each row, so no row sees a form changed by another.
class WindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TrbForm> Form;

    // Tests that send keys or check the focus call this first, since a widget has the keyboard
    // focus only while its window is active. The wait is needed because activation arrives through
    // the event loop, after activateWindow has returned.
    void ShowActive() {
        Form->show();
        Form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Form.get()));
    }

    // Clicks the small up or down button of a spin edit.
    static void ClickButton(TSpinEdit* S, bool Up) {
        // The style is asked where the button lies, so the click lands correctly whatever the
        // style, font or size, with no fixed pixel positions. initFrom must come first, as it
        // fills in the widget's rectangle from which the style works out the button's place.
        QStyleOptionSpinBox Option;
        Option.initFrom(S);
        Option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
        Option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
        const QRect R = S->style()->subControlRect(QStyle::CC_SpinBox, &Option,
                                                   Up ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown, S);
        QTest::mouseClick(S, Qt::LeftButton, Qt::NoModifier, R.center());
    }

private slots:
    void initTestCase() {
        // The module is started only while SpinTimeout is still 0, so a module that is already set
        // up is left as it is.
        if (ringbuffer::SpinTimeout.load() == 0) ringbuffer::StartupRingBufferModule();
        testbench::Frequency = 1'000'000'000;
    }
    void init() {
        // TestNumber is a global that outlives the form. Without this reset, the "Starting test
        // number: 1" lines and the run count checked below would depend on which tests ran before.
        testbench::TestNumber = 0;
        Form = std::make_unique<TrbForm>();
    }
    // Runs after a failed test too. The error boxes set by the tests capture a local list by
    // reference, so the box must not stay installed for the next test. Resetting Form is harmless
    // when the test has already destroyed it.
    void cleanup() {
        Form.reset();
        platform::SetErrorBox(nullptr);
    }

    void window() {
        QCOMPARE(Form->windowTitle(), QStringLiteral("Ring Buffer Queue Test"));
        // Equal minimum and maximum sizes mean that the window cannot be resized.
        QCOMPARE(Form->minimumSize(), QSize(613, 348));
        QCOMPARE(Form->maximumSize(), QSize(613, 348));
        const Qt::WindowFlags Flags = Form->windowFlags();
        QVERIFY(Flags & Qt::WindowCloseButtonHint);
        QVERIFY(Flags & Qt::WindowSystemMenuHint);
        QVERIFY(!(Flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(Flags & Qt::WindowMaximizeButtonHint));
        QCOMPARE(Form->windowType(), Qt::Dialog);  // the dialog window type for the window manager
        // Long log lines are cut at the list's edge, not shortened with "...".
        QCOMPARE(Form->ListLog->textElideMode(), Qt::ElideNone);
        QCOMPARE(Form->ListLog->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(Form->palette().color(QPalette::Window), Form->palette().color(QPalette::Button));
        // The size is set in pixels, which keeps the text in step with the fixed pixel layout. A
        // font set in points would report -1 here.
        QCOMPARE(Form->font().pixelSize(), 11);
        // QFontInfo tells which font is really used, not which was asked for. Where Tahoma is not
        // installed it would name a substitute, so the check is made only where the family exists.
        if (QFontDatabase::families().contains(QStringLiteral("Tahoma")))
            QCOMPARE(QFontInfo(Form->font()).family(), QStringLiteral("Tahoma"));
        const QIcon Icon = Form->windowIcon();
        QVERIFY(!Icon.isNull());
        QVERIFY(Icon.availableSizes().contains(QSize(32, 32)));
        ShowActive();
        const QRect Screen = Form->screen()->geometry();
        // Centred up to the frame's borders, which are known only once shown.
        const int Borders = Form->frameGeometry().width() - Form->width() + 1;
        QVERIFY2(std::abs(Form->frameGeometry().center().x() - Screen.center().x()) <= Borders &&
                     std::abs(Form->frameGeometry().center().y() - Screen.center().y()) <= Borders,
                 "centred on the screen");
        QVERIFY(Form->btnStartTest->isEnabled());
        QCOMPARE(Form->ListLog->count(), 0);
    }

    // One row per control. Caption is the text of a label or button, and for a spin edit the
    // starting number as it is shown. Changing a default therefore means changing both this table
    // and limits_data.
    void controls_data() {
        QTest::addColumn<QString>("Name");
        QTest::addColumn<QRect>("Geometry");  // width -1: sized to the caption
        QTest::addColumn<QString>("Caption");
        QTest::newRow("btnStartTest") << "btnStartTest" << QRect(8, 8, 89, 25) << "Start Test";
        QTest::newRow("Label2") << "Label2" << QRect(8, 37, -1, 13) << "Writers";
        QTest::newRow("seWritersCount") << "seWritersCount" << QRect(8, 56, 89, 22) << "4";
        QTest::newRow("LabelWriters") << "LabelWriters" << QRect(8, 85, -1, 13) << "Readers";
        QTest::newRow("seReadersCount") << "seReadersCount" << QRect(8, 104, 89, 22) << "1";
        QTest::newRow("Labelrbl") << "Labelrbl" << QRect(8, 132, -1, 13) << "Ring Buffer Length";
        QTest::newRow("seRingBufferLength") << "seRingBufferLength" << QRect(8, 152, 89, 22) << "1000";
        QTest::newRow("Label1") << "Label1" << QRect(8, 180, -1, 13) << "Links per writer";
        QTest::newRow("seLinksPerWriter") << "seLinksPerWriter" << QRect(8, 199, 89, 22) << "1000000";
        QTest::newRow("LabelBatch") << "LabelBatch" << QRect(8, 227, -1, 13) << "Batch";
        QTest::newRow("seBatch") << "seBatch" << QRect(8, 246, 89, 22) << "1";
        QTest::newRow("btnClear") << "btnClear" << QRect(8, 315, 89, 25) << "Clear Log";
        // The list reaches past the window's 613 by 348 pixels: 112 + 505 = 617 and 8 + 348 = 356.
        // Its caption is empty because no branch of the test reads one for a list.
        QTest::newRow("ListLog") << "ListLog" << QRect(112, 8, 505, 348) << "";
    }
    void controls() {
        QFETCH(QString, Name);
        QFETCH(QRect, Geometry);
        QFETCH(QString, Caption);
        QWidget* W = Control(*Form, Name);
        QVERIFY(W != nullptr);
        // Asks whether the control would be visible if the form were, so the form need not be
        // shown for this test.
        QVERIFY(W->isVisibleTo(Form.get()));
        QVERIFY(W->isEnabled());
        QCOMPARE(W->font(), Form->font());
        if (auto* L = qobject_cast<QLabel*>(W)) {
            QCOMPARE(L->text(), Caption);
            // The width of a label depends on the font at hand, so the -1 from the row is replaced
            // by the label's own size hint before the geometry is compared at the end.
            Geometry.setWidth(L->sizeHint().width());
            QCOMPARE(L->focusPolicy(), Qt::NoFocus);
        } else if (auto* B = qobject_cast<QPushButton*>(W)) {
            QCOMPARE(B->text(), Caption);
            // A default button could be clicked by Enter pressed in another control, while Enter
            // in a spin edit is expected to be refused.
            QVERIFY(!B->isDefault() && !B->autoDefault());
        } else if (auto* S = dynamic_cast<TSpinEdit*>(W)) {
            QCOMPARE(S->text(), Caption);  // plain decimal, no grouping
        }
        QCOMPARE(W->geometry(), Geometry);
    }

    // Both ends belong to the range: the spinEdit rows below show a value resting on 128 and on 1.
    // The defaults are read from a form that nothing has touched yet.
    void limits_data() {
        QTest::addColumn<QString>("Name");
        QTest::addColumn<int>("Min");
        QTest::addColumn<int>("Max");
        QTest::addColumn<int>("Default");
        QTest::newRow("writers") << "seWritersCount" << 1 << 128 << 4;
        QTest::newRow("readers") << "seReadersCount" << 1 << 128 << 1;
        QTest::newRow("length") << "seRingBufferLength" << 1 << 100000000 << 1000;
        QTest::newRow("links") << "seLinksPerWriter" << 1 << 100000000 << 1000000;
        QTest::newRow("batch") << "seBatch" << 1 << 1000000 << 1;
    }
    void limits() {
        QFETCH(QString, Name);
        QFETCH(int, Min);
        QFETCH(int, Max);
        QFETCH(int, Default);
        // dynamic_cast works whether or not the class declares Q_OBJECT, which qobject_cast
        // requires. It also gives nullptr if Control found nothing.
        auto* S = dynamic_cast<TSpinEdit*>(Control(*Form, Name));
        QVERIFY(S != nullptr);
        QCOMPARE(S->MinValue(), Min);
        QCOMPARE(S->MaxValue(), Max);
        QCOMPARE(S->Increment(), 1);
        QCOMPARE(S->Value(), Default);
        QVERIFY(!S->isReadOnly());
    }

    // The order does not follow the layout from top to bottom: the list comes third and the
    // readers' setting sixth. Eight presses of Tab give nine names, and the ninth must be the
    // first again, which shows that the chain closes and holds no further stop.
    void tabOrder() {
        ShowActive();
        Form->btnStartTest->setFocus(Qt::TabFocusReason);
        QStringList Seen{ControlName(*Form, QApplication::focusWidget())};
        for (int I = 0; I < 8; ++I) {
            // The focus widget is asked for again on each turn, because the key must go to the
            // control that the previous Tab reached.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            Seen << ControlName(*Form, QApplication::focusWidget());
        }
        QCOMPARE(Seen, QStringList({"btnStartTest", "seWritersCount", "ListLog", "seLinksPerWriter",
                                    "seRingBufferLength", "seReadersCount", "seBatch", "btnClear",
                                    "btnStartTest"}));
    }

    // The value rules. Action: "type" types Keys over the selected text,
    // "paste" pastes Keys, "up"/"down" press the arrow keys, "UP"/"DOWN" click
    // the small buttons, "enter" presses Enter; then the focus leaves when
    // Leave is set.
    void spinEdit_data() {
        // The other actions: "keys" types without selecting first, "pasteup" pastes and then
        // presses the up arrow, "up128" and "UPMAX" set the upper limit and then step up by key or
        // by button, and "pageup", "pagedown" and "wheel" try inputs that must not step. Beeps is
        // the number expected for each key press.
        QTest::addColumn<QString>("Name");
        QTest::addColumn<QString>("Action");
        QTest::addColumn<QString>("Keys");
        QTest::addColumn<bool>("Leave");
        QTest::addColumn<QString>("Text");
        QTest::addColumn<int>("Value");
        QTest::addColumn<int>("Beeps");
        // Typing does not clamp. The text stays 500, and Value returns 500, until the focus
        // leaves; only then do both become 128. The next row stops before that point to show the
        // difference.
        QTest::newRow("500 clamps to 128 on leaving") << "seWritersCount" << "type" << "500" << true << "128" << 128 << 0;
        QTest::newRow("500 reads unclamped before") << "seWritersCount" << "type" << "500" << false << "500" << 500 << 0;
        QTest::newRow("0 gives 1") << "seWritersCount" << "type" << "0" << true << "1" << 1 << 0;
        QTest::newRow("negative gives 1") << "seReadersCount" << "type" << "-7" << true << "1" << 1 << 0;
        QTest::newRow("length above its limit") << "seRingBufferLength" << "type" << "200000000" << true << "100000000" << 100000000 << 0;
        // Text that is not a number is left alone even when the focus leaves, while Value gives 1.
        // Text and value can thus disagree, which is why the rows hold both.
        QTest::newRow("sign alone stays, reads 1") << "seLinksPerWriter" << "type" << "-" << true << "-" << 1 << 0;
        QTest::newRow("pasted letters stay, read 1") << "seLinksPerWriter" << "paste" << "abc" << true << "abc" << 1 << 0;
        // 99999999999 does not fit in a 32-bit int, so it is treated like text that is not a
        // number: it stays, and Value gives 1. Compare 200000000 above, which does fit and is
        // therefore clamped to 100000000.
        QTest::newRow("pasted 33-bit number stays") << "seWritersCount" << "paste" << "99999999999" << true << "99999999999" << 1 << 0;
        // A leading $ marks a hexadecimal number, so $10 reads as 16. The text keeps its form as
        // long as the focus stays.
        QTest::newRow("pasted hex reads") << "seReadersCount" << "paste" << "$10" << false << "$10" << 16 << 0;
        // Nothing is selected here and the letter is rejected on typing, so the 4 remains and one
        // beep is heard. Pasted letters, in contrast, get in without a beep.
        QTest::newRow("letter refused") << "seWritersCount" << "keys" << "a" << false << "4" << 4 << 1;
        QTest::newRow("Enter refused") << "seWritersCount" << "enter" << "" << false << "4" << 4 << 1;
        // Stepping at a limit is silent and leaves the value unchanged; a beep is expected only
        // for refused keys.
        QTest::newRow("Up at 128") << "seWritersCount" << "up128" << "" << false << "128" << 128 << 0;
        QTest::newRow("Up button at 100000000") << "seLinksPerWriter" << "UPMAX" << "" << false << "100000000" << 100000000 << 0;
        QTest::newRow("Down at 1") << "seReadersCount" << "down" << "" << false << "1" << 1 << 0;
        QTest::newRow("Down button at 1") << "seReadersCount" << "DOWN" << "" << false << "1" << 1 << 0;
        QTest::newRow("Up adds 1") << "seWritersCount" << "up" << "" << false << "5" << 5 << 0;
        // The step starts from what Value reads: "x" gives 1, and 1 + 1 = 2 replaces the text.
        QTest::newRow("Up from a non-number") << "seWritersCount" << "pasteup" << "x" << false << "2" << 2 << 0;
        // Only Up/Down and the small buttons step.
        QTest::newRow("Page Up does not step") << "seWritersCount" << "pageup" << "" << false << "4" << 4 << 0;
        QTest::newRow("Page Down does not step") << "seWritersCount" << "pagedown" << "" << false << "4" << 4 << 0;
        QTest::newRow("wheel does not step") << "seLinksPerWriter" << "wheel" << "" << false << "1000000" << 1000000 << 0;
    }
    void spinEdit() {
        QFETCH(QString, Name);
        QFETCH(QString, Action);
        QFETCH(QString, Keys);
        QFETCH(bool, Leave);
        QFETCH(QString, Text);
        QFETCH(int, Value);
        QFETCH(int, Beeps);
        ShowActive();
        auto* S = dynamic_cast<TSpinEdit*>(Control(*Form, Name));
        int Beeped = 0;
        // The spin edit calls this hook for a beep, so the test can count beeps.
        S->OnBeep = [&] { ++Beeped; };
        S->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(S->hasFocus());
        if (Action == "type") {
            S->selectAll();
            QTest::keyClicks(S, Keys);
        } else if (Action == "keys") {
            QTest::keyClicks(S, Keys);
        } else if (Action == "paste" || Action == "pasteup") {
            QGuiApplication::clipboard()->setText(Keys);
            S->selectAll();
            // Pasting goes through the real clipboard and the platform's paste shortcut, not
            // through single key presses, so it takes a different way in than typed text.
            QTest::keySequence(S, QKeySequence::Paste);
            if (Action == "pasteup") QTest::keyClick(S, Qt::Key_Up);
        } else if (Action == "enter") {
            QTest::keyClick(S, Qt::Key_Return);
            QTest::keyClick(S, Qt::Key_Enter);
            // Two keys are pressed, the main Enter and the one on the number pad, and each must
            // beep: the row's 1 becomes 2.
            Beeps *= 2;
        } else if (Action == "up128") {
            S->SetValue(128);
            QTest::keyClick(S, Qt::Key_Up);
        } else if (Action == "UPMAX") {
            S->SetValue(100000000);
            ClickButton(S, true);
        } else if (Action == "up") {
            QTest::keyClick(S, Qt::Key_Up);
        } else if (Action == "down") {
            QTest::keyClick(S, Qt::Key_Down);
        } else if (Action == "DOWN") {
            ClickButton(S, false);
        } else if (Action == "pageup") {
            QTest::keyClick(S, Qt::Key_PageUp);
        } else if (Action == "pagedown") {
            QTest::keyClick(S, Qt::Key_PageDown);
        } else if (Action == "wheel") {
            const QPointF At = QPointF(S->rect().center());
            // The turns do not cancel out. A control that stepped on the wheel would end one step
            // higher, at 1000001 and not at 1000000.
            for (const int Delta : {120, -120, 120}) {
                QWheelEvent Wheel(At, S->mapToGlobal(At), QPoint(), QPoint(0, Delta), Qt::NoButton, Qt::NoModifier,
                                  Qt::NoScrollPhase, false);
                QApplication::sendEvent(S, &Wheel);
            }
        }
        if (Leave) {
            // Moving the focus to a button is what makes the spin edit settle its text. The button
            // is not clicked by this.
            Form->btnClear->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(!S->hasFocus());
        }
        QCOMPARE(S->text(), Text);
        QCOMPARE(S->Value(), Value);
        QCOMPARE(Beeped, Beeps);
    }

    // Unlike typing, a value set from code is clamped at once, with no change of focus: 500
    // becomes 128 and -3 becomes 1. The later tests rely on SetValue taking effect immediately.
    void spinEditWriteClamps() {
        Form->seWritersCount->SetValue(500);
        QCOMPARE(Form->seWritersCount->text(), QStringLiteral("128"));
        Form->seWritersCount->SetValue(-3);
        QCOMPARE(Form->seWritersCount->text(), QStringLiteral("1"));
    }

    void logOfAnEmptyStringAddsAndSelectsABlankLine() {
        Form->Log("first");
        Form->Log("");
        QCOMPARE(Form->ListLog->count(), 2);
        QCOMPARE(Form->ListLog->item(1)->text(), QString());
        QCOMPARE(Form->ListLog->currentRow(), 1);
        QVERIFY(Form->ListLog->item(1)->isSelected());
    }

    void afterManyLinesTheNewestIsSelectedAndInView() {
        ShowActive();
        // At 13 pixels a line, 500 lines need 6500 pixels, far more than the list's height of 348,
        // so the last line can be in view only if the list has scrolled.
        for (int I = 0; I < 500; ++I) Form->Log("line " + std::to_string(I));
        QCOMPARE(Form->ListLog->count(), 500);
        QCOMPARE(Form->ListLog->currentRow(), 499);
        QVERIFY(Form->ListLog->item(499)->isSelected());
        // Each new line must take over the selection, not add to it.
        QCOMPARE(Form->ListLog->selectedItems().size(), 1);
        // The rectangle is given in viewport coordinates, so one that misses the viewport's own
        // rectangle belongs to a line scrolled out of view.
        const QRect Line = Form->ListLog->visualItemRect(Form->ListLog->item(499));
        QVERIFY(Form->ListLog->viewport()->rect().intersects(Line));
        QCOMPARE(Line.height(), 13);
    }

    void clearLogEmptiesTheListAndResetsTestNumber() {
        Form->Log("a");
        Form->Log("b");
        testbench::TestNumber = 7;
        QTest::mouseClick(Form->btnClear, Qt::LeftButton);
        QCOMPARE(Form->ListLog->count(), 0);
        QCOMPARE(testbench::TestNumber, 0u);
        testbench::TestNumber = 3;  // on an empty log only TestNumber changes
        // The handler is called directly here; the click above has already tested that the button
        // is connected to it.
        Form->btnClearClick();
        QCOMPARE(Form->ListLog->count(), 0);
        QCOMPARE(testbench::TestNumber, 0u);
    }

    void anErrorEscapingAMessageHandlerReachesTheBox() {
        ShowActive();
        QStringList Boxes;
        platform::SetErrorBox([&](const std::string& Caption, const std::string& Text) {
            Boxes << QString::fromStdString(Caption + "|" + Text);
        });
        auto Queue = std::make_shared<platform::TMessageQueue>();
        int Handled = 0;
        // The pump has its own queue, so these messages do not pass through the form. WParam
        // selects the outcome: 1 and 2 throw, 3 returns normally and shows that messages after an
        // error are still delivered.
        platform::TMessagePump Pump(Queue, [&](const platform::TMessage& M) {
            ++Handled;
            if (M.WParam == 1) throw std::runtime_error("Handler failed");
            if (M.WParam == 2) throw std::bad_alloc();
        });
        platform::PostMessage(Queue, platform::WM_USER + 9, 1, 0);
        platform::PostMessage(Queue, platform::WM_USER + 9, 2, 0);
        platform::PostMessage(Queue, platform::WM_USER + 9, 3, 0);
        QTRY_COMPARE(Handled, 3);  // the pump goes on after each error
        // The title is derived from the running program's path by the same function, so renaming
        // the test program does not break the comparison.
        const QString Title = QString::fromStdString(
            platform::ApplicationTitle(QCoreApplication::applicationFilePath().toStdString()));
        // "Handler failed" gains a full stop in the box, and bad_alloc is shown with a text of its
        // own. The order of the boxes is the order of posting.
        QCOMPARE(Boxes, QStringList({Title + "|Handler failed.", Title + "|Out of memory."}));
        QVERIFY(Form->isVisible());
    }

    // One real run from a click: 500 typed into the writers' setting becomes
    // 128 when the focus leaves for the button, and the run uses 128 writers.
    void startTestRunsAWholeTest() {
        ShowActive();
        // With 128 writers, 20 links each make the 128 * 20 = 2560 messages expected below. Had
        // the typed 500 gone through, the total would be 10000.
        Form->seLinksPerWriter->SetValue(20);
        Form->seRingBufferLength->SetValue(8);
        Form->seReadersCount->SetValue(2);
        Form->seWritersCount->setFocus(Qt::TabFocusReason);
        Form->seWritersCount->selectAll();
        QTest::keyClicks(Form->seWritersCount, QStringLiteral("500"));
        QTest::mouseClick(Form->btnStartTest, Qt::LeftButton);
        QCOMPARE(Form->seWritersCount->text(), QStringLiteral("128"));
        // The button is disabled for as long as a run lasts, so the tests wait for it to be
        // enabled again to learn that the run has ended.
        QVERIFY(!Form->btnStartTest->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(Form->btnStartTest->isEnabled(), 60000);
        // A writer's result may come after the run has ended ("Test stoped!").
        QTRY_VERIFY(!Form->ListLog->findItems("All writers sent 2,560 msg;", Qt::MatchExactly).isEmpty());
        QStringList Lines;
        for (int I = 0; I < Form->ListLog->count(); ++I) Lines << Form->ListLog->item(I)->text();
        // The six opening lines have a fixed order. The later ones depend on how the threads
        // finish, so they are looked up anywhere in the log. All texts are compared letter for
        // letter, spelling included.
        QCOMPARE(Lines.mid(0, 6), QStringList({"", "Starting test number: 1", "Creating ring buffer 8 links depth...",
                                               "Creating 128 writers...", "Creating 2 readers...",
                                               "Starting test with 20 links per writer..."}));
        QVERIFY(Lines.contains("All writers sent 2,560 msg;"));
        QVERIFY(Lines.contains("All readers red 2,560 msg;"));
        QVERIFY(Lines.contains("Test stoped!"));
        // Six opening lines, one per writer, one per reader, and four closing lines, among them
        // the two totals and "Test stoped!": 140 in all.
        QCOMPARE(Lines.size(), 6 + 128 + 2 + 1 + 3);
        QCOMPARE(Form->ListLog->currentRow(), Lines.size() - 1);
        // By now the results are in the log, and the controller must have let go of all 130
        // threads.
        QCOMPARE(Form->Controller().ThreadsHeld(), 0);
    }

    // Return and Space on the focused "Start Test" both click it: two runs.
    void startTestClicksOnReturnAndSpace() {
        ShowActive();
        Form->seWritersCount->SetValue(1);
        Form->seLinksPerWriter->SetValue(10);
        Form->btnStartTest->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(Form->btnStartTest->hasFocus());
        for (const Qt::Key Key : {Qt::Key_Return, Qt::Key_Space}) {
            QTest::keyClick(Form->btnStartTest, Key);
            QVERIFY2(!Form->btnStartTest->isEnabled(), "a run started");
            QTRY_VERIFY_WITH_TIMEOUT(Form->btnStartTest->isEnabled(), 60000);
            // A button that is disabled loses the focus, so it must get it back before the next
            // key is sent to it.
            Form->btnStartTest->setFocus(Qt::TabFocusReason);
        }
        QCOMPARE(testbench::TestNumber, 2u);
    }

    // The fifth setting goes into the run: its batches are logged, and every
    // value still arrives.
    void aBatchSetInTheWindowGoesIntoTheRun() {
        ShowActive();
        Form->seWritersCount->SetValue(2);
        Form->seReadersCount->SetValue(1);
        Form->seRingBufferLength->SetValue(16);
        // Two writers with 1000 links each give 2000 messages. The total must not depend on the
        // batch size.
        Form->seLinksPerWriter->SetValue(1000);
        Form->seBatch->SetValue(8);
        QTest::mouseClick(Form->btnStartTest, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Form->btnStartTest->isEnabled(), 60000);
        QTRY_VERIFY(!Form->ListLog->findItems("All readers red 2,000 msg;", Qt::MatchExactly).isEmpty());
        QCOMPARE(Form->ListLog->findItems("Batches of up to 8 values per call;", Qt::MatchExactly).size(), 1);
    }

    // "Clear Log" and new settings while the results are still on their way:
    // the rest of the run goes into the emptied log with the run's own
    // settings, and the next run is number 1 with the new ones.
    void clearLogAndNewSettingsDuringARun() {
        ShowActive();
        Form->seWritersCount->SetValue(2);
        Form->seReadersCount->SetValue(1);
        Form->seLinksPerWriter->SetValue(1000);
        QTest::mouseClick(Form->btnStartTest, Qt::LeftButton);
        QTest::mouseClick(Form->btnClear, Qt::LeftButton);  // before any result is handled
        QCOMPARE(Form->ListLog->count(), 0);
        // The total tells which settings were used: the current run must report 2 * 1000 = 2000,
        // while the new values would give 7 * 5 = 35.
        Form->seWritersCount->SetValue(7);  // change the next run, not this one
        Form->seReadersCount->SetValue(3);
        Form->seRingBufferLength->SetValue(2);
        Form->seLinksPerWriter->SetValue(5);
        QTRY_VERIFY_WITH_TIMEOUT(Form->btnStartTest->isEnabled(), 60000);
        // A writer's result may come after the run has ended ("Test stoped!").
        QTRY_VERIFY(!Form->ListLog->findItems("All writers sent 2,000 msg;", Qt::MatchExactly).isEmpty());
        QStringList Lines;
        for (int I = 0; I < Form->ListLog->count(); ++I) Lines << Form->ListLog->item(I)->text();
        // The six opening lines were wiped by the click on "Clear Log", so just the seven lines of
        // results remain.
        QCOMPARE(Lines.size(), 2 + 1 + 4);  // two writers, one reader, the summary and "Test stoped!"
        QVERIFY(Lines.contains("All readers red 2,000 msg;"));
        QVERIFY(Lines.contains("Test stoped!"));
        QTest::mouseClick(Form->btnStartTest, Qt::LeftButton);
        // The second run appends to the seven lines already there: item 7 is its blank line and
        // item 8 its first text. These checks need no wait, because the opening lines are logged
        // within the click itself. The number is 1 again since clearing set TestNumber to 0.
        QCOMPARE(Form->ListLog->item(Lines.size() + 1)->text(), QStringLiteral("Starting test number: 1"));
        QCOMPARE(Form->ListLog->item(Lines.size() + 2)->text(), QStringLiteral("Creating ring buffer 2 links depth..."));
        QCOMPARE(Form->ListLog->item(Lines.size() + 3)->text(), QStringLiteral("Creating 7 writers..."));
        QCOMPARE(Form->ListLog->item(Lines.size() + 4)->text(), QStringLiteral("Creating 3 readers..."));
        QTRY_VERIFY_WITH_TIMEOUT(Form->btnStartTest->isEnabled(), 60000);
        QVERIFY(Form->ListLog->findItems("All readers red 35 msg;", Qt::MatchExactly).size() == 1);
    }

    // A reader result whose message and record disagree: the handler's error
    // reaches the box, the window stays, and the run still ends.
    void aReaderResultWithAnotherNumberShowsTheErrorBox() {
        ShowActive();
        QStringList Boxes;
        platform::SetErrorBox([&](const std::string&, const std::string& Text) {
            Boxes << QString::fromStdString(Text);
        });
        // The message below carries 2 as its number, which the record does not contain. The
        // pointer travels as an integer inside the message, and the test gives the record up at
        // that point and does not delete it.
        auto* Forged = new testbench::TThreadResult{0, 1, 0, 0, 0};
        platform::PostMessage(Form->Handle(), testbench::WM_READER_DONE, 2, reinterpret_cast<intptr_t>(Forged));
        QTRY_COMPARE(Boxes.size(), 1);
        QCOMPARE(Boxes[0], QStringLiteral("Error: Therad and Message Index not EQU."));
        QVERIFY(Form->isVisible());
        // The result is rejected before anything about it is written to the log.
        QCOMPARE(Form->ListLog->count(), 0);
    }

    void aPostAfterTheWindowIsGoneDoesNoHarm() {
        // The handle is copied first, because it must still be usable for posting after the form
        // has been destroyed.
        platform::HWND Handle = Form->Handle();
        // This message is accepted but not yet handled, so it is still waiting when the form goes
        // away. The second post must report failure, and processEvents at the end gives any
        // leftover event the chance to reach the destroyed form, which must not happen.
        QVERIFY(platform::PostMessage(Handle, platform::WM_USER + 1, 0, 0));
        Form.reset();
        QVERIFY(!platform::PostMessage(Handle, platform::WM_USER + 1, 0, 0));
        QCoreApplication::processEvents();
    }
};

// Creates the main function, with a QApplication that exists before any test builds a form. The
// moc file is included below because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_MAIN(WindowTest)
#include "window_test.moc"

// Pop-ups that a person would answer, met by a signal that ends the program.
#include <csignal>
#include <functional>

#include <QApplication>
#include <QTimer>
#include <QAbstractEventDispatcher>
#include <QFileDialog>
#include <QMessageBox>
#include <QAbstractButton>
#include <QTest>
#include <QWidget>

#include "ui_fixture.h"

namespace {

int QuitOnClose(int panel, int control, Event e, void* data, int d1, int d2)
{
    UiTest::Record(panel, control, e, data, d1, d2);
    if (e == Event::Close)
        QuitUserInterface(0);
    return 0;
}

// Raises `sig` from inside the pop-up's own event loop once a modal dialog is up. A dialog
// still up long after the signal is closed from here, so that a fault cannot hang the suite.
class SignalWhenModal {
public:
    explicit SignalWhenModal(int sig)
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this, sig] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && !raised) {
                raised = true;
                std::raise(sig);
            } else if (modal && ++ticksAfter_ > 500) {
                leftOpen = true;
                modal->close();
            }
        });
        timer_.start();
    }

    bool raised = false;   // a dialog was up and got the signal
    bool leftOpen = false; // the signal did not close it

private:
    QTimer timer_;
    int ticksAfter_ = 0;
};

TEST_F(UiTest, SignalDuringAPopupClosesItAsCancelledAndNoneOpensAfterwards)
{
    // Callbacks are bound when a panel loads: a panel whose close ends the program.
    static const CallbackEntry table[] = {{"T_PANEL", QuitOnClose}};
    RegisterCallbacks(table);
    const int main = LoadPanel(0, UiFile(), 1);
    ASSERT_GT(main, 0);
    PopupResponderEnable(false);
    ASSERT_EQ(CloseOnSignals(main), 0);

    std::string path = "unchanged";
    struct Case {
        const char* kind;
        int sig;
        std::function<int()> open;
        int cancelled; // what the caller gets back
    };
    const Case cases[] = {
        {"message", SIGTERM, [] { return MessagePopup("ATTENTION!", "Incompatible hardware detected!"); }, 1},
        {"confirm", SIGINT, [] { return ConfirmPopup("ATTENTION!", "overwrite ?"); }, 0},
        {"file select", SIGTERM,
         [&path] {
             return FileSelectPopup("", "DRAV-PARA.ini", "*.ini", "DRAV-Series Parameter File", FileButton::Ok,
                                    false, true, true, true, path);
         },
         0},
        {"choice", SIGTERM,
         [] {
             static constexpr std::string_view buttons[] = {"Send to RAM", "Close without sending", "Cancel"};
             return ChoicePopup("DRAV-Vovov", "1 field not sent: Power.", buttons);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        events.clear();
        SignalWhenModal signal(c.sig);

        EXPECT_EQ(c.open(), c.cancelled);

        EXPECT_TRUE(signal.raised);
        EXPECT_FALSE(signal.leftOpen);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].event, Event::Close);
        EXPECT_EQ(events[0].data1, kCloseUnattended); // nobody to ask: the program must not
        EXPECT_TRUE(QuitRequested());
        // Ending: a pop-up asked for now returns at once, as cancelled.
        EXPECT_EQ(c.open(), c.cancelled);
        EXPECT_FALSE(signal.leftOpen);
        EXPECT_EQ(path, "unchanged");
        RunUserInterface(); // takes the pending quit
    }
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    PopupResponderEnable(true);
    DiscardPanel(main);
    static const CallbackEntry record[] = {{"T_PANEL", Record}};
    RegisterCallbacks(record);
}

// A window that goes while a pop-up over it waits takes the pop-up with it: the caller gets
// the cancelled answer, and nothing is freed twice.
TEST_F(UiTest, APopupWhoseWindowGoesReturnsAsCancelled)
{
    PopupResponderEnable(false);
    std::string path = "unchanged";
    const std::function<int()> popups[] = {
        [] { return ConfirmPopup("ATTENTION!", "overwrite ?"); },
        [&path] { return PromptPopup("Publish to MQTT", "Broker URL", path, 200); },
        [&path] {
            return FileSelectPopup("", "DRAV-PARA.ini", "*.ini", "DRAV-Series Parameter File", FileButton::Ok, false,
                                   true, true, true, path);
        },
    };
    // The file dialog is Qt's own: a desktop's native one would need GLib's event loop, and
    // the program runs Qt's.
    bool ownFileDialog = true;
    EXPECT_FALSE(QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib"));
    for (const auto& open : popups) {
        const int panelNow = LoadPanel(0, UiFile(), 1);
        DisplayPanel(panelNow);
        QApplication::setActiveWindow(GetCtrlInputWidget(panelNow, GO)->window());
        QTimer::singleShot(50, [panelNow, &ownFileDialog] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                    ownFileDialog = ownFileDialog && d->testOption(QFileDialog::DontUseNativeDialog);
            DiscardPanel(panelNow);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
        EXPECT_EQ(open(), 0);
        EXPECT_EQ(path, "unchanged");
    }
    EXPECT_TRUE(ownFileDialog);
    PopupResponderEnable(true);
}

} // namespace

// The choice as a person makes it on the real dialog: the button clicked gives its number,
// Escape the last one.
TEST_F(UiTest, AChoiceAnswersWithTheButtonClickedAndEscapeWithTheLast)
{
    PopupResponderEnable(false);
    static constexpr std::string_view buttons[] = {"Send to RAM", "Close without sending", "Cancel"};
    struct Case {
        const char* answer; // the button clicked; null: Escape
        int chosen;
    };
    for (const Case& c : {Case{"Close without sending", 2}, Case{"Send to RAM", 1}, Case{nullptr, 3}}) {
        SCOPED_TRACE(c.answer ? c.answer : "Escape");
        QTimer answer;
        answer.setInterval(10);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            answer.stop();
            if (!c.answer) {
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            for (QAbstractButton* b : box->buttons())
                if (b->text() == QString::fromUtf8(c.answer))
                    QTest::mouseClick(b, Qt::LeftButton);
        });
        answer.start();
        EXPECT_EQ(ChoicePopup("DRAV-Vovov", "1 field not sent: Power.", buttons), c.chosen);
    }
    PopupResponderEnable(true);
}

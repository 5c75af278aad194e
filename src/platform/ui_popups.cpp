// Modal pop-ups, and the responder that answers them for tests.
#include "platform/ui_state.h"
#include "platform/ui_testing.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <QPointer>

#include <algorithm>
#include <deque>

namespace {

// A scripted reply: `result` stands for what the pop-up would return, and `path` carries the
// chosen file or, for a prompt, the typed text.
struct Answer {
    int result;
    std::string path;
};

bool responderOn = false;
// Taken from the front, one per pop-up whatever its kind, so answers must be queued in the order
// the pop-ups will appear.
std::deque<Answer> answers;
std::vector<PopupCall> calls;
std::map<std::string, std::string> lastFolders; // file kind -> folder last chosen in

// Takes the path of a file, not of a folder: "/data/run/a.txt" stores "/data/run" under its kind.
void RememberFolder(const std::string& kind, const QString& chosen)
{
    const QString folder = QFileInfo(chosen).absolutePath();
    if (!folder.isEmpty())
        lastFolders[kind] = QDir::toNativeSeparators(folder).toStdString();
}

// The length is passed along because a string_view need not end in a null.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Records the call; true when the responder answers instead of a dialog.
bool Answered(PopupKind kind, std::string_view title, std::string_view text, int fallback, Answer& out,
              const QString& dir = {})
{
    if (!responderOn)
        return false;
    // The button list starts empty; the choice pop-ups fill it in afterwards through calls.back(),
    // so nothing may be recorded in between.
    calls.push_back({kind, std::string(title), std::string(text), {}, dir.toStdString()});
    out = {fallback, {}};
    // With nothing queued the caller's fallback stands, so a test need not script every pop-up.
    if (!answers.empty()) {
        out = answers.front();
        answers.pop_front();
    }
    return true;
}

// The window the dialog stands over: not one already closed (a discarded panel is hidden
// before it goes).
QWidget* DialogParent()
{
    QWidget* w = QApplication::activeWindow();
    return w && w->isVisible() ? w : nullptr;
}

// The modal dialogs now waiting for the user, innermost last.
std::vector<QPointer<QDialog>> openDialogs;

// Runs a modal dialog; once the program is ending none is shown any more (rejected at once).
// The dialog lives on the heap, a child of its window: a window that goes while the dialog
// waits takes the dialog with it, and the caller then finds it gone (rejected).
int RunDialog(QDialog& dlg)
{
    if (QuitRequested())
        return QDialog::Rejected;
    openDialogs.emplace_back(&dlg);
    const int result = dlg.exec();
    // The dialog may be destroyed by now, so only its address is compared. Entries whose dialog
    // has gone are dropped as well.
    std::erase_if(openDialogs, [&dlg](const QPointer<QDialog>& d) { return !d || d == &dlg; });
    return result;
}

} // namespace

void CancelPopups()
{
    // Walks a copy, so the loop stays valid if a rejection changes the list. Each rejected dialog
    // then returns through its own RunDialog.
    for (const QPointer<QDialog>& d : std::vector(openDialogs))
        if (d)
            d->reject();
}

// Switching off drops unused answers but keeps the recorded calls, which can still be taken
// afterwards.
void PopupResponderEnable(bool on)
{
    responderOn = on;
    if (!on)
        answers.clear();
}

void QueuePopupAnswer(int result, std::string path) { answers.push_back({result, std::move(path)}); }

std::vector<PopupCall> TakePopupCalls() { return std::exchange(calls, {}); }

// The platform name is known only once the application object exists, hence the order here.
bool DisplayAvailable()
{
    EnsureApplication();
    const QString name = QGuiApplication::platformName();
    return name != QLatin1String("offscreen") && name != QLatin1String("minimal");
}

int MessagePopup(std::string_view title, std::string_view text)
{
    if (Answer a; Answered(PopupKind::Message, title, text, 1, a))
        return a.result;
    EnsureApplication();
    // The window may delete the box while it waits. The QPointer then turns null, and the delete
    // below does nothing instead of freeing it twice.
    const QPointer box = new QMessageBox(QMessageBox::Information, Q(title), Q(text), QMessageBox::Ok, DialogParent());
    RunDialog(*box);
    delete box.data();
    return 1;
}

int ConfirmPopup(std::string_view title, std::string_view text)
{
    // Fallback 0: an unscripted confirmation is answered with no.
    if (Answer a; Answered(PopupKind::Confirm, title, text, 0, a))
        return a.result;
    EnsureApplication();
    const QPointer box = new QMessageBox(QMessageBox::Question, Q(title), Q(text),
                                         QMessageBox::Yes | QMessageBox::No, DialogParent());
    box->setDefaultButton(QMessageBox::No);
    RunDialog(*box);
    // Cancelled (no button clicked) counts as no.
    const bool yes = box && box->clickedButton() == box->button(QMessageBox::Yes);
    delete box.data();
    return yes ? 1 : 0;
}

// Returns the button's number counted from 1, or 0 when none was clicked or the window took the
// box with it.
int ChoicePopup(std::string_view title, std::string_view text, std::span<const std::string_view> buttons)
{
    if (Answer a; Answered(PopupKind::Choice, title, text, 0, a)) {
        for (const std::string_view b : buttons)
            calls.back().buttons.emplace_back(b);
        // A scripted number outside the buttons counts as none: with three buttons, 3 is kept and
        // 4 becomes 0.
        return a.result >= 0 && a.result <= static_cast<int>(buttons.size()) ? a.result : 0;
    }
    EnsureApplication();
    const QPointer box = new QMessageBox(QMessageBox::Question, Q(title), Q(text), QMessageBox::NoButton, DialogParent());
    std::vector<QAbstractButton*> added;
    for (size_t i = 0; i < buttons.size(); ++i) {
        // Tested before the first position, so a single button gets the reject role. Three buttons
        // get accept, destructive and reject in turn.
        const bool last = i + 1 == buttons.size();
        added.push_back(box->addButton(Q(buttons[i]), last ? QMessageBox::RejectRole
                                                           : i == 0 ? QMessageBox::AcceptRole
                                                                    : QMessageBox::DestructiveRole));
    }
    if (!added.empty()) {
        box->setDefaultButton(qobject_cast<QPushButton*>(added.front()));
        // Escape counts as a click on the last button, so with three buttons it returns 3, not 0.
        box->setEscapeButton(added.back());
    }
    RunDialog(*box);
    int chosen = 0;
    if (box)
        for (size_t i = 0; i < added.size(); ++i)
            if (box->clickedButton() == added[i])
                chosen = static_cast<int>(i) + 1;
    delete box.data();
    return chosen;
}

// Returns an index counted from 0, or -1 for cancel. The responder is asked here first, so a
// scripted result is such an index too, and the recorded buttons leave out the added Cancel.
int ChoicePopup(std::string_view title, std::string_view text, const std::vector<std::string>& choices)
{
    if (Answer a; Answered(PopupKind::Choice, title, text, 0, a)) {
        for (const std::string& c : choices)
            calls.back().buttons.push_back(c);
        return a.result >= 0 && size_t(a.result) < choices.size() ? a.result : -1;
    }
    std::vector<std::string_view> buttons(choices.begin(), choices.end());
    buttons.push_back("Cancel");
    const int chosen = ChoicePopup(title, text, std::span<const std::string_view>(buttons));
    // With three choices, Cancel is button 4: 2 gives index 1, while 4 and 0 both give -1.
    return chosen >= 1 && chosen <= static_cast<int>(choices.size()) ? chosen - 1 : -1;
}

// `response` supplies the initial text and receives the new one; it is left untouched when the
// prompt is cancelled.
int PromptPopup(std::string_view title, std::string_view message, std::string& response, int maxLength)
{
    if (Answer a; Answered(PopupKind::Prompt, title, message, 0, a)) {
        // A negative limit is raised to 0 first, as the cast would turn it into a huge length.
        if (a.result > 0)
            response = a.path.substr(0, static_cast<size_t>(std::max(0, maxLength)));
        return a.result > 0 ? 1 : 0;
    }
    EnsureApplication();
    const QPointer dlg = new QInputDialog(DialogParent());
    dlg->setWindowTitle(Q(title));
    dlg->setLabelText(Q(message));
    dlg->setTextValue(Q(response));
    if (auto* edit = dlg->findChild<QLineEdit*>())
        edit->setMaxLength(maxLength);
    // RunDialog has to finish before `dlg` is tested, since the dialog can vanish while it waits.
    const bool accepted = RunDialog(*dlg) == QDialog::Accepted && dlg;
    if (accepted)
        response = dlg->textValue().left(maxLength).toStdString();
    delete dlg.data();
    return accepted ? 1 : 0;
}

// Returns 0 when nothing was chosen, 1 for an existing file and 2 for a new name; `pathOut` is
// written only when something was chosen.
int FileSelectPopup(std::string_view defaultDir, std::string_view defaultFile, std::string_view filter,
                    std::string_view title, FileButton button, bool restrictDir, bool restrictExt,
                    bool allowCancel, bool allowMakeDir, std::string& pathOut)
{
    (void)restrictDir;
    (void)allowCancel; // a file dialog can always be cancelled; the caller treats 0 as "none chosen"
    const std::string kind = FileKindOf(filter);
    QString dir = Q(defaultDir);
    if (dir.isEmpty()) {
        const auto last = lastFolders.find(kind);
        // The remembered folder may have been removed since, so it is checked before use;
        // otherwise the current directory serves.
        dir = last != lastFolders.end() && QFileInfo(Q(last->second)).isDir() ? Q(last->second) : QDir::currentPath();
    }
    if (Answer a; Answered(PopupKind::FileSelect, title, defaultFile, 0, a, dir)) {
        if (a.result > 0) {
            pathOut = a.path;
            RememberFolder(kind, Q(a.path));
        }
        return a.result;
    }
    EnsureApplication();
    const QPointer owned = new QFileDialog(DialogParent(), Q(title), dir);
    QFileDialog& dlg = *owned;
    // Ok and Save choose a file to write: the dialog's button says Save. Behind Ok the caller
    // asks itself before replacing a file, so the dialog does not ask too.
    dlg.setAcceptMode(button == FileButton::Load ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dlg.setFileMode(button == FileButton::Load ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dlg.setOption(QFileDialog::DontConfirmOverwrite, button == FileButton::Ok);
    dlg.setOption(QFileDialog::ReadOnly, !allowMakeDir);
    dlg.setOption(QFileDialog::DontUseNativeDialog); // a desktop's own needs GLib's event loop
    QStringList filters;
    // Qt separates the patterns of one filter entry by spaces: "*.txt;*.csv" becomes "*.txt
    // *.csv".
    if (!filter.empty())
        filters << Q(filter).replace(';', ' ');
    // Without a filter this entry is added even when extensions are restricted, so the list is
    // never empty.
    if (!restrictExt || filters.isEmpty())
        filters << QStringLiteral("All files (*)");
    dlg.setNameFilters(filters);
    if (!defaultFile.empty())
        dlg.selectFile(Q(defaultFile));
    // After the wait only `owned` is consulted; the reference `dlg` may refer to a destroyed
    // dialog.
    const bool accepted = RunDialog(dlg) == QDialog::Accepted && owned && !owned->selectedFiles().isEmpty();
    const QString chosen = accepted ? owned->selectedFiles().constFirst() : QString();
    delete owned.data();
    if (!accepted)
        return 0;
    pathOut = QDir::toNativeSeparators(chosen).toStdString();
    RememberFolder(kind, chosen);
    return QFileInfo::exists(chosen) ? 1 : 2; // 2: a new file name
}

// The kind is the lower-case extension of the first pattern: "*.TXT;*.csv" gives "txt" and
// "*.tar.gz" gives "gz". "*.*" or a pattern without a dot gives an empty kind, and all such
// filters share one remembered folder.
std::string FileKindOf(std::string_view filter)
{
    const QString first = Q(filter).section(QLatin1Char(';'), 0, 0).trimmed();
    const qsizetype dot = first.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : first.mid(dot + 1).toLower();
    return ext == QLatin1String("*") ? std::string() : ext.toStdString();
}

const std::map<std::string, std::string>& LastFolders() { return lastFolders; }

void SetLastFolder(std::string_view kind, std::string_view dir)
{
    // An empty folder forgets the kind, so the next file dialog without a default starts in the
    // current directory.
    if (dir.empty())
        lastFolders.erase(std::string(kind));
    else
        lastFolders[std::string(kind)] = std::string(dir);
}

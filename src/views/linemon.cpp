// Line monitor window: a table over the ring of the newest rows, filtered, paced, saved.
#include "views/linemon.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QFontMetricsF>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "link/com232.h"
#include "link/linemon.h"
#include "platform/ui.h"

namespace {

constexpr int kRepaintMs = 100; // the table takes new rows ten times a second at most

enum Column { ColSeq, ColClock, ColMs, ColDir, ColKind, ColCommand, ColArg, ColAnswers, ColLatency, ColBytes, kColumns };
constexpr const char* kHeaders[kColumns] = {"#", "Time", "ms", "Dir", "Kind", "Command", "Arg", "Answers",
                                            "After ms", "Bytes (words)"};

bool HasArgument(RowKind k)
{
    return k == RowKind::Request || k == RowKind::Block || k == RowKind::Timeout || k == RowKind::Unanswered;
}

QString Cell(const LineRow& r, int column)
{
    switch (column) {
    case ColSeq: return QString::number(r.seq);
    case ColClock: return QString::fromStdString(RowClock(r));
    case ColMs: return QString::number(r.t * 1000.0, 'f', 3);
    case ColDir: return QString(QChar(RowDirection(r.kind)));
    case ColKind: return RowKindName(r.kind);
    case ColCommand: return QString::fromStdString(RowName(r));
    case ColArg: return HasArgument(r.kind) ? QString::number(r.argument) : QString();
    case ColAnswers: return r.answers ? "#" + QString::number(r.answers) : QString();
    case ColLatency: return r.answers ? QString::number(r.latency * 1000.0, 'f', 1) : QString();
    case ColBytes: return QString::fromStdString(RowWords(r));
    default: return {};
    }
}

// The rows shown, by their numbers: the ring holds every row since the window opened (or was
// cleared) in order, so a number finds its row at once.
class RowModel : public QAbstractTableModel {
public:
    explicit RowModel(const LineRing& ring) : ring_(ring) {}
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : static_cast<int>(shown.size()); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : kColumns; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        // Every repaint asks for each cell shown: a row is formatted once while it stays in
        // view, not ten times a second (the clock and the hex words are the costly cells).
        const uint64_t seq = shown[static_cast<std::size_t>(index.row())];
        Formatted& f = formatted_[seq % kFormatted];
        if (f.seq != seq) {
            const LineRow& r = RowOf(seq);
            for (int c = 0; c < kColumns; ++c)
                f.cells[c] = Cell(r, c);
            f.seq = seq;
        }
        return f.cells[index.column()];
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (role != Qt::DisplayRole || o != Qt::Horizontal)
            return {};
        return kHeaders[section];
    }
    const LineRow& RowOf(uint64_t seq) const { return ring_[static_cast<std::size_t>(seq - ring_[0].seq)]; }
    void Reset(std::vector<uint64_t> rows)
    {
        // Numbers start again after a clear: a number may name another row now.
        for (Formatted& f : formatted_)
            f.seq = 0;
        beginResetModel();
        shown = std::move(rows);
        endResetModel();
    }
    // The rows the ring no longer holds leave; new ones are appended.
    void Advance(uint64_t oldest, const std::vector<uint64_t>& added)
    {
        std::size_t gone = 0;
        while (gone < shown.size() && shown[gone] < oldest)
            ++gone;
        if (gone > 0) {
            beginRemoveRows({}, 0, static_cast<int>(gone) - 1);
            shown.erase(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(gone));
            endRemoveRows();
        }
        if (!added.empty()) {
            const int first = static_cast<int>(shown.size());
            beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
            shown.insert(shown.end(), added.begin(), added.end());
            endInsertRows();
        }
    }
    std::vector<uint64_t> shown;

private:
    // More rows than a screen shows, indexed by the row's number.
    static constexpr std::size_t kFormatted = 512;
    struct Formatted {
        uint64_t seq = 0;
        QString cells[kColumns];
    };
    const LineRing& ring_;
    mutable std::vector<Formatted> formatted_ = std::vector<Formatted>(kFormatted);
};

// The words column is far wider than the window: the style would lay out all of a block's
// 64 words for each row at every repaint. In a fixed-pitch font a character's place is known,
// so only the characters within the view are handed to the style, at their own places.
class WordsDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
        if (index.column() != ColBytes || !view)
            return QStyledItemDelegate::paint(painter, option, index);
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // The words are hex digits and spaces: those must share one width (a font the system
        // does not call fixed-pitch may still have it), else the style lays out the whole text.
        static const QString kAlphabet = QStringLiteral("0123456789abcdef ");
        const QFontMetricsF fm(opt.font);
        const qreal cw = fm.horizontalAdvance(QLatin1Char('0'));
        const QRect seen = view->viewport()->rect();
        if (cw < 1.0 || opt.text.isEmpty() || std::abs(fm.horizontalAdvance(kAlphabet) - cw * kAlphabet.size()) > 0.01)
            return QStyledItemDelegate::paint(painter, option, index);
        const int first = std::max(0, static_cast<int>((seen.left() - opt.rect.left()) / cw) - 1);
        const int count = static_cast<int>((seen.right() - opt.rect.left()) / cw) + 2 - first;
        opt.text = opt.text.mid(first, std::max(0, count));
        opt.rect.setLeft(opt.rect.left() + qRound(first * cw));
        const QStyle* style = view->style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, view);
    }
};

class MonitorWindow : public QWidget {
public:
    MonitorWindow();
    ~MonitorWindow() override { Stop(); }
    void Start();
    void Stop();
    void Take();
    std::size_t ShownRows() const { return model_.shown.size(); }
    LineRing ring;

protected:
    void closeEvent(QCloseEvent* e) override
    {
        Stop();
        QWidget::closeEvent(e);
    }

private:
    bool Passes(const LineRow& r) const;
    void Refilter();
    void Find();
    void Save();
    void ShowCounts();

    RowModel model_{ring};
    QTableView* table_;
    QPushButton* pause_;
    QComboBox* command_;
    QComboBox* kind_;
    QCheckBox* hideMeasurements_;
    QLineEdit* search_;
    QCheckBox* follow_;
    QLabel* counts_;
    QTimer pacer_;
    int listener_ = 0;
    uint64_t taken_ = 0; // the newest row the table has looked at
};

MonitorWindow::MonitorWindow()
{
    setWindowTitle("Line monitor");
    resize(1040, 520);
    auto* bar = new QHBoxLayout;
    pause_ = new QPushButton("Pause");
    pause_->setCheckable(true);
    auto* clear = new QPushButton("Clear");
    command_ = new QComboBox;
    command_->addItem("All commands", -1);
    for (int code = 0; code < 256; ++code)
        if (const char* name = CommandName(code))
            command_->addItem(name, code);
    kind_ = new QComboBox;
    kind_->addItem("All kinds", -1);
    for (int k = 0; k < kRowKinds; ++k)
        kind_->addItem(RowKindName(static_cast<RowKind>(k)), k);
    hideMeasurements_ = new QCheckBox("Hide measurements");
    hideMeasurements_->setToolTip("Hides the measurement frames and the CMD_GETRAW requests they answer");
    search_ = new QLineEdit;
    search_->setPlaceholderText("Search (Enter: next)");
    search_->setClearButtonEnabled(true);
    follow_ = new QCheckBox("Follow");
    follow_->setChecked(true);
    auto* save = new QPushButton("Save as...");
    for (QWidget* w : std::initializer_list<QWidget*>{pause_, clear, command_, kind_, hideMeasurements_, search_,
                                                      follow_, save})
        bar->addWidget(w);
    table_ = new QTableView;
    table_->setModel(&model_);
    table_->setItemDelegateForColumn(ColBytes, new WordsDelegate(table_));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 4);
    // One height for every row, and no text laid out for an ellipsis: the words column is
    // wider than the window, and every repaint would measure all of it.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->setTextElideMode(Qt::ElideNone);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setFont(QFont("monospace"));
    table_->setWordWrap(false);
    const int digit = table_->fontMetrics().horizontalAdvance('0');
    const int widths[kColumns - 1] = {7, 13, 11, 4, 13, 19, 6, 8, 9};
    for (int c = 0; c < kColumns - 1; ++c)
        table_->setColumnWidth(c, digit * widths[c] + 8);
    counts_ = new QLabel;
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(table_);
    layout->addWidget(counts_);

    QObject::connect(pause_, &QPushButton::toggled, this, [this](bool on) {
        pause_->setText(on ? "Resume" : "Pause");
        if (!on)
            Take();
        ShowCounts();
    });
    QObject::connect(clear, &QPushButton::clicked, this, [this] {
        ring.clear();
        model_.Reset({});
        ShowCounts();
    });
    QObject::connect(command_, &QComboBox::currentIndexChanged, this, [this] { Refilter(); });
    QObject::connect(kind_, &QComboBox::currentIndexChanged, this, [this] { Refilter(); });
    QObject::connect(hideMeasurements_, &QCheckBox::toggled, this, [this] { Refilter(); });
    QObject::connect(search_, &QLineEdit::returnPressed, this, [this] { Find(); });
    QObject::connect(follow_, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            table_->scrollToBottom();
    });
    QObject::connect(save, &QPushButton::clicked, this, [this] { Save(); });
    pacer_.setInterval(kRepaintMs);
    QObject::connect(&pacer_, &QTimer::timeout, this, [this] { Take(); });
}

void MonitorWindow::Start()
{
    if (listener_ != 0)
        return;
    ring.clear();
    model_.Reset({});
    taken_ = 0;
    // The exchange's only cost: a row pushed into the ring.
    listener_ = AddLineListener([this](const LineRow& row) { ring.push(row); });
    pacer_.start();
    ShowCounts();
}

void MonitorWindow::Stop()
{
    if (listener_ == 0)
        return;
    pacer_.stop();
    RemoveLineListener(listener_);
    listener_ = 0;
    ring.clear();
    model_.Reset({});
}

bool MonitorWindow::Passes(const LineRow& r) const
{
    const int code = command_->currentData().toInt();
    const int kind = kind_->currentData().toInt();
    if (code >= 0 && (r.kind == RowKind::Dropped || r.code != code))
        return false;
    if (kind >= 0 && static_cast<int>(r.kind) != kind)
        return false;
    const bool measurement = r.kind == RowKind::Measurement || (r.kind == RowKind::Request && r.code == CMD_GETRAW);
    return !(hideMeasurements_->isChecked() && measurement);
}

void MonitorWindow::Refilter()
{
    std::vector<uint64_t> rows;
    for (std::size_t i = 0; i < ring.size(); ++i)
        if (Passes(ring[i]))
            rows.push_back(ring[i].seq);
    if (ring.size() > 0)
        taken_ = ring[ring.size() - 1].seq;
    model_.Reset(std::move(rows));
    if (follow_->isChecked())
        table_->scrollToBottom();
    ShowCounts();
}

void MonitorWindow::Take()
{
    LineMonitorTick();
    if (pause_->isChecked() || ring.size() == 0) {
        ShowCounts();
        return;
    }
    const uint64_t oldest = ring[0].seq, newest = ring[ring.size() - 1].seq;
    std::vector<uint64_t> added;
    for (uint64_t s = std::max(taken_ + 1, oldest); s <= newest; ++s)
        if (Passes(model_.RowOf(s)))
            added.push_back(s);
    taken_ = newest;
    model_.Advance(oldest, added);
    if (follow_->isChecked() && !added.empty())
        table_->scrollToBottom();
    ShowCounts();
}

void MonitorWindow::ShowCounts()
{
    QString text = QString("%1 rows kept, %2 shown, %3 dropped (the newest %4 are kept)")
                       .arg(ring.size())
                       .arg(model_.shown.size())
                       .arg(ring.dropped())
                       .arg(kLineRingRows);
    if (pause_->isChecked())
        text += " - paused";
    counts_->setText(text);
}

void MonitorWindow::Find()
{
    const QString wanted = search_->text();
    if (wanted.isEmpty() || model_.shown.empty())
        return;
    const int current = table_->currentIndex().isValid() ? table_->currentIndex().row() : -1;
    const int n = static_cast<int>(model_.shown.size());
    for (int step = 1; step <= n; ++step) {
        const int row = (current + step) % n;
        const QString text = QString::fromStdString(RowText(model_.RowOf(model_.shown[static_cast<std::size_t>(row)])));
        if (text.contains(wanted, Qt::CaseInsensitive)) {
            follow_->setChecked(false); // the row found stays in sight
            table_->selectRow(row);
            table_->scrollTo(model_.index(row, 0));
            return;
        }
    }
}

void MonitorWindow::Save()
{
    std::string path;
    if (FileSelectPopup("", "line-monitor.txt", "*.txt;*.csv", "Save line monitor as", FileButton::Save, false,
                        false, true, true, path) <= 0)
        return;
    const bool csv = QString::fromStdString(path).endsWith(".csv", Qt::CaseInsensitive);
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        MessagePopup("Line monitor", "Cannot write " + path);
        return;
    }
    if (csv)
        std::fprintf(f, "%s\n", RowCsvHeader().c_str());
    for (const uint64_t seq : model_.shown) {
        const LineRow& r = model_.RowOf(seq);
        std::fprintf(f, "%s\n", (csv ? RowCsv(r) : RowText(r)).c_str());
    }
    if (std::fclose(f) != 0)
        MessagePopup("Line monitor", "Cannot write " + path);
}

// A top-level widget the toolkit owns: QApplication deletes those still there as it ends, so
// the window is never destroyed after it (nor twice).
QPointer<MonitorWindow> window;

} // namespace

void OpenLineMonitor()
{
    if (!window)
        window = new MonitorWindow;
    window->Start();
    window->show();
    window->raise();
    window->activateWindow();
}

void CloseLineMonitor()
{
    if (window)
        window->close();
}

bool LineMonitorShown() { return window && window->isVisible(); }

const LineRing* LineMonitorRing() { return LineMonitorShown() ? &window->ring : nullptr; }

std::size_t LineMonitorShownRows()
{
    if (!window)
        return 0;
    window->Take();
    return window->ShownRows();
}

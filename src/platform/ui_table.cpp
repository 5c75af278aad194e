// Tables (rows of text under named columns) and the periodic refresh of a shown panel.
// A click that selects a row is ValueChanged; a double click or Enter on a row is Commit.
#include "platform/ui_state.h"

#include <QEvent>
#include <QHeaderView>
#include <QStyle>
#include <QJsonArray>
#include <QJsonObject>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <map>
#include <vector>

namespace {

// Look-up shared by the table functions below. A null result comes with its reason in err:
// FindCtrl's code for an unknown panel or control, or UIE_BAD_ATTRIBUTE for a control that is not
// a table. Callers pass err on unchanged.
QTableWidget* TableOf(int panel, int control, int& err)
{
    Control* c = FindCtrl(panel, control, err);
    if (!c)
        return nullptr;
    auto* t = qobject_cast<QTableWidget*>(c->input.data());
    if (!t)
        err = UIE_BAD_ATTRIBUTE;
    return t;
}

// By panel handle. A timer is a child of its panel's widget and is deleted with it; the QPointer
// then reads null, so SetPanelTimer does not touch a dead timer.
std::map<int, QPointer<QTimer>> panelTimers;

// Every column in view, none scrolled off to the side: when the contents are wider than the
// table, the widest columns give up room (their texts shortened in the middle, whole in the
// tool tip) down to what their heading needs.
void FitColumns(QTableWidget* t)
{
    // Measuring the contents can show the scroll bar and resize the viewport, which calls this
    // again with the widths half set.
    static bool fitting = false;
    if (fitting)
        return;
    fitting = true;
    QHeaderView* h = t->horizontalHeader();
    h->setStretchLastSection(false);
    t->resizeColumnsToContents();
    const int n = t->columnCount();
    const int room = t->viewport()->width();
    std::vector<int> want(static_cast<size_t>(n)), least(static_cast<size_t>(n));
    const int margin = 2 * h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h) + 4;
    int total = 0;
    for (int c = 0; c < n; ++c) {
        const QTableWidgetItem* head = t->horizontalHeaderItem(c);
        const int heading = (head ? h->fontMetrics().horizontalAdvance(head->text()) : 0) + margin;
        want[size_t(c)] = h->sectionSize(c);
        least[size_t(c)] = std::min(want[size_t(c)], heading);
        total += want[size_t(c)];
    }
    if (total > room) {
        // The largest width w that every column may keep (more when it needs less) and that
        // fits the room.
        const auto widthAt = [&](int w) {
            int sum = 0;
            for (int c = 0; c < n; ++c)
                sum += std::max(least[size_t(c)], std::min(want[size_t(c)], w));
            return sum;
        };
        int lo = 0, hi = *std::max_element(want.begin(), want.end());
        while (lo < hi) {
            const int mid = (lo + hi + 1) / 2;
            if (widthAt(mid) <= room)
                lo = mid;
            else
                hi = mid - 1;
        }
        for (int c = 0; c < n; ++c)
            h->resizeSection(c, std::max(least[size_t(c)], std::min(want[size_t(c)], lo)));
    }
    h->setStretchLastSection(true);
    t->resizeRowsToContents(); // a shortened column wraps its words onto more lines
    fitting = false;
}

// Fits the columns again whenever the watched viewport changes its size. It is a child of the
// table and goes with it.
class ColumnFitter : public QObject {
public:
    explicit ColumnFitter(QTableWidget* t) : QObject(t), table_(t) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Resize && table_)
            FitColumns(table_);
        // The event is only observed; the viewport must still handle its own resize.
        return false;
    }

private:
    QPointer<QTableWidget> table_;
};

} // namespace

QWidget* MakeTable(Control& c, const QJsonObject& o, QWidget* parent)
{
    auto* t = new QTableWidget(parent);
    QStringList heads;
    for (const QJsonValue& v : o.value("columns").toArray())
        heads << v.toString();
    t->setColumnCount(int(heads.size()));
    t->setHorizontalHeaderLabels(heads);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    // "multi_select": rows picked together with Ctrl or Shift, as in a file list.
    t->setSelectionMode(o.value("multi_select").toBool() ? QAbstractItemView::ExtendedSelection
                                                          : QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->verticalHeader()->hide();
    t->horizontalHeader()->setStretchLastSection(true);
    // Words wrap where a column gives up room; a word longer than the column (a device path)
    // keeps its start and its end.
    t->setWordWrap(true);
    t->setTextElideMode(Qt::ElideMiddle);
    t->viewport()->installEventFilter(new ColumnFitter(t));
    // The columns always fit the width: nothing to scroll to the side.
    t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const int panel = c.panel, id = c.id;
    QObject::connect(t, &QTableWidget::itemSelectionChanged, t,
                     [panel, id] { Dispatch(panel, id, Event::ValueChanged); });
    QObject::connect(t, &QTableWidget::cellActivated, t,
                     [panel, id](int row, int) { Dispatch(panel, id, Event::Commit, row); });
    return t;
}

int SetTableRows(int panel, int control, const std::vector<std::vector<std::string>>& rows)
{
    int err = 0;
    QTableWidget* t = TableOf(panel, control, err);
    if (!t)
        return err;
    const QSignalBlocker block(t);
    const int selected = t->currentRow();
    t->clearContents();
    t->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r)
        for (int col = 0; col < t->columnCount() && col < int(rows[r].size()); ++col) {
            auto* item = new QTableWidgetItem(QString::fromStdString(rows[r][col]));
            item->setToolTip(item->text()); // whole, where the column shortens it
            t->setItem(r, col, item);
        }
    FitColumns(t);
    // Again once the rows' layout has settled (a scroll bar shown or gone changes the room).
    QTimer::singleShot(0, t, [t] { FitColumns(t); });
    if (selected >= 0 && selected < t->rowCount())
        t->selectRow(selected);
    else
        t->clearSelection();
    return UIE_NO_ERROR;
}

int GetTableRowCount(int panel, int control, int& rows)
{
    int err = 0;
    QTableWidget* t = TableOf(panel, control, err);
    if (!t)
        return err;
    rows = t->rowCount();
    return UIE_NO_ERROR;
}

int GetTableCell(int panel, int control, int row, int column, std::string& text)
{
    int err = 0;
    QTableWidget* t = TableOf(panel, control, err);
    if (!t)
        return err;
    // Rows and columns count from 0; text is left untouched on an error.
    if (row < 0 || row >= t->rowCount() || column < 0 || column >= t->columnCount())
        return UIE_BAD_VALUE_TYPE;
    const QTableWidgetItem* item = t->item(row, column);
    text = item ? item->text().toStdString() : std::string{};
    return UIE_NO_ERROR;
}

int GetActiveTableRow(int panel, int control, int& row)
{
    int err = 0;
    QTableWidget* t = TableOf(panel, control, err);
    if (!t)
        return err;
    // Asks the selection, not the current cell, which can remain when nothing is selected. Single
    // selection allows one row at most; -1 means none.
    const auto sel = t->selectionModel()->selectedRows();
    row = sel.isEmpty() ? -1 : sel.first().row();
    return UIE_NO_ERROR;
}

int GetSelectedTableRows(int panel, int control, std::vector<int>& rows)
{
    int err = 0;
    QTableWidget* t = TableOf(panel, control, err);
    if (!t)
        return err;
    rows.clear();
    for (const QModelIndex& i : t->selectionModel()->selectedRows())
        rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return UIE_NO_ERROR;
}

int SetActiveTableRow(int panel, int control, int row)
{
    int err = 0;
    QTableWidget* t = TableOf(panel, control, err);
    if (!t)
        return err;
    // Selecting a row from the program raises no ValueChanged.
    const QSignalBlocker block(t);
    // A row out of range, such as -1, clears the selection and is no error.
    if (row >= 0 && row < t->rowCount())
        t->selectRow(row);
    else
        t->clearSelection();
    return UIE_NO_ERROR;
}

int SetPanelTimer(int panel, double seconds, void (*tick)())
{
    Panel* p = FindPanel(panel);
    if (!p)
        return UIE_BAD_HANDLE;
    // deleteLater, because tick may call this function from inside the old timer's own timeout.
    // The index operator adds a null entry for a panel without a timer; the erase below removes
    // it.
    if (QTimer* old = panelTimers[panel])
        old->deleteLater();
    panelTimers.erase(panel);
    // Zero or negative seconds, or no tick, just stop the panel's timer.
    if (seconds <= 0.0 || !tick)
        return UIE_NO_ERROR;
    auto* timer = new QTimer(p->widget); // goes with the panel
    QObject::connect(timer, &QTimer::timeout, timer, [panel, tick] {
        // Looked up again at each timeout. While the panel is hidden the timer keeps running but
        // its ticks are skipped.
        if (Panel* q = FindPanel(panel); q && q->widget->isVisible())
            tick();
    });
    // Whole milliseconds, cut off: 0.25 s gives 250. Less than a millisecond gives 0, which fires
    // on every pass of the event loop.
    timer->start(static_cast<int>(seconds * 1000.0));
    panelTimers[panel] = timer;
    return UIE_NO_ERROR;
}

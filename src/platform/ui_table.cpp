// Tables (rows of text under named columns) and the periodic refresh of a shown panel.
// A click that selects a row is ValueChanged; a double click or Enter on a row is Commit.
#include "platform/ui_state.h"

#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QTableWidget>
#include <QTimer>

#include <map>

namespace {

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

std::map<int, QPointer<QTimer>> panelTimers;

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
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->verticalHeader()->hide();
    t->horizontalHeader()->setStretchLastSection(true);
    t->setWordWrap(false);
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
        for (int col = 0; col < t->columnCount() && col < int(rows[r].size()); ++col)
            t->setItem(r, col, new QTableWidgetItem(QString::fromStdString(rows[r][col])));
    t->resizeColumnsToContents();
    t->horizontalHeader()->setStretchLastSection(true);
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
    const auto sel = t->selectionModel()->selectedRows();
    row = sel.isEmpty() ? -1 : sel.first().row();
    return UIE_NO_ERROR;
}

int SetActiveTableRow(int panel, int control, int row)
{
    int err = 0;
    QTableWidget* t = TableOf(panel, control, err);
    if (!t)
        return err;
    const QSignalBlocker block(t);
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
    if (QTimer* old = panelTimers[panel])
        old->deleteLater();
    panelTimers.erase(panel);
    if (seconds <= 0.0 || !tick)
        return UIE_NO_ERROR;
    auto* timer = new QTimer(p->widget); // goes with the panel
    QObject::connect(timer, &QTimer::timeout, timer, [panel, tick] {
        if (Panel* q = FindPanel(panel); q && q->widget->isVisible())
            tick();
    });
    timer->start(static_cast<int>(seconds * 1000.0));
    panelTimers[panel] = timer;
    return UIE_NO_ERROR;
}

// Marks beside controls: a small filled triangle after the caption (or in the top right
// corner of a control without one, a button), with its own tool tip. The shape carries the
// meaning, so the mark reads without its colour.
#include "platform/ui_state.h"

#include <QLabel>

#include <algorithm>

namespace {

const QColor kMarkColor(176, 80, 0); // dark amber: set off from black text, not the only cue

bool HasCaption(const Control& c) { return c.label && !c.label->text().isEmpty(); }

QLabel* MakeMark(Control& c)
{
    auto* l = new QLabel(QString::fromUtf8(kCtrlMarkGlyph), c.box->parentWidget());
    QFont f = l->font();
    f.setBold(true);
    if (!HasCaption(c)) // in a button's corner: smaller, and clicks go through to the button
        f.setPointSizeF(std::max(5.0, f.pointSizeF() * 0.75));
    l->setFont(f);
    l->setAttribute(Qt::WA_TransparentForMouseEvents, !HasCaption(c));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, kMarkColor);
    l->setPalette(pal);
    l->adjustSize();
    return l;
}

} // namespace

void PlaceMark(Control& c)
{
    if (!c.mark || !c.box)
        return;
    const bool shown = !c.markTip.empty() && !c.box->isHidden();
    c.mark->setVisible(shown);
    if (!shown)
        return;
    const QSize s = c.mark->sizeHint();
    if (HasCaption(c)) {
        const QRect l = c.label->geometry();
        c.mark->setGeometry(l.right() + 4, l.top() + (l.height() - s.height()) / 2, s.width(), s.height());
    } else {
        const QRect box = c.box->geometry();
        c.mark->setGeometry(box.right() - s.width() - 2, box.top() + 1, s.width(), s.height());
    }
    c.mark->raise();
}

int SetCtrlMark(int panel, int control, std::string_view tip)
{
    int err = 0;
    Control* c = FindCtrl(panel, control, err);
    if (!c)
        return err;
    if (c->markTip == tip)
        return UIE_NO_ERROR;
    c->markTip = std::string(tip);
    if (!tip.empty() && !c->mark)
        c->mark = MakeMark(*c);
    if (c->mark)
        c->mark->setToolTip(QString::fromStdString(c->markTip));
    c->box->setToolTip(ShownToolTip(*c));
    PlaceMark(*c);
    return UIE_NO_ERROR;
}

int GetCtrlMark(int panel, int control, std::string& tip)
{
    int err = 0;
    Control* c = FindCtrl(panel, control, err);
    if (!c)
        return err;
    tip = c->markTip;
    return tip.empty() ? 0 : 1;
}

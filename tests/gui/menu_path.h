// The main window's menu entries reached by their titles, as a person finds them, and
// triggered through their real actions.
#pragma once

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QStringList>

#include <gtest/gtest.h>

#include "app/menubar.h"
#include "panels/panels.h"
#include "platform/ui_testing.h"

// The title as shown: without the mnemonic's '&' and the keys after a tab.
inline QString PlainMenuText(QString text)
{
    if (const int tab = text.indexOf('\t'); tab >= 0)
        text = text.left(tab);
    return text.remove('&');
}

// The action at a path of titles, e.g. {"Video", "Freeze reference"}; null when there is none.
inline QAction* MenuEntry(const QStringList& path)
{
    QMenuBar* bar = PanelWindow(pPA) ? PanelWindow(pPA)->findChild<QMenuBar*>() : nullptr;
    if (!bar)
        return nullptr;
    QList<QAction*> actions = bar->actions();
    QAction* found = nullptr;
    for (const QString& step : path) {
        found = nullptr;
        for (QAction* a : actions)
            if (PlainMenuText(a->text()) == step)
                found = a;
        if (!found)
            return nullptr;
        actions = found->menu() ? found->menu()->actions() : QList<QAction*>{};
    }
    return found;
}

inline void TriggerEntry(const QStringList& path)
{
    QAction* a = MenuEntry(path);
    ASSERT_NE(a, nullptr) << path.join(" > ").toStdString();
    a->trigger();
}

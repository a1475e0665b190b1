// SPDX-License-Identifier: GPL-3.0-or-later
// A small ribbon: application menu, quick access bar, tabs of titled panels, a zoom group at
// the right of the tab row, key tips. Built from the ribbon table; commands are QActions
// owned by the frame, so menu, ribbon and keyboard share one enabled state.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/ribbon_table.h"

class QAction;
class QGridLayout;
class QKeyEvent;
class QLabel;
class QMenu;
class QStackedWidget;
class QTabBar;
class QToolButton;

namespace veltane {

// The ribbon above the main window's view.
class CRibbonBar : public QWidget {
    Q_OBJECT

public:
    using ActionFor = std::function<QAction*(const RibbonElement&)>;
    CRibbonBar(const ActionFor& actionFor, QWidget* parent = nullptr);

    // Edits, sliders, the progress bar, the format list and the links, by identifier.
    QWidget* Control(int id) const;
    const std::map<int, QWidget*>& Controls() const { return m_controls; }
    QMenu* ApplicationMenu() const { return m_appMenu; }
    QMenu* EditMenu() const { return m_editMenu; }
    QMenu* HelpMenu() const { return m_helpMenu; }
    QTabBar* Tabs() const { return m_tabs; }
    void SetRecentFiles(const QStringList& paths);

    // Alt shows the key tips; the next letter presses the element that carries it.
    void ShowKeyTips(bool show);
    bool KeyTipsShown() const { return m_keyTipsShown; }
    bool PressKeyTip(const QString& key);

signals:
    void recentFileChosen(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    QToolButton* MakeButton(const RibbonElement& e, bool large);
    QWidget* MakeElement(const RibbonElement& e);
    QWidget* MakeField(const RibbonElement& e);
    QWidget* MakeSlider(const RibbonElement& e);
    QWidget* BuildTab(const char* tab);
    void BuildTabRow();
    void BuildApplicationMenu();
    // The menus "编辑" and "帮助" of the table's items of `kind`, and their buttons.
    QToolButton* MakeMenuButton(RibbonKind kind, const QString& title, const char* name,
                                const char* keyTip, QMenu*& menu, QWidget* parent);
    void AddKeyTip(QWidget* target, const char* keyTip);
    void HideOrPlaceBadges(bool show);
    // Alt alone toggles the tips; while they show, a letter presses its element. True: used.
    bool KeyTipKey(QKeyEvent* key);

    ActionFor m_actionFor;
    QToolButton* m_appButton = nullptr;
    QMenu* m_appMenu = nullptr;
    QMenu* m_editMenu = nullptr;
    QMenu* m_helpMenu = nullptr;
    QAction* m_recentSection = nullptr;
    std::vector<QAction*> m_recentActions;
    QTabBar* m_tabs = nullptr;
    QStackedWidget* m_pages = nullptr;
    std::map<int, QWidget*> m_controls;
    struct KeyTip {
        QWidget* target;
        QString key;
        QLabel* badge;
    };
    std::vector<KeyTip> m_keyTips;
    bool m_keyTipsShown = false;
    bool m_altAlone = false;
    QPointer<QWidget> m_focusBefore;  // given back when the tips go
};

// The dark look of ribbon and status bar.
QString RibbonStyleSheet();

}  // namespace veltane

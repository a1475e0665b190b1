// SPDX-License-Identifier: GPL-3.0-or-later
// The ribbon widget.
#include "app/c_ribbon_bar.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QSlider>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "app/ribbon_icons.h"
#include "resources/resource_ids.h"

namespace veltane {

namespace {

constexpr int kRowsPerColumn = 3;
// A slider's edit partner carries the slider's identifier plus this.
constexpr int kEditAfterSlider = ID_PROY_EDITOR1 - IDC_PROY_SLIDER1;
static_assert(ID_PROC_EDITOR3 - IDC_PROC_SLIDER3 == kEditAfterSlider);

// "description\ntooltip" -> (description, tooltip title).
std::pair<QString, QString> SplitPrompt(const char* prompt) {
    const QString p = RibbonText(prompt);
    const int nl = p.indexOf('\n');
    if (nl < 0) return {p, QString()};
    return {p.left(nl), p.mid(nl + 1)};
}

QString PlainText(const char* text) { return RibbonText(text).remove('&'); }

void ApplyPrompt(QWidget* w, const RibbonElement& e) {
    const auto [description, title] = SplitPrompt(e.prompt);
    QString head = title.isEmpty() ? PlainText(e.text) : title;
    QString tip = head.isEmpty() ? description : "<b>" + head.toHtmlEscaped() + "</b>";
    if (!head.isEmpty() && !description.isEmpty()) tip += "<br>" + description.toHtmlEscaped();
    if (!tip.isEmpty()) w->setToolTip(tip);
    if (!description.isEmpty()) w->setStatusTip(description);
}

// A ribbon button follows its command's enabled state but keeps its own caption.
void FollowAction(QToolButton* b, QAction* a) {
    b->setEnabled(a->isEnabled());
    QObject::connect(a, &QAction::changed, b, [b, a] { b->setEnabled(a->isEnabled()); });
    QObject::connect(b, &QToolButton::clicked, a, [a] { a->trigger(); });
}

}  // namespace

CRibbonBar::CRibbonBar(const ActionFor& actionFor, QWidget* parent)
    : QWidget(parent), m_actionFor(actionFor) {
    setObjectName("ribbonBar");
    setAttribute(Qt::WA_StyledBackground, true);
    // What the style sheet leaves to the base style (split-button arrows, slider grooves)
    // is drawn from this palette, so nothing light shows through on the dark ribbon.
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor(0x2d, 0x2d, 0x30));
    dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3e));
    dark.setColor(QPalette::ButtonText, QColor(0xe6, 0xe6, 0xe6));
    dark.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x20));
    dark.setColor(QPalette::Text, QColor(0xf0, 0xf0, 0xf0));
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0x7f, 0xd8));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x76, 0x76, 0x7c));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x76, 0x76, 0x7c));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x8a, 0x8a, 0x90));
    setPalette(dark);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    BuildApplicationMenu();
    BuildTabRow();

    m_pages = new QStackedWidget(this);
    m_pages->setObjectName("ribbonPages");
    for (const char* tab : RibbonTabs()) m_pages->addWidget(BuildTab(tab));
    connect(m_tabs, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);
    column->addWidget(m_pages);
    // Alt comes to the window when the focused widget leaves it; the tips' own letters come
    // here, as the ribbon takes the focus while they show.
    if (parent) parent->window()->installEventFilter(this);
}

QWidget* CRibbonBar::Control(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void CRibbonBar::BuildApplicationMenu() {
    m_appMenu = new QMenu(this);
    m_appMenu->setObjectName("applicationMenu");
    QAction* bottom = nullptr;
    for (const RibbonElement& e : RibbonTable()) {
        if (e.kind == RibbonKind::MenuItem) {
            m_appMenu->addAction(m_actionFor(e));
        } else if (e.kind == RibbonKind::MenuBottom) {
            bottom = m_actionFor(e);
        } else if (e.kind == RibbonKind::RecentList) {
            m_appMenu->addSeparator();
            // A header of our own: the base style draws a menu section as a bare line.
            auto* header = new QLabel(RibbonText(e.text));
            header->setObjectName("recentHeader");
            auto* headerAction = new QWidgetAction(m_appMenu);
            headerAction->setDefaultWidget(header);
            headerAction->setEnabled(false);
            m_appMenu->addAction(headerAction);
            m_recentSection = headerAction;
            m_appMenu->setMinimumWidth(e.width);
        }
    }
    m_appMenu->addSeparator();
    if (bottom) m_appMenu->addAction(bottom);
}

QToolButton* CRibbonBar::MakeMenuButton(RibbonKind kind, const QString& title, const char* name,
                                        const char* keyTip, QMenu*& menu, QWidget* parent) {
    menu = new QMenu(this);
    menu->setObjectName(QString(name) + "Menu");
    for (const RibbonElement& e : RibbonTable()) {
        if (e.kind == kind) {
            menu->addAction(m_actionFor(e));
        } else if (e.kind == RibbonKind::MenuSeparator && menu->objectName() == e.name) {
            menu->addSeparator();
        }
    }
    auto* button = new QToolButton(parent);
    button->setObjectName(QString(name) + "MenuButton");
    button->setText(title);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setMenu(menu);
    AddKeyTip(button, keyTip);
    return button;
}

void CRibbonBar::SetRecentFiles(const QStringList& paths) {
    for (QAction* a : m_recentActions) {
        m_appMenu->removeAction(a);
        a->deleteLater();
    }
    m_recentActions.clear();
    // Recent entries sit between the section header and the bottom separator.
    const QList<QAction*> all = m_appMenu->actions();
    const int sectionIndex = all.indexOf(m_recentSection);
    QAction* before = sectionIndex + 1 < all.size() ? all[sectionIndex + 1] : nullptr;
    for (int i = 0; i < paths.size(); ++i) {
        const QString label = QString("&%1 %2").arg(i + 1).arg(QFileInfo(paths[i]).fileName());
        auto* a = new QAction(label, m_appMenu);
        a->setToolTip(paths[i]);
        a->setStatusTip(paths[i]);
        const QString path = paths[i];
        connect(a, &QAction::triggered, this, [this, path] { emit recentFileChosen(path); });
        m_appMenu->insertAction(before, a);
        m_recentActions.push_back(a);
    }
}

QToolButton* CRibbonBar::MakeButton(const RibbonElement& e, bool large) {
    QAction* a = m_actionFor(e);
    auto* b = new QToolButton;
    b->setObjectName(e.name);
    b->setText(PlainText(e.text));
    b->setIcon(RibbonIcon(e.icon));
    b->setAutoRaise(true);
    if (large) {
        b->setIconSize(QSize(32, 32));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setProperty("large", true);
        b->setMinimumWidth(52);
        b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    } else {
        b->setIconSize(QSize(16, 16));
        b->setToolButtonStyle(b->text().isEmpty() ? Qt::ToolButtonIconOnly
                                                  : Qt::ToolButtonTextBesideIcon);
    }
    ApplyPrompt(b, e);
    FollowAction(b, a);
    AddKeyTip(b, e.keyTip);
    return b;
}

// An edit or the format list, with its caption in an unnamed box.
QWidget* CRibbonBar::MakeField(const RibbonElement& e) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(4);
    if (*e.text) row->addWidget(new QLabel(RibbonText(e.text)));
    QWidget* field;
    if (e.kind == RibbonKind::Edit) {
        auto* edit = new QLineEdit(QString::fromUtf8(e.initialText));
        field = edit;
    } else {
        auto* list = new QComboBox;
        for (const char* item : SaveFormatItems()) list->addItem(RibbonText(item));
        field = list;
    }
    field->setObjectName(e.name);
    field->setFixedWidth(e.width + 10);
    ApplyPrompt(field, e);
    row->addWidget(field);
    row->addStretch();
    m_controls.emplace(e.id, field);
    return box;
}

// A slider between its "−" and "+" buttons.
QWidget* CRibbonBar::MakeSlider(const RibbonElement& e) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(e.name);
    slider->setRange(e.minimum, e.maximum);
    slider->setValue(e.initial);
    slider->setFixedWidth(e.width);
    // A step the eye can see: gamma moves by 0.1, not by 0.01 per key or wheel notch.
    slider->setSingleStep(e.step);
    slider->setPageStep(std::max(e.step, slider->pageStep()));
    // The zoom buttons at the ends step the slider by one unit.
    auto* minus = new QToolButton;
    minus->setText("−");
    minus->setAutoRaise(true);
    minus->setObjectName(QString(e.name) + "_dn");
    auto* plus = new QToolButton;
    plus->setText("+");
    plus->setAutoRaise(true);
    plus->setObjectName(QString(e.name) + "_up");
    connect(minus, &QToolButton::clicked, slider,
            [slider] { slider->triggerAction(QAbstractSlider::SliderSingleStepSub); });
    connect(plus, &QToolButton::clicked, slider,
            [slider] { slider->triggerAction(QAbstractSlider::SliderSingleStepAdd); });
    row->addWidget(minus);
    row->addWidget(slider);
    row->addWidget(plus);
    box->setEnabled(true);
    m_controls.emplace(e.id, slider);
    return box;
}

QWidget* CRibbonBar::MakeElement(const RibbonElement& e) {
    switch (e.kind) {
        case RibbonKind::Button:
            return MakeButton(e, false);
        case RibbonKind::LargeButton:
            return MakeButton(e, true);
        case RibbonKind::Edit:
        case RibbonKind::ComboList:
            return MakeField(e);
        case RibbonKind::Progress: {
            auto* bar = new QProgressBar;
            bar->setObjectName(e.name);
            bar->setRange(e.minimum, e.maximum);
            bar->setValue(0);
            bar->setTextVisible(false);
            bar->setFixedSize(e.width, 14);
            m_controls.emplace(e.id, bar);
            return bar;
        }
        case RibbonKind::Slider:
            return MakeSlider(e);
        case RibbonKind::Link: {
            auto* b = new QToolButton;
            b->setObjectName(e.name);
            b->setText(RibbonText(e.text));
            b->setAutoRaise(true);
            b->setProperty("link", true);
            b->setCursor(Qt::PointingHandCursor);
            FollowAction(b, m_actionFor(e));
            m_controls.emplace(e.id, b);
            return b;
        }
        default:
            return nullptr;
    }
}

QWidget* CRibbonBar::BuildTab(const char* tab) {
    auto* page = new QWidget;
    page->setObjectName(QString("tab_") + tab);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(4, 3, 4, 1);
    row->setSpacing(0);
    const QString tabName = QString::fromUtf8(tab);

    QString current;
    QGridLayout* grid = nullptr;
    int column = -1, rowInColumn = kRowsPerColumn;
    std::map<int, int> sliderRows;  // slider id -> grid row, for the edit partners
    for (const RibbonElement& e : RibbonTable()) {
        if (QString::fromUtf8(e.tab) != tabName) continue;
        const QString panel = QString::fromUtf8(e.panel);
        if (panel != current) {
            current = panel;
            auto* frame = new QFrame;
            frame->setObjectName("ribbonPanel");
            auto* v = new QVBoxLayout(frame);
            v->setContentsMargins(6, 2, 6, 0);
            v->setSpacing(0);
            grid = new QGridLayout;
            grid->setHorizontalSpacing(6);
            grid->setVerticalSpacing(1);
            v->addLayout(grid, 1);
            auto* title = new QLabel(RibbonText(e.panel));
            title->setObjectName("ribbonPanelTitle");
            title->setAlignment(Qt::AlignCenter);
            v->addWidget(title);
            row->addWidget(frame);
            column = -1;
            rowInColumn = kRowsPerColumn;
            sliderRows.clear();
        }
        QWidget* w = MakeElement(e);
        if (!w) continue;
        if (e.kind == RibbonKind::Slider) {
            // Each slider gets a row of its own: caption and edit partner in front of it.
            const int r = static_cast<int>(sliderRows.size());
            sliderRows[e.id] = r;
            grid->addWidget(w, r, 1);
            column = 1;
            rowInColumn = kRowsPerColumn;
            continue;
        }
        if (e.kind == RibbonKind::Edit && sliderRows.count(e.id - kEditAfterSlider)) {
            grid->addWidget(w, sliderRows[e.id - kEditAfterSlider], 0, Qt::AlignRight);
            continue;
        }
        if (e.kind == RibbonKind::LargeButton) {
            ++column;
            grid->addWidget(w, 0, column, kRowsPerColumn, 1);
            rowInColumn = kRowsPerColumn;
            continue;
        }
        if (rowInColumn >= kRowsPerColumn) {
            ++column;
            rowInColumn = 0;
        }
        grid->addWidget(w, rowInColumn++, column, Qt::AlignLeft | Qt::AlignVCenter);
    }
    row->addStretch(1);
    return page;
}

void CRibbonBar::BuildTabRow() {
    auto* bar = new QWidget(this);
    bar->setObjectName("ribbonTabRow");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 6, 0);
    row->setSpacing(2);

    m_appButton = new QToolButton(bar);
    m_appButton->setObjectName("applicationButton");
    m_appButton->setText(tr("文件"));
    m_appButton->setPopupMode(QToolButton::InstantPopup);
    m_appButton->setMenu(m_appMenu);
    AddKeyTip(m_appButton, "F");
    row->addWidget(m_appButton);
    row->addWidget(
        MakeMenuButton(RibbonKind::EditMenuItem, tr("编辑"), "edit", "E", m_editMenu, bar));
    row->addWidget(
        MakeMenuButton(RibbonKind::HelpMenuItem, tr("帮助"), "help", "H", m_helpMenu, bar));

    QToolButton* split = nullptr;
    QWidget* zoomGroup = new QWidget(bar);
    zoomGroup->setObjectName("zoomGroup");
    auto* zoomRow = new QHBoxLayout(zoomGroup);
    zoomRow->setContentsMargins(0, 0, 0, 0);
    zoomRow->setSpacing(2);
    for (const RibbonElement& e : RibbonTable()) {
        switch (e.kind) {
            case RibbonKind::QuickAccess: {
                QToolButton* b = MakeButton(e, false);
                b->setObjectName(QString("qat_") + e.name);
                b->setToolButtonStyle(Qt::ToolButtonIconOnly);
                b->setToolTip(PlainText(e.text));
                row->addWidget(b);
                break;
            }
            case RibbonKind::TabRowButton:
                zoomRow->addWidget(MakeButton(e, false));
                break;
            case RibbonKind::SplitButton: {
                split = MakeButton(e, false);
                split->setPopupMode(QToolButton::MenuButtonPopup);
                split->setMenu(new QMenu(split));
                zoomRow->addWidget(split);
                break;
            }
            case RibbonKind::SplitItem:
                if (split) split->menu()->addAction(m_actionFor(e));
                break;
            case RibbonKind::TabRowEdit: {
                // Caption and edit in one unnamed box, so the caption greys with the edit.
                auto* box = new QWidget;
                auto* boxRow = new QHBoxLayout(box);
                boxRow->setContentsMargins(0, 0, 0, 0);
                boxRow->setSpacing(3);
                boxRow->addWidget(new QLabel(RibbonText(e.text)));
                auto* edit = new QLineEdit;
                edit->setObjectName(e.name);
                edit->setFixedWidth(e.width + 12);
                boxRow->addWidget(edit);
                zoomRow->addWidget(box);
                m_controls.emplace(e.id, edit);
                break;
            }
            default:
                break;
        }
    }
    row->addSpacing(10);
    m_tabs = new QTabBar(bar);
    m_tabs->setObjectName("ribbonTabs");
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(false);
    m_tabs->setUsesScrollButtons(false);
    for (const char* tab : RibbonTabs()) m_tabs->addTab(RibbonText(tab));
    row->addWidget(m_tabs, 0, Qt::AlignBottom);
    row->addStretch(1);
    row->addWidget(zoomGroup);
    layout()->addWidget(bar);
}

void CRibbonBar::AddKeyTip(QWidget* target, const char* keyTip) {
    if (!keyTip || !*keyTip) return;
    auto* badge = new QLabel(QString::fromUtf8(keyTip), this);
    badge->setObjectName("keyTip");
    badge->setAlignment(Qt::AlignCenter);
    badge->setMinimumSize(16, 16);
    badge->hide();
    target->setProperty("keyTip", QString::fromUtf8(keyTip));
    m_keyTips.push_back({target, QString::fromUtf8(keyTip), badge});
}

void CRibbonBar::ShowKeyTips(bool show) {
    if (show && !m_keyTipsShown) {
        m_focusBefore = QApplication::focusWidget();
        setFocus(Qt::ShortcutFocusReason);
    } else if (!show && m_keyTipsShown && hasFocus() && m_focusBefore) {
        m_focusBefore->setFocus(Qt::ShortcutFocusReason);
    }
    HideOrPlaceBadges(show);
}

void CRibbonBar::HideOrPlaceBadges(bool show) {
    m_keyTipsShown = show;
    for (const KeyTip& k : m_keyTips) {
        if (!show || !k.target->isVisible()) {
            k.badge->hide();
            continue;
        }
        k.badge->adjustSize();
        const QPoint at = k.target->mapTo(this, QPoint(k.target->width() / 2, k.target->height()));
        k.badge->move(at.x() - k.badge->width() / 2, at.y() - k.badge->height() + 4);
        k.badge->raise();
        k.badge->show();
    }
}

bool CRibbonBar::PressKeyTip(const QString& key) {
    // Two elements may share a letter ("关闭图像" and "退出程序"): the first enabled one wins.
    bool known = false;
    for (const KeyTip& k : m_keyTips) {
        if (k.key.compare(key, Qt::CaseInsensitive) != 0 || !k.target->isVisible()) continue;
        known = true;
        auto* b = qobject_cast<QToolButton*>(k.target);
        if (!b || !b->isEnabled()) continue;
        ShowKeyTips(false);
        if (b->menu() && b->popupMode() == QToolButton::InstantPopup)
            b->showMenu();
        else
            b->click();
        return true;
    }
    if (known) ShowKeyTips(false);
    return known;
}

bool CRibbonBar::KeyTipKey(QKeyEvent* key) {
    if (key->isAutoRepeat()) return false;
    if (key->type() == QEvent::KeyRelease) {
        if (key->key() != Qt::Key_Alt || !m_altAlone) return false;
        m_altAlone = false;
        ShowKeyTips(!m_keyTipsShown);
        return true;
    }
    if (key->key() == Qt::Key_Alt) {
        m_altAlone = true;
        return false;
    }
    m_altAlone = false;
    if (!m_keyTipsShown) return false;
    if (key->key() == Qt::Key_Escape) {
        ShowKeyTips(false);
        return true;
    }
    const QString text = key->text().toUpper();
    if (!text.isEmpty() && PressKeyTip(text)) return true;
    ShowKeyTips(false);
    return false;
}

bool CRibbonBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window()) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            if (KeyTipKey(static_cast<QKeyEvent*>(event))) return true;
            break;
        case QEvent::MouseButtonPress:
        case QEvent::WindowDeactivate:
            if (m_keyTipsShown) ShowKeyTips(false);
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

bool CRibbonBar::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::ShortcutOverride:
            // While the tips show, a letter is a tip, not the accelerator it also is ("R", "L").
            if (m_keyTipsShown) {
                event->accept();
                return true;
            }
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            if (KeyTipKey(static_cast<QKeyEvent*>(event))) return true;
            break;
        case QEvent::FocusOut:
            // A click elsewhere took the focus: the tips go, the focus stays where it went.
            if (m_keyTipsShown) HideOrPlaceBadges(false);
            break;
        default:
            break;
    }
    return QWidget::event(event);
}

QString RibbonStyleSheet() {
    return R"(
#ribbonBar { background: #2d2d30; }
#ribbonTabRow { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #1b1b1c, stop:1 #252526); }
#ribbonBar QLabel, #ribbonBar QToolButton { color: #e6e6e6; }
#applicationButton { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #3d7fd8, stop:1 #1f5fb8);
    color: white; font-weight: bold; padding: 4px 16px; border: none; margin-right: 4px; }
#applicationButton::menu-indicator { image: none; }
#applicationButton:hover { background: #4a8ee6; }
#editMenuButton, #helpMenuButton { background: transparent; padding: 4px 10px; border: none; }
#editMenuButton::menu-indicator, #helpMenuButton::menu-indicator { image: none; }
#editMenuButton:hover, #helpMenuButton:hover { background: #3a3a3e; }
#ribbonTabs::tab { background: transparent; color: #c8c8c8; padding: 5px 10px; border: none;
    border-top-left-radius: 3px; border-top-right-radius: 3px; }
#ribbonTabs::tab:selected { background: #3a3a3e; color: white; }
#ribbonTabs::tab:hover:!selected { background: #333337; }
#ribbonPages { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #3a3a3e, stop:1 #2c2c30);
    border-bottom: 1px solid #111; }
#ribbonPanel { border-right: 1px solid #4a4a50; }
#ribbonPanelTitle { color: #a8a8b0; font-size: 9pt; padding: 1px 0 2px 0; }
#ribbonBar QToolButton { border: 1px solid transparent; border-radius: 3px; padding: 2px 4px; }
#ribbonBar QToolButton:hover { background: #505058; border-color: #6a6a74; }
#ribbonBar QToolButton:pressed { background: #5c7fb0; }
#ribbonBar QToolButton:disabled { color: #76767c; }
#ribbonBar QToolButton[popupMode="1"] { padding-right: 14px; }
#ribbonBar QToolButton::menu-button { border: none; border-left: 1px solid #4a4a50; width: 12px; }
#ribbonBar QToolButton::menu-button:hover { background: #505058; }
#ribbonBar QToolButton[link="true"] { color: #7fb6ff; text-decoration: underline; }
#ribbonBar QToolButton[link="true"]:disabled { color: #5a6a80; }
#ribbonBar QLineEdit, #ribbonBar QComboBox { background: #1e1e20; color: #f0f0f0;
    border: 1px solid #5a5a62; border-radius: 2px; padding: 1px 3px; selection-background-color: #3d7fd8; }
#ribbonBar QLineEdit:disabled, #ribbonBar QComboBox:disabled { color: #8a8a90; background: #2a2a2c;
    border-color: #444; }
#ribbonBar QLabel:disabled { color: #7a7a80; }
#ribbonBar QComboBox QAbstractItemView { background: #1e1e20; color: #f0f0f0;
    selection-background-color: #3d7fd8; }
#ribbonBar QProgressBar { background: #1e1e20; border: 1px solid #5a5a62; border-radius: 2px; }
#ribbonBar QProgressBar::chunk { background: qlineargradient(x1:0,y1:0,x2:0,y2:1,
    stop:0 #6fbf6f, stop:1 #3d9a3d); }
#ribbonBar QSlider::groove:horizontal { height: 4px; background: #1e1e20; border: 1px solid #5a5a62; }
#ribbonBar QSlider::handle:horizontal { width: 8px; margin: -5px 0; background: #d0d0d8;
    border: 1px solid #888; border-radius: 2px; }
#ribbonBar QSlider::handle:horizontal:disabled { background: #66666c; }
#ribbonBar QLabel#keyTip { background: #f5f0c8; color: #202020; border: 1px solid #806f30;
    padding: 0 3px; font-size: 8pt; font-weight: bold; }
QMenu#applicationMenu { background: #2d2d30; color: #e6e6e6; border: 1px solid #555; }
QMenu#applicationMenu::item { padding: 6px 24px 6px 12px; }
QMenu#applicationMenu::item:selected { background: #3d7fd8; }
QMenu#applicationMenu::item:disabled { color: #76767c; }
QMenu#applicationMenu QLabel#recentHeader { color: #a8c8ff; font-weight: bold; padding: 4px 12px; }
QMenu#applicationMenu::separator { height: 1px; background: #4a4a50; margin: 3px 6px; }
QStatusBar { background: #1f1f22; color: #dcdcdc; }
QStatusBar QLabel { color: #dcdcdc; padding: 0 6px; }
QStatusBar::item { border-left: 1px solid #45454c; }
)";
}

}  // namespace veltane

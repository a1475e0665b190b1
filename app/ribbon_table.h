// SPDX-License-Identifier: GPL-3.0-or-later
// The ribbon as data: every element with its place, identifier, text, key tip and prompt.
#pragma once

#include <vector>

#include <QString>

#include "resources/resource_ids.h"

namespace veltane {

enum class RibbonKind {
    MenuItem,       // application menu "文件"
    MenuBottom,     // the menu's bottom button
    RecentList,     // the menu's recent-file list
    EditMenuItem,   // menu "编辑" beside the application menu
    HelpMenuItem,   // menu "帮助" after it
    MenuSeparator,  // a line between the items of the menu its kind names (kept in `name`)
    QuickAccess,    // quick access bar
    TabRowButton,   // right end of the tab row
    SplitButton,    // tab row split button; its SplitItems follow it
    SplitItem,
    TabRowEdit,
    Button,
    LargeButton,
    Edit,
    Progress,
    Slider,
    ComboList,
    Link,
};

// When a command and its widgets can be used, by the document's state.
enum class EnableRule {
    Always,         // needs no image
    WithImageIdle,  // an image is open and no estimate or filter runs
    WhileBusy,      // only while an estimate or a filter runs
    Never,
};

struct RibbonCommand {
    CommandId id;
    EnableRule enable;
};

struct RibbonElement {
    const char* tab;    // empty outside the tabs
    const char* panel;  // empty outside the tabs
    RibbonKind kind;
    CommandId id;        // zero for the recent list
    const char* name;    // the symbolic name, also the widget's objectName
    const char* text;    // caption, or the label in front of an edit
    const char* keyTip;  // empty when none
    const char* prompt;  // "description\ntooltip", or empty
    const char* icon;    // name of a generated icon, or empty
    int width = 0;       // edits, lists, progress bar, recent list
    int minimum = 0;     // sliders and progress bar
    int maximum = 0;
    int initial = 0;
    const char* initialText = "";
    int step = 1;  // sliders: one arrow key, wheel notch or -/+ press
};

struct RibbonPanelKey {
    const char* panel;
    const char* keyTip;
};

// A text of the table (caption, tab, panel, prompt, list item) in the interface language.
QString RibbonText(const char* source);

const std::vector<RibbonElement>& RibbonTable();
// Every command of the ribbon, once, with its enable rule.
const std::vector<RibbonCommand>& RibbonCommands();
// Always for an identifier the ribbon does not hold.
EnableRule CommandEnableRule(int id);
const std::vector<const char*>& RibbonTabs();
const std::vector<RibbonPanelKey>& RibbonPanelKeys();
// Items of the save-format list IDC_SAVE_FORMAT, by index.
const std::vector<const char*>& SaveFormatItems();

}  // namespace veltane

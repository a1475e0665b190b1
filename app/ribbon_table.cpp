// SPDX-License-Identifier: GPL-3.0-or-later
// The ribbon as data. Element order within a panel is the order on screen.
#include "app/ribbon_table.h"

#include <string>

#include "imageio/image_formats.h"

#include <QCoreApplication>

namespace veltane {

// One symbol gives both the number and the name its widgets carry as objectName.
#define VELTANE_COMMAND(symbol) symbol, #symbol

namespace {
using K = RibbonKind;
constexpr const char* kDenoiseTab = QT_TRANSLATE_NOOP("veltane::RibbonTable", "图像降噪");
constexpr const char* kOtherTab = QT_TRANSLATE_NOOP("veltane::RibbonTable", "其它处理");
constexpr const char* kSystemTab = QT_TRANSLATE_NOOP("veltane::RibbonTable", "系统");
constexpr const char* kHelpTab = QT_TRANSLATE_NOOP("veltane::RibbonTable", "帮助");
}  // namespace

const std::vector<RibbonCommand>& RibbonCommands() {
    using R = EnableRule;
    static const std::vector<RibbonCommand> commands{
        {ID_FILE_REOPEN, R::WithImageIdle},
        {IDC_FILE_CLOSE, R::WithImageIdle},
        {ID_DENOISE_ESTM, R::WithImageIdle},
        {ID_DENOISE_PROGRESS, R::Never},  // a display
        {ID_DENOISE_PROEDITOR, R::Never},
        {ID_DENOISE_STOP, R::WhileBusy},
        {IDC_PROY_SLIDER1, R::WithImageIdle},
        {IDC_PROY_SLIDER2, R::WithImageIdle},
        {IDC_PROY_SLIDER3, R::WithImageIdle},
        {IDC_PROY_DEFAULT, R::WithImageIdle},
        {ID_PROY_EDITOR1, R::WithImageIdle},
        {ID_PROY_EDITOR2, R::WithImageIdle},
        {ID_PROY_EDITOR3, R::WithImageIdle},
        {IDC_PROC_SLIDER1, R::WithImageIdle},
        {IDC_PROC_SLIDER2, R::WithImageIdle},
        {IDC_PROC_SLIDER3, R::WithImageIdle},
        {IDC_PROC_DEFAULT, R::WithImageIdle},
        {ID_PROC_EDITOR1, R::WithImageIdle},
        {ID_PROC_EDITOR2, R::WithImageIdle},
        {ID_PROC_EDITOR3, R::WithImageIdle},
        {ID_ZOOM_EDITOR, R::WithImageIdle},
        {ID_ZOOM_DN, R::WithImageIdle},
        {ID_ZOOM_UP, R::WithImageIdle},
        {ID_ZOOM_75, R::WithImageIdle},
        {ID_ZOOM_50, R::WithImageIdle},
        {ID_ZOOM_25, R::WithImageIdle},
        {ID_ZOOM_150, R::WithImageIdle},
        {ID_ZOOM_200, R::WithImageIdle},
        {ID_ZOOM_300, R::WithImageIdle},
        {ID_ZOOM_400, R::WithImageIdle},
        {ID_ZOOM_100, R::WithImageIdle},
        {ID_ZOOM_FIT, R::WithImageIdle},
        {ID_IMAGE_LEFT, R::WithImageIdle},
        {ID_IMAGE_RIGHT, R::WithImageIdle},
        {ID_IMAGE_HFLIP, R::WithImageIdle},
        {ID_IMAGE_VFLIP, R::WithImageIdle},
        // Links and settings work without an image, even during a run.
        {ID_SYSLINK1, R::Always},
        {ID_SYSLINK2, R::Always},
        {ID_SYSLINK3, R::Always},
        {IDC_COREN, R::Always},
        {IDC_CORE1, R::Always},
        {IDC_CORE2, R::Always},
        {IDC_CORE3, R::Always},
        {IDC_CORE4, R::Always},
        {IDC_CORE_DEFAULT, R::Always},
        {IDC_SAVE_NAME, R::Always},
        {IDC_SAVE_FORMAT, R::Always},
        {IDC_SAVE_DEFAULT, R::Always},
        {ID_FILE_OPEN, R::Always},
        {ID_FILE_SAVE, R::WithImageIdle},
        {ID_FILE_PRINT_DIRECT, R::Never},  // no handler
        {ID_EDIT_UNDO, R::WithImageIdle},
        {ID_EDIT_REDO, R::WithImageIdle},
        {ID_APP_ABOUT, R::Always},
        {ID_APP_EXIT, R::Always},
    };
    return commands;
}

EnableRule CommandEnableRule(int id) {
    for (const RibbonCommand& command : RibbonCommands())
        if (command.id == id) return command.enable;
    return EnableRule::Always;
}

QString RibbonText(const char* source) {
    return *source ? QCoreApplication::translate("veltane::RibbonTable", source) : QString();
}

const std::vector<const char*>& RibbonTabs() {
    static const std::vector<const char*> tabs{kDenoiseTab, kOtherTab, kSystemTab, kHelpTab};
    return tabs;
}

const std::vector<RibbonPanelKey>& RibbonPanelKeys() {
    static const std::vector<RibbonPanelKey> keys{
        {QT_TRANSLATE_NOOP("veltane::RibbonTable", "图像输入"), "D"}};
    return keys;
}

const std::vector<const char*>& SaveFormatItems() {
    static const std::vector<const char*> items = [] {
        static std::vector<std::string> patterns;
        for (ImageFormat format : WritableFormats())
            patterns.push_back(std::string("*.") + SaveFormatSuffix(format));
        std::vector<const char*> list{
            QT_TRANSLATE_NOOP("veltane::RibbonTable", "默认输入图像格式")};
        for (const std::string& pattern : patterns) list.push_back(pattern.c_str());
        return list;
    }();
    return items;
}

const std::vector<RibbonElement>& RibbonTable() {
    static const std::vector<RibbonElement> table{
        // Application menu "文件" (key F).
        {"", "", K::MenuItem, VELTANE_COMMAND(ID_FILE_OPEN),
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "打开(&O)..."), "",
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "打开现有图像\n打开"), "open"},
        {"", "", K::MenuItem, VELTANE_COMMAND(ID_FILE_SAVE),
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "保存(&S)"), "",
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "保存当前图像\n保存"), "save"},
        {"", "", K::MenuItem, VELTANE_COMMAND(ID_APP_ABOUT),
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "关于(&A)"), "",
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "显示程序信息、版本号和版权信息\n关于"),
         "about"},
        {"", "", K::MenuBottom, VELTANE_COMMAND(ID_APP_EXIT),
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "退出(&X)"), "",
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "退出应用程序；提示保存文档\n退出"), "exit"},
        {"", "", K::RecentList, CommandId{}, "recentFiles",
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "最近使用的文档"), "", "", "", 300},
        // Menu "编辑" (key E): what every program keeps there.
        {"", "", K::EditMenuItem, VELTANE_COMMAND(ID_EDIT_UNDO),
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "撤销(&U)"), "",
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "撤销上一步降噪、调整或旋转\n撤销"), "undo"},
        {"", "", K::EditMenuItem, VELTANE_COMMAND(ID_EDIT_REDO),
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "重做(&R)"), "",
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "重做撤销的一步\n重做"), "redo"},
        // Menu "帮助" (key H): the manual first, then the links, then About.
        {"", "", K::HelpMenuItem, VELTANE_COMMAND(ID_SYSLINK2),
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "使用手册(&M)"), "",
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "打开随程序安装的使用手册\n使用手册"), ""},
        {"", "", K::HelpMenuItem, VELTANE_COMMAND(ID_SYSLINK1),
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "软件首页(&W)"), "", "", ""},
        {"", "", K::HelpMenuItem, VELTANE_COMMAND(ID_SYSLINK3),
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "发送邮件(&E)"), "", "", ""},
        {"", "", K::MenuSeparator, CommandId{}, "helpMenu", "", "", "", ""},
        {"", "", K::HelpMenuItem, VELTANE_COMMAND(ID_APP_ABOUT),
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "关于(&A)"), "",
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "显示程序信息、版本号和版权信息\n关于"),
         "about"},
        // Quick access bar.
        {"", "", K::QuickAccess, VELTANE_COMMAND(ID_FILE_OPEN),
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "打开"), "", "", "open"},
        {"", "", K::QuickAccess, VELTANE_COMMAND(ID_FILE_SAVE),
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "保存"), "", "", "save"},
        {"", "", K::QuickAccess, VELTANE_COMMAND(ID_EDIT_UNDO),
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "撤销"), "", "", "undo"},
        {"", "", K::QuickAccess, VELTANE_COMMAND(ID_EDIT_REDO),
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "重做"), "", "", "redo"},
        {"", "", K::QuickAccess, VELTANE_COMMAND(ID_FILE_PRINT_DIRECT),
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "打印"), "", "", "print"},
        // Right end of the tab row.
        {"", "", K::TabRowButton, VELTANE_COMMAND(ID_ZOOM_100),
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "实际"), "", "", "zoom100"},
        {"", "", K::TabRowButton, VELTANE_COMMAND(ID_ZOOM_FIT),
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "最佳"), "", "", "zoomfit"},
        {"", "", K::SplitButton, VELTANE_COMMAND(ID_ZOOM_DN),
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "缩小"), "", "", "zoomout"},
        {"", "", K::SplitItem, VELTANE_COMMAND(ID_ZOOM_75), "75%", "", "", ""},
        {"", "", K::SplitItem, VELTANE_COMMAND(ID_ZOOM_50), "50%", "", "", ""},
        {"", "", K::SplitItem, VELTANE_COMMAND(ID_ZOOM_25), "25%", "", "", ""},
        {"", "", K::TabRowEdit, VELTANE_COMMAND(ID_ZOOM_EDITOR),
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "缩放"), "", "", "", 40},
        {"", "", K::SplitButton, VELTANE_COMMAND(ID_ZOOM_UP),
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "放大"), "", "", "zoomin"},
        {"", "", K::SplitItem, VELTANE_COMMAND(ID_ZOOM_150), "150%", "", "", ""},
        {"", "", K::SplitItem, VELTANE_COMMAND(ID_ZOOM_200), "200%", "", "", ""},
        {"", "", K::SplitItem, VELTANE_COMMAND(ID_ZOOM_300), "300%", "", "", ""},
        {"", "", K::SplitItem, VELTANE_COMMAND(ID_ZOOM_400), "400%", "", "", ""},
        {"", "", K::TabRowButton, VELTANE_COMMAND(ID_APP_ABOUT), "", "A", "", "about"},
        // Tab "图像降噪".
        {kDenoiseTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "图像输入"), K::Button,
         VELTANE_COMMAND(ID_FILE_OPEN), QT_TRANSLATE_NOOP("veltane::RibbonTable", "打开图像"), "V",
         "", "open"},
        {kDenoiseTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "图像输入"), K::Button,
         VELTANE_COMMAND(ID_FILE_REOPEN), QT_TRANSLATE_NOOP("veltane::RibbonTable", "重新打开"),
         "R", QT_TRANSLATE_NOOP("veltane::RibbonTable", "重新打开现有图像\n重新打开"), "reopen"},
        {kDenoiseTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "图像输入"), K::Button,
         VELTANE_COMMAND(IDC_FILE_CLOSE), QT_TRANSLATE_NOOP("veltane::RibbonTable", "关闭图像"),
         "C", QT_TRANSLATE_NOOP("veltane::RibbonTable", "关闭现有图像\n关闭"), "close"},
        {kDenoiseTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "图像输入"), K::Button,
         VELTANE_COMMAND(ID_APP_EXIT), QT_TRANSLATE_NOOP("veltane::RibbonTable", "退出程序"), "C",
         "", "exit"},
        {kDenoiseTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "降噪处理"), K::LargeButton,
         VELTANE_COMMAND(ID_DENOISE_ESTM), QT_TRANSLATE_NOOP("veltane::RibbonTable", "降噪"), "",
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "图像降噪\n降噪"), "denoise"},
        {kDenoiseTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "降噪处理"), K::Edit,
         VELTANE_COMMAND(ID_DENOISE_PROEDITOR), QT_TRANSLATE_NOOP("veltane::RibbonTable", "进度"),
         "", "", "", 32},
        {kDenoiseTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "降噪处理"), K::Progress,
         VELTANE_COMMAND(ID_DENOISE_PROGRESS), "", "", "", "", 100, 0, 100},
        {kDenoiseTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "降噪处理"), K::Button,
         VELTANE_COMMAND(ID_DENOISE_STOP), QT_TRANSLATE_NOOP("veltane::RibbonTable", "停止"), "",
         "", "stop"},
        {kDenoiseTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "图像保存"), K::LargeButton,
         VELTANE_COMMAND(ID_FILE_SAVE), QT_TRANSLATE_NOOP("veltane::RibbonTable", "图像保存"), "",
         "", "savelarge"},
        // Tab "其它处理": wired by the adjustments.
        {kOtherTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "亮度调整"), K::Slider,
         VELTANE_COMMAND(IDC_PROY_SLIDER1), "", "", "", "", 100, -255, 255, 0},
        {kOtherTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "亮度调整"), K::Slider,
         VELTANE_COMMAND(IDC_PROY_SLIDER2), "", "", "", "", 100, -127, 127, 0},
        {kOtherTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "亮度调整"), K::Slider,
         VELTANE_COMMAND(IDC_PROY_SLIDER3), "", "", "", "", 100, 1, 699, 100, "", 10},
        {kOtherTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "亮度调整"), K::Edit,
         VELTANE_COMMAND(ID_PROY_EDITOR1), QT_TRANSLATE_NOOP("veltane::RibbonTable", "亮度"), "",
         "", "", 30, 0, 0, 0, "0"},
        {kOtherTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "亮度调整"), K::Edit,
         VELTANE_COMMAND(ID_PROY_EDITOR2), QT_TRANSLATE_NOOP("veltane::RibbonTable", "对比度"), "",
         "", "", 30, 0, 0, 0, "0"},
        {kOtherTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "亮度调整"), K::Edit,
         VELTANE_COMMAND(ID_PROY_EDITOR3), QT_TRANSLATE_NOOP("veltane::RibbonTable", "伽马"), "",
         "", "", 30, 0, 0, 0, "1.0"},
        {kOtherTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "亮度调整"), K::Button,
         VELTANE_COMMAND(IDC_PROY_DEFAULT), QT_TRANSLATE_NOOP("veltane::RibbonTable", "恢复默认"),
         "", "", "reset"},
        {kOtherTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "色度调整"), K::Slider,
         VELTANE_COMMAND(IDC_PROC_SLIDER1), "", "", "", "", 100, -255, 255, 0},
        {kOtherTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "色度调整"), K::Slider,
         VELTANE_COMMAND(IDC_PROC_SLIDER2), "", "", "", "", 100, -255, 255, 0},
        {kOtherTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "色度调整"), K::Slider,
         VELTANE_COMMAND(IDC_PROC_SLIDER3), "", "", "", "", 100, -255, 255, 0},
        {kOtherTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "色度调整"), K::Edit,
         VELTANE_COMMAND(ID_PROC_EDITOR1), QT_TRANSLATE_NOOP("veltane::RibbonTable", "红（R）"), "",
         "", "", 30, 0, 0, 0, "0"},
        {kOtherTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "色度调整"), K::Edit,
         VELTANE_COMMAND(ID_PROC_EDITOR2), QT_TRANSLATE_NOOP("veltane::RibbonTable", "绿（G）"), "",
         "", "", 30, 0, 0, 0, "0"},
        {kOtherTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "色度调整"), K::Edit,
         VELTANE_COMMAND(ID_PROC_EDITOR3), QT_TRANSLATE_NOOP("veltane::RibbonTable", "蓝（B）"), "",
         "", "", 30, 0, 0, 0, "0"},
        {kOtherTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "色度调整"), K::Button,
         VELTANE_COMMAND(IDC_PROC_DEFAULT), QT_TRANSLATE_NOOP("veltane::RibbonTable", "恢复默认"),
         "", "", "reset"},
        {kOtherTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "图像旋转"), K::Button,
         VELTANE_COMMAND(ID_IMAGE_LEFT), QT_TRANSLATE_NOOP("veltane::RibbonTable", "向左旋转"), "",
         "", "rotleft"},
        {kOtherTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "图像旋转"), K::Button,
         VELTANE_COMMAND(ID_IMAGE_RIGHT), QT_TRANSLATE_NOOP("veltane::RibbonTable", "向右旋转"), "",
         "", "rotright"},
        {kOtherTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "图像旋转"), K::Button,
         VELTANE_COMMAND(ID_IMAGE_HFLIP), QT_TRANSLATE_NOOP("veltane::RibbonTable", "水平翻转"), "",
         "", "hflip"},
        {kOtherTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "图像旋转"), K::Button,
         VELTANE_COMMAND(ID_IMAGE_VFLIP), QT_TRANSLATE_NOOP("veltane::RibbonTable", "垂直翻转"), "",
         "", "vflip"},
        // Tab "系统".
        {kSystemTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "多核设置"), K::Edit,
         VELTANE_COMMAND(IDC_COREN), QT_TRANSLATE_NOOP("veltane::RibbonTable", "设定线程数"), "",
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "最佳值为CPU物理核心数"), "", 70},
        {kSystemTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "多核设置"), K::Button,
         VELTANE_COMMAND(IDC_CORE1), QT_TRANSLATE_NOOP("veltane::RibbonTable", "单核"), "", "",
         "core1"},
        {kSystemTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "多核设置"), K::Button,
         VELTANE_COMMAND(IDC_CORE2), QT_TRANSLATE_NOOP("veltane::RibbonTable", "双核"), "", "",
         "core2"},
        {kSystemTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "多核设置"), K::Button,
         VELTANE_COMMAND(IDC_CORE3), QT_TRANSLATE_NOOP("veltane::RibbonTable", "三核"), "", "",
         "core3"},
        {kSystemTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "多核设置"), K::Button,
         VELTANE_COMMAND(IDC_CORE4), QT_TRANSLATE_NOOP("veltane::RibbonTable", "四核"), "", "",
         "core4"},
        {kSystemTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "多核设置"), K::LargeButton,
         VELTANE_COMMAND(IDC_CORE_DEFAULT), QT_TRANSLATE_NOOP("veltane::RibbonTable", "系统默认"),
         "", "", "cores"},
        {kSystemTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "保存设置"), K::Edit,
         VELTANE_COMMAND(IDC_SAVE_NAME),
         QT_TRANSLATE_NOOP("veltane::RibbonTable", "保存图像:输入图像名+"), "", "", "", 64},
        {kSystemTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "保存设置"), K::ComboList,
         VELTANE_COMMAND(IDC_SAVE_FORMAT), QT_TRANSLATE_NOOP("veltane::RibbonTable", "保存格式:"),
         "", "", "", 108},
        {kSystemTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "保存设置"), K::LargeButton,
         VELTANE_COMMAND(IDC_SAVE_DEFAULT), QT_TRANSLATE_NOOP("veltane::RibbonTable", "系统默认"),
         "", "", "savedefault"},
        // Tab "帮助".
        {kHelpTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "关于Veltane"), K::LargeButton,
         VELTANE_COMMAND(ID_APP_ABOUT), QT_TRANSLATE_NOOP("veltane::RibbonTable", "关于Veltane"),
         "", "", "aboutlarge"},
        {kHelpTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "关于Veltane"), K::Link,
         VELTANE_COMMAND(ID_SYSLINK1), QT_TRANSLATE_NOOP("veltane::RibbonTable", "软件首页"), "",
         "", ""},
        {kHelpTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "关于Veltane"), K::Link,
         VELTANE_COMMAND(ID_SYSLINK2), QT_TRANSLATE_NOOP("veltane::RibbonTable", "在线帮助"), "",
         "", ""},
        {kHelpTab, QT_TRANSLATE_NOOP("veltane::RibbonTable", "关于Veltane"), K::Link,
         VELTANE_COMMAND(ID_SYSLINK3), QT_TRANSLATE_NOOP("veltane::RibbonTable", "发送邮件"), "",
         "", ""},
    };
    return table;
}

}  // namespace veltane

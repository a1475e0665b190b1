// SPDX-License-Identifier: GPL-3.0-or-later
// "关于 Veltane": one picture covering the dialog.
#pragma once

#include <QDialog>

namespace veltane {

// The program's about box "关于 Veltane": one picture (the plug-in has its own page).
class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace veltane

// SPDX-License-Identifier: GPL-3.0-or-later
// The about dialog.
#include "app/c_about_dlg.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/ribbon_icons.h"
#include "resources/resource_ids.h"

namespace veltane {

namespace {
// 200 x 147 dialog units at the usual 8-point font.
constexpr int kWidth = 300;
constexpr int kHeight = 239;
}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(IdName(IDD_ABOUTBOX));
    setWindowTitle(tr("关于 Veltane"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* picture = new QLabel(this);
    picture->setObjectName(IdName(IDB_ABOUT_ART));
    picture->setPixmap(AboutArtwork(kWidth, kHeight));
    layout->addWidget(picture);
    setFixedSize(kWidth, kHeight);
}

}  // namespace veltane

// SPDX-License-Identifier: GPL-3.0-or-later
// The plug-in's about page, the third page of the preview dialog's sheet.
#include "plugin/c_about_dlg.h"

#include <QDesktopServices>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/settings_store.h"
#include "resources/resource_ids.h"

#ifndef VELTANE_VERSION
#define VELTANE_VERSION "0.0.0"
#endif

namespace veltane::plugin {

CAboutDlg::CAboutDlg(QWidget* parent) : QWidget(parent) {
    setObjectName(IdName(IDD_PLUGIN_ABOUT));
    setWindowTitle(tr("关于 Veltane"));

    auto* art = new QLabel(this);
    art->setObjectName(IdName(IDC_PLUGIN_ART));
    art->setPixmap(Artwork());
    art->setAlignment(Qt::AlignCenter);

    auto* home = new QPushButton(tr("软件首页"), this);
    home->setObjectName(IdName(IDC_PLUGIN_HOME));
    home->setAutoDefault(false);
    auto* mail = new QPushButton(tr("发送邮件"), this);
    mail->setObjectName(IdName(IDC_PLUGIN_MAIL));
    mail->setAutoDefault(false);
    connect(home, &QPushButton::clicked, this, &CAboutDlg::OnHome);
    connect(mail, &QPushButton::clicked, this, &CAboutDlg::OnMail);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(art);
    layout->addSpacing(8);
    layout->addWidget(home, 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    layout->addWidget(mail, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    home->setMinimumWidth(150);
    mail->setMinimumWidth(150);
    // A link with no address leads nowhere: not offered.
    home->setVisible(!HomeUrl().isEmpty());
    mail->setVisible(!MailUrl().isEmpty());
}

void CAboutDlg::OnHome() { OpenLink(HomeUrl().toString(), false, this); }

void CAboutDlg::OnMail() { OpenLink(MailUrl().toString(), false, this); }

QUrl CAboutDlg::HomeUrl() { return QUrl(LinkAddress(ID_SYSLINK1)); }

QUrl CAboutDlg::MailUrl() { return QUrl(LinkAddress(ID_SYSLINK3)); }

QPixmap CAboutDlg::Artwork() {
    QPixmap art(256, 192);
    QPainter p(&art);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 192);
    sky.setColorAt(0.0, QColor(18, 32, 58));
    sky.setColorAt(1.0, QColor(46, 86, 120));
    p.fillRect(art.rect(), sky);

    // A noisy ridge of dots fading into a smooth line: noise going away.
    for (int x = 8; x < 128; x += 4) {
        const int jitter = ((x * 37) % 11) - 5;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(140, 190, 230, 80 + x));
        p.drawEllipse(QPointF(x, 70 + jitter + (x % 8) * 0.5), 1.6, 1.6);
    }
    QPainterPath ridge(QPointF(128, 70));
    ridge.cubicTo(160, 40, 200, 100, 248, 62);
    p.setPen(QPen(QColor(230, 240, 250), 3));
    p.setBrush(Qt::NoBrush);
    p.drawPath(ridge);

    QFont title = p.font();
    title.setPixelSize(34);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(240, 244, 250));
    p.drawText(QRect(0, 100, 256, 44), Qt::AlignCenter, QStringLiteral("Veltane"));
    QFont small = p.font();
    small.setPixelSize(13);
    small.setBold(false);
    p.setFont(small);
    p.setPen(QColor(190, 210, 230));
    p.drawText(QRect(0, 146, 256, 20), Qt::AlignCenter,
               QStringLiteral("Filter %1").arg(QStringLiteral(VELTANE_VERSION)));
    return art;
}

}  // namespace veltane::plugin

// SPDX-License-Identifier: GPL-3.0-or-later
// The plug-in's about page, the third page of the preview dialog's sheet.
#pragma once

#include <QPixmap>
#include <QUrl>
#include <QWidget>

namespace veltane::plugin {

// The plug-in's about page: artwork, home page and mail buttons (not the program's box).
class CAboutDlg : public QWidget {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    void OnHome();  // IDC_PLUGIN_HOME: the home page in the default browser
    void OnMail();  // IDC_PLUGIN_MAIL: a mail to support in the default mail program

    // The addresses, from the "Links" section of the settings.
    static QUrl HomeUrl();
    static QUrl MailUrl();
    // The 256 x 192 artwork: logo, name and version.
    static QPixmap Artwork();
};

}  // namespace veltane::plugin

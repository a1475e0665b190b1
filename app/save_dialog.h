// SPDX-License-Identifier: GPL-3.0-or-later
// The save command: a file dialog with the JPEG quality panel, then the write with the
// metadata of the loaded file.
#pragma once

#include <map>
#include <memory>

#include <QDialog>
#include <QFileDialog>
#include <QString>
#include <QStringList>

#include "imageio/image_formats.h"

class QFileIconProvider;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSlider;

namespace veltane {

class CVeltaneDoc;

// The dialog's types, one for each format written, 1-based as the "extName" setting counts them.
QStringList SaveTypeFilters();
// The source path up to its last "." followed by posName; posName alone when it has no ".".
QString DefaultSaveName(const QString& sourcePath, const QString& posName);
// extName when it names a type; for 0 the type the save would choose for the source's name
// (SaveFormatForPath; none is JPEG, and so is a format that is read but not written).
int InitialSaveType(const QString& sourcePath, int extName);

// Whether a format is written at a quality: JPEG, WebP and AVIF (see SaveImageFile).
bool HasQuality(ImageFormat format);
// The quality before the user chose one, and after "恢复默认": what photographers expect of a
// saved photograph (a 24 MP result near its camera file's size, not a third larger at 100).
int DefaultQuality();
// The quality stored for a format ("JPEG save"/"quality", "WebP save"/"quality", ...), limited
// to 0..100; DefaultQuality() when none is stored.
int StoredQuality(ImageFormat format);
void StoreQuality(ImageFormat format, int quality);
int StoredJpegQuality();
void StoreJpegQuality(int quality);

// A file dialog in save mode with the quality panel ("JPEG保存质量", "WebP保存质量", ...) at its
// right, shown only while a type written at a quality is selected; each format keeps its own
// quality. Confirming a name stores 100 - slider position as the quality of the name's format.
class CSaveDialog : public QDialog {
    Q_OBJECT

public:
    CSaveDialog(const QString& defaultName, int initialType, QWidget* parent = nullptr);
    ~CSaveDialog() override;

    QString SelectedPath() const { return m_path; }
    int SelectedType() const;  // 1.. as WritableFormats() counts
    int Quality() const;       // 100 - slider position

    QFileDialog* FileDialog() { return &m_files; }
    QGroupBox* QualityPanel() const { return m_panel; }
    QSlider* QualitySlider() const { return m_slider; }
    QLineEdit* QualityEdit() const { return m_edit; }
    QPushButton* DefaultButton() const { return m_default; }

private:
    void OnTypeChanged();
    void OnFileChosen(const QString& path);
    // The panel shows the quality of `format`, kept for this dialog while another type shows.
    void ShowQualityOf(ImageFormat format);

    // A member child after the provider it uses: C++ destroys it first, and it leaves this
    // dialog's children as it goes.
    std::unique_ptr<QFileIconProvider> m_iconProvider;
    QFileDialog m_files;
    QGroupBox* m_panel = nullptr;
    QSlider* m_slider = nullptr;
    QLineEdit* m_edit = nullptr;
    QPushButton* m_default = nullptr;
    QString m_path;
    std::map<ImageFormat, int> m_qualities;  // as the panel last showed them
    ImageFormat m_shown = ImageFormat::Jpeg;
};

// Writes the image to save (the filtered result if there is one, else the source) to path with
// the loaded file's metadata and the quality stored for the path's format. The document keeps its own path; its
// work counts as saved, and the status pane says where it went.
bool SaveDocumentImage(CVeltaneDoc& doc, const QString& path, QString* reason = nullptr);
// ID_FILE_SAVE: asks for a file, then SaveDocumentImage; a failed write is reported in a
// message box. Returns whether a file was written.
bool SaveCommand(CVeltaneDoc& doc, QWidget* parent);

}  // namespace veltane

// SPDX-License-Identifier: GPL-3.0-or-later
// The save command: a file dialog with the JPEG quality panel, then the write with the
// metadata of the loaded file.
#pragma once

#include <memory>

#include <QDialog>
#include <QFileDialog>
#include <QString>
#include <QStringList>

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

// Stored JPEG quality ("JPEG save"/"quality", default 100), limited to 0..100.
int StoredJpegQuality();
void StoreJpegQuality(int quality);

// A file dialog in save mode with the "JPEG保存质量" panel at its right, shown only while the
// JPEG type is selected. Confirming a name stores 100 - slider position as the quality.
class CSaveDialog : public QDialog {
    Q_OBJECT

public:
    CSaveDialog(const QString& defaultName, int initialType, QWidget* parent = nullptr);
    ~CSaveDialog() override;

    QString SelectedPath() const { return m_path; }
    int SelectedType() const;  // 1..5
    int Quality() const;       // 100 - slider position

    QFileDialog* FileDialog() { return &m_files; }
    QGroupBox* QualityPanel() const { return m_panel; }
    QSlider* QualitySlider() const { return m_slider; }
    QLineEdit* QualityEdit() const { return m_edit; }
    QPushButton* DefaultButton() const { return m_default; }

private:
    void OnTypeChanged();
    void OnFileChosen(const QString& path);

    // A member child after the provider it uses: C++ destroys it first, and it leaves this
    // dialog's children as it goes.
    std::unique_ptr<QFileIconProvider> m_iconProvider;
    QFileDialog m_files;
    QGroupBox* m_panel = nullptr;
    QSlider* m_slider = nullptr;
    QLineEdit* m_edit = nullptr;
    QPushButton* m_default = nullptr;
    QString m_path;
};

// Writes the image to save (the filtered result if there is one, else the source) to path with
// the loaded file's metadata and the stored JPEG quality. The document keeps its own path; its
// work counts as saved, and the status pane says where it went.
bool SaveDocumentImage(CVeltaneDoc& doc, const QString& path, QString* reason = nullptr);
// ID_FILE_SAVE: asks for a file, then SaveDocumentImage; a failed write is reported in a
// message box. Returns whether a file was written.
bool SaveCommand(CVeltaneDoc& doc, QWidget* parent);

}  // namespace veltane

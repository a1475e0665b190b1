// SPDX-License-Identifier: GPL-3.0-or-later
// The save command: a file dialog with the JPEG quality panel, then the write with the
// metadata of the loaded file.
#include "app/save_dialog.h"

#include <algorithm>
#include <memory>

#include <QBoxLayout>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>
#include <QSettings>
#include <QSlider>

#include "dialogs/local_path.h"
#include "app/c_sys_config.h"
#include "app/c_veltane_doc.h"
#include "imageio/image_file.h"
#include "resources/resource_ids.h"
#include "pipeline/run_settings.h"

namespace veltane {

namespace {

constexpr int kJpegType = 1;
constexpr int kDefaultQuality = 95;

// The dialog's types, counted from 1, are the formats written, in the table's order: the first
// five as the "extName" setting counts them.
static_assert(static_cast<int>(SaveFormat::Jpeg) == kJpegType - 1 &&
              static_cast<int>(SaveFormat::Bmp) == 1 && static_cast<int>(SaveFormat::Tiff) == 2 &&
              static_cast<int>(SaveFormat::Png) == 3 && static_cast<int>(SaveFormat::Gif) == 4);
int TypeCount() { return static_cast<int>(WritableFormats().size()); }
int TypeOfFormat(SaveFormat format) {
    const auto formats = WritableFormats();
    const auto at = std::find(formats.begin(), formats.end(), format);
    return at == formats.end() ? kJpegType : static_cast<int>(at - formats.begin()) + 1;
}
ImageFormat FormatOfType(int type) {
    return WritableFormats()[std::clamp(type, 1, TypeCount()) - 1];
}
QString SuffixOfType(int type) { return QString::fromLatin1(SaveFormatSuffix(FormatOfType(type))); }
QString QualityKey(ImageFormat format) {
    return QStringLiteral("%1 save/quality").arg(QString::fromLatin1(SaveFormatName(format)));
}

// The file list's type column from the name alone. Qt's default sniffs each file's content,
// which blocks for good on special files such as /proc/kmsg.
class CExtensionIconProvider : public QFileIconProvider {
public:
    QString type(const QFileInfo& info) const override {
        if (!info.isFile()) return QFileIconProvider::type(info);
        return m_types.mimeTypeForFile(info, QMimeDatabase::MatchExtension).comment();
    }

private:
    QMimeDatabase m_types;
};

}  // namespace

QStringList SaveTypeFilters() {
    // Qt separates the patterns of a filter by blanks; "; " would become part of a pattern.
    QStringList filters;
    for (ImageFormat format : WritableFormats())
        filters << QStringLiteral("%1 Files (%2)")
                       .arg(QString::fromLatin1(SaveFormatName(format)),
                            QString::fromLatin1(DialogPatterns(&format)));
    return filters;
}

QString DefaultSaveName(const QString& sourcePath, const QString& posName) {
    return DecodeLocalPath(
               QByteArray::fromStdString(PathWithoutExtension(EncodeLocalPath(sourcePath)))) +
           posName;
}

int InitialSaveType(const QString& sourcePath, int extName) {
    if (extName >= 1 && extName <= TypeCount()) return extName;
    return TypeOfFormat(SaveFormatForPath(EncodeLocalPath(sourcePath)));
}

bool HasQuality(ImageFormat format) {
    return format == ImageFormat::Jpeg || format == ImageFormat::WebP ||
           format == ImageFormat::Avif;
}

int DefaultQuality() { return kDefaultQuality; }

int StoredQuality(ImageFormat format) {
    std::unique_ptr<QSettings> store(OpenSettingsStore());
    bool ok = false;
    const int q = store->value(QualityKey(format), kDefaultQuality).toInt(&ok);
    // A hand-edited store may hold anything; text that is no number must not mean quality 0.
    return ok ? std::clamp(q, 0, 100) : kDefaultQuality;
}

void StoreQuality(ImageFormat format, int quality) {
    std::unique_ptr<QSettings> store(OpenSettingsStore());
    store->setValue(QualityKey(format), std::clamp(quality, 0, 100));
}

int StoredJpegQuality() { return StoredQuality(ImageFormat::Jpeg); }

void StoreJpegQuality(int quality) { StoreQuality(ImageFormat::Jpeg, quality); }

CSaveDialog::~CSaveDialog() = default;

CSaveDialog::CSaveDialog(const QString& defaultName, int initialType, QWidget* parent)
    : QDialog(parent), m_iconProvider(std::make_unique<CExtensionIconProvider>()), m_files(this) {
    setWindowTitle(tr("另存为"));
    setObjectName(QStringLiteral("CSaveDialog"));

    m_files.setWindowFlags(Qt::Widget);
    m_files.setObjectName(IdName(IDC_SAVE_PLACEHOLDER));
    m_files.setOption(QFileDialog::DontUseNativeDialog);
    m_files.setIconProvider(m_iconProvider.get());
    m_files.setAcceptMode(QFileDialog::AcceptSave);
    m_files.setFileMode(QFileDialog::AnyFile);
    // The program's own words; the rest of the dialog follows Qt's translations where installed.
    m_files.setLabelText(QFileDialog::LookIn, tr("保存在:"));
    m_files.setLabelText(QFileDialog::FileName, tr("文件名:"));
    m_files.setLabelText(QFileDialog::FileType, tr("保存类型:"));
    m_files.setLabelText(QFileDialog::Accept, tr("保存"));
    m_files.setLabelText(QFileDialog::Reject, tr("取消"));
    m_files.setOption(QFileDialog::ReadOnly, false);
    const QStringList filters = SaveTypeFilters();
    m_files.setNameFilters(filters);
    const int type = std::clamp(initialType, 1, TypeCount());
    m_files.selectNameFilter(filters[type - 1]);
    m_files.setDefaultSuffix(SuffixOfType(type));
    const QFileInfo name(defaultName);
    if (defaultName.contains(u'/')) m_files.setDirectory(name.absolutePath());
    m_files.selectFile(name.fileName());

    m_panel = new QGroupBox(this);
    m_panel->setObjectName(IdName(IDD_SAVE_PANEL));
    m_edit = new QLineEdit(m_panel);
    m_edit->setObjectName(IdName(IDC_SAVE_QUALITY_EDIT));
    m_edit->setReadOnly(true);
    m_edit->setAlignment(Qt::AlignCenter);
    m_edit->setFixedWidth(40);
    // Position 0 at the top is the highest quality: quality = 100 - position.
    m_slider = new QSlider(Qt::Vertical, m_panel);
    m_slider->setObjectName(IdName(IDC_SAVE_QUALITY_SLIDER));
    m_slider->setRange(0, 100);
    m_slider->setInvertedAppearance(true);
    m_slider->setInvertedControls(true);
    m_slider->setTickPosition(QSlider::NoTicks);
    m_slider->setMinimumHeight(170);
    m_default = new QPushButton(tr("恢复默认"), m_panel);
    m_default->setObjectName(IdName(IDC_SAVE_QUALITY_DEFAULT));
    m_default->setAutoDefault(false);

    auto* grid = new QGridLayout(m_panel);
    grid->addWidget(m_edit, 0, 0, 1, 3, Qt::AlignHCenter);
    grid->addWidget(new QLabel(tr("高 100"), m_panel), 1, 0, Qt::AlignTop | Qt::AlignRight);
    grid->addWidget(m_slider, 1, 1, 3, 1, Qt::AlignHCenter);
    grid->addWidget(new QLabel(tr("大文件"), m_panel), 1, 2, Qt::AlignTop | Qt::AlignLeft);
    grid->addWidget(new QLabel(tr("低 0"), m_panel), 3, 0, Qt::AlignBottom | Qt::AlignRight);
    grid->addWidget(new QLabel(tr("小文件"), m_panel), 3, 2, Qt::AlignBottom | Qt::AlignLeft);
    grid->setRowStretch(2, 1);
    grid->addWidget(m_default, 4, 0, 1, 3, Qt::AlignHCenter);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(&m_files, 1);
    layout->addWidget(m_panel, 0, Qt::AlignTop);

    m_shown = HasQuality(FormatOfType(type)) ? FormatOfType(type) : ImageFormat::Jpeg;
    const int q = StoredQuality(m_shown);
    m_slider->setValue(100 - q);
    m_edit->setText(QString::number(q));
    m_panel->setTitle(tr("%1保存质量").arg(QString::fromLatin1(SaveFormatName(m_shown))));
    connect(m_slider, &QSlider::valueChanged, this,
            [this](int position) { m_edit->setText(QString::number(100 - position)); });
    connect(m_default, &QPushButton::clicked, this, [this] {
        m_slider->setValue(100 - kDefaultQuality);
        m_edit->setText(QString::number(kDefaultQuality));
    });
    connect(&m_files, &QFileDialog::filterSelected, this, &CSaveDialog::OnTypeChanged);
    connect(&m_files, &QFileDialog::fileSelected, this, &CSaveDialog::OnFileChosen);
    connect(&m_files, &QFileDialog::rejected, this, &QDialog::reject);

    const bool quality = HasQuality(FormatOfType(type));
    m_panel->setVisible(quality);
    resize(quality ? 900 : 900 - m_panel->sizeHint().width() - layout->spacing(), 500);
}

int CSaveDialog::SelectedType() const {
    const qsizetype index = SaveTypeFilters().indexOf(m_files.selectedNameFilter());
    return index < 0 ? kJpegType : static_cast<int>(index) + 1;
}

int CSaveDialog::Quality() const { return 100 - m_slider->value(); }

void CSaveDialog::OnTypeChanged() {
    const int type = SelectedType();
    m_files.setDefaultSuffix(SuffixOfType(type));
    const bool quality = HasQuality(FormatOfType(type));
    if (quality) ShowQualityOf(FormatOfType(type));
    if (quality == !m_panel->isHidden()) return;
    // The panel comes and goes at the right; the left edge stays.
    const int panelWidth = m_panel->sizeHint().width() + layout()->spacing();
    m_panel->setVisible(quality);
    resize(width() + (quality ? panelWidth : -panelWidth), height());
}

void CSaveDialog::ShowQualityOf(ImageFormat format) {
    if (format == m_shown) return;
    m_qualities[m_shown] = Quality();
    m_shown = format;
    const auto kept = m_qualities.find(format);
    const int q = kept != m_qualities.end() ? kept->second : StoredQuality(format);
    m_slider->setValue(100 - q);
    m_edit->setText(QString::number(q));
    m_panel->setTitle(tr("%1保存质量").arg(QString::fromLatin1(SaveFormatName(format))));
}

void CSaveDialog::OnFileChosen(const QString& path) {
    // The quality the panel showed is the one the file gets, whatever suffix was typed.
    const ImageFormat written = SaveFormatForPath(EncodeLocalPath(path));
    if (HasQuality(written)) StoreQuality(written, Quality());
    m_path = path;
    accept();
}

bool SaveDocumentImage(CVeltaneDoc& doc, const QString& path, QString* reason) {
    // Workers write resultImage while busy; the command is disabled then, but never race them.
    if (doc.IsBusy()) {
        if (reason) *reason = CSaveDialog::tr("正在处理图像");
        return false;
    }
    const cv::Mat& image = doc.resultImage.empty() ? doc.sourceImage : doc.resultImage;
    if (image.empty()) {
        if (reason) *reason = CSaveDialog::tr("没有可保存的图像");
        return false;
    }
    Failure why;
    std::vector<std::string> warnings;
    // The file's 16 bits and alpha carried over as veltane-cli carries them.
    const std::string file = EncodeLocalPath(path);
    const bool ok = SaveRunResult(doc.Planes(), image, file, StoredQuality(SaveFormatForPath(file)),
                                  warnings, &why);
    if (!ok) {
        if (reason) *reason = QString::fromStdString(why.text);
        return false;
    }
    doc.MarkSaved();
    // Metadata left out is no failure, but the user must hear of it.
    QStringList notes{CSaveDialog::tr("已保存到 %1").arg(QDir::toNativeSeparators(path))};
    for (const std::string& warning : warnings) notes << QString::fromStdString(warning);
    emit doc.statusText(notes.join(QStringLiteral("; ")));
    return true;
}

bool SaveCommand(CVeltaneDoc& doc, QWidget* parent) {
    if (doc.sourceImage.empty() || doc.IsBusy()) return false;
    QString posName = QString::fromLatin1(kSaveDialogTag);
    int extName = 0;
    if (doc.settings) {
        posName = doc.settings->posName;
        extName = doc.settings->extName;
    }
    const QString source = DecodeLocalPath(QByteArray::fromStdString(doc.imageInfo->sourcePath));
    CSaveDialog dialog(DefaultSaveName(source, posName), InitialSaveType(source, extName), parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    const QString path = dialog.SelectedPath();
    QString reason;
    if (SaveDocumentImage(doc, path, &reason)) return true;
    // A failed save must not pass for a saved file.
    QMessageBox::warning(
        parent, CSaveDialog::tr("保存图像"),
        CSaveDialog::tr("无法保存图像 %1：\n%2").arg(QDir::toNativeSeparators(path), reason));
    return false;
}

}  // namespace veltane

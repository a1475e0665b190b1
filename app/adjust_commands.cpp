// SPDX-License-Identifier: GPL-3.0-or-later
// The ribbon commands of the "其它处理" tab: tone and colour sliders, their edits and resets,
// turns and mirrors.
#include "app/adjust_commands.h"

#include <QAction>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>

#include "app/adjustments.h"
#include "app/c_enhance_yc.h"
#include "app/c_main_frame.h"
#include "app/c_veltane_doc.h"
#include "app/c_veltane_view.h"
#include "resources/resource_ids.h"

namespace veltane {

namespace {

constexpr int kToneSliders[] = {IDC_PROY_SLIDER1, IDC_PROY_SLIDER2, IDC_PROY_SLIDER3};
constexpr int kColourSliders[] = {IDC_PROC_SLIDER1, IDC_PROC_SLIDER2, IDC_PROC_SLIDER3};

}  // namespace

namespace {

QSlider* SliderOf(CMainFrame& frame, int id) { return qobject_cast<QSlider*>(frame.Control(id)); }

QLineEdit* EditOf(CMainFrame& frame, int id) { return qobject_cast<QLineEdit*>(frame.Control(id)); }

// Programmatic moves are no user changes: they must not come back as slider commands.
void SetSlider(CMainFrame& frame, int id, int value) {
    if (QSlider* slider = SliderOf(frame, id)) {
        const QSignalBlocker block(slider);
        slider->setValue(value);
    }
}

void SetEdit(CMainFrame& frame, int id, const QString& text) {
    if (QLineEdit* edit = EditOf(frame, id)) {
        edit->setText(text);
        edit->setModified(false);
    }
}

int SliderValue(CMainFrame& frame, int id) {
    const QSlider* slider = SliderOf(frame, id);
    return slider ? slider->value() : AdjustInitial(id);
}

void ResetSliders(CMainFrame& frame, const int (&ids)[3]) {
    for (int id : ids) {
        SetSlider(frame, id, AdjustInitial(id));
        // The tone reset writes gamma with one decimal, unlike any other gamma text.
        SetEdit(
            frame, id + kEditPartnerOffset,
            id == IDC_PROY_SLIDER3 ? QStringLiteral("1.0") : QString::number(AdjustInitial(id)));
    }
}

}  // namespace

void AdjustCommand(CMainFrame& frame, int id) {
    if (IsAdjustSlider(id)) {
        const int v = SliderValue(frame, id);
        SetEdit(frame, id + kEditPartnerOffset, QString::fromStdString(AdjustValueText(id, v)));
    } else if (IsAdjustEdit(id)) {
        const QLineEdit* edit = EditOf(frame, id);
        const int v = ParseAdjustEdit(id, edit ? edit->text().toStdString() : std::string());
        SetSlider(frame, id - kEditPartnerOffset, v);
        SetEdit(frame, id, QString::fromStdString(AdjustValueText(id, v)));
    } else if (id == IDC_PROY_DEFAULT) {
        ResetSliders(frame, kToneSliders);
    } else if (id == IDC_PROC_DEFAULT) {
        ResetSliders(frame, kColourSliders);
    } else {
        return;  // numbers between the sliders and their edits name no command
    }
    ApplyAdjustment(frame);
}

void ApplyAdjustment(CMainFrame& frame) {
    CEnhanceYC* window = frame.adjustWindow.data();
    if (!window) return;
    AdjustValues v;
    v.brightness = SliderValue(frame, IDC_PROY_SLIDER1);
    v.contrast = SliderValue(frame, IDC_PROY_SLIDER2);
    v.gamma = SliderValue(frame, IDC_PROY_SLIDER3);
    v.red = SliderValue(frame, IDC_PROC_SLIDER1);
    v.green = SliderValue(frame, IDC_PROC_SLIDER2);
    v.blue = SliderValue(frame, IDC_PROC_SLIDER3);
    window->PreviewAdjustment(v);
    QObject::connect(window, &CEnhanceYC::panelsReset, &frame, &CMainFrame::OnAdjustPanelsReset,
                     Qt::UniqueConnection);
    window->ShowBeside(frame.ActiveView());
}

void ResetAdjustValues(CMainFrame& frame) {
    ResetSliders(frame, kToneSliders);
    ResetSliders(frame, kColourSliders);
}

void RotateFlipCommand(CVeltaneDoc& doc, int id) {
    if (doc.sourceImage.empty() || doc.IsBusy()) return;
    if (id < ID_IMAGE_LEFT || id > ID_IMAGE_VFLIP) return;
    const DocImages before = doc.Images();
    RotateFlipImage(doc.sourceImage, id);
    if (!doc.resultImage.empty()) RotateFlipImage(doc.resultImage, id);
    RotateFlipImage(doc.deepImage, id);
    RotateFlipImage(doc.alphaImage, id);
    doc.RecordStep(before);
    if (id == ID_IMAGE_LEFT || id == ID_IMAGE_RIGHT) emit doc.imageResized();
    emit doc.adjustmentPreviewStale();
    emit doc.viewsUpdate();
}

void ConnectAdjustCommands(CMainFrame& frame) {
    CMainFrame* f = &frame;
    for (const int* ids : {kToneSliders, kColourSliders}) {
        for (int i = 0; i < 3; ++i) {
            const int id = ids[i];
            if (auto* slider = qobject_cast<QSlider*>(frame.Control(id))) {
                QObject::connect(slider, &QSlider::valueChanged, f,
                                 [f, id] { AdjustCommand(*f, id); });
            }
            // Enter or leaving the edit after typing; a mere visit changes nothing.
            if (auto* edit = qobject_cast<QLineEdit*>(frame.Control(id + kEditPartnerOffset))) {
                QObject::connect(edit, &QLineEdit::editingFinished, f, [f, edit, id] {
                    if (!edit->isModified()) return;
                    edit->setModified(false);
                    AdjustCommand(*f, id + kEditPartnerOffset);
                });
            }
        }
    }
    for (int id : {IDC_PROY_DEFAULT, IDC_PROC_DEFAULT}) {
        if (QAction* action = frame.Action(id)) {
            QObject::connect(action, &QAction::triggered, f, [f, id] { AdjustCommand(*f, id); });
        }
    }
    for (int id : {ID_IMAGE_LEFT, ID_IMAGE_RIGHT, ID_IMAGE_HFLIP, ID_IMAGE_VFLIP}) {
        if (QAction* action = frame.Action(id)) {
            QObject::connect(action, &QAction::triggered, f, [f, id] {
                if (CVeltaneDoc* doc = f->Document()) RotateFlipCommand(*doc, id);
            });
        }
    }
}

}  // namespace veltane

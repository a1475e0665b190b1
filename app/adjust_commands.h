// SPDX-License-Identifier: GPL-3.0-or-later
// The ribbon commands of the "其它处理" tab, between the main frame and its document.
#pragma once

namespace veltane {

class CMainFrame;
class CVeltaneDoc;

// The ribbon commands of "其它处理": the frame's controls, acting on the frame's document.
// Sliders IDC_PROY_SLIDER1..3 and IDC_PROC_SLIDER1..3, each edit at slider + kEditPartnerOffset,
// resets IDC_PROY_DEFAULT and IDC_PROC_DEFAULT.
void AdjustCommand(CMainFrame& frame, int id);
// Reads the six sliders, previews them in the frame's adjustWindow and shows it.
void ApplyAdjustment(CMainFrame& frame);
// The six values back to neutral without a preview: the window they drove has gone (a turn,
// a closed or another image), so no value may stay on the ribbon as if it were pending.
void ResetAdjustValues(CMainFrame& frame);
// ID_IMAGE_LEFT, ID_IMAGE_RIGHT (quarter turns), ID_IMAGE_HFLIP, ID_IMAGE_VFLIP (mirrors), on the
// source and on a result alike.
void RotateFlipCommand(CVeltaneDoc& doc, int id);
// Connects the frame's "其它处理" sliders, edits and buttons to the commands above. The frame
// calls it once, after its ribbon is built.
void ConnectAdjustCommands(CMainFrame& frame);

}  // namespace veltane

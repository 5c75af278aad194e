// Parameter control handlers of the panels Para I, Para II and Diagnostics.
//
// Principles of operation
//   Every handler answers a right click with its help text in help box 1 or 2 of the main
//   panel, placed beside the control (one table of HelpSpot rows per panel).
//   A few act at once on a change: the tolerance fields bound the typed value and show it in
//   millimetres, the analog-output mode shows or hides the analog group, the threshold
//   slider and mode redraw the video graph, the diagnostics check boxes and the paper-trigger
//   mode enable or dim what depends on them. None of them writes `parameter`: edited values
//   reach the set when the panels are collected (GetPanelValues). The one exchange is the
//   threshold slider's left click in automatic mode, which fetches a fresh profile.
#pragma once

#include <span>

#include "panels/panels.h"

DRAV_CALLBACK(CC_DROPevalmode);
DRAV_CALLBACK(CC_DROPpolarity);
DRAV_CALLBACK(CC_DROPaverage);
DRAV_CALLBACK(CC_DROPzoomMode);
DRAV_CALLBACK(CC_DROP_TrigMode);
DRAV_CALLBACK(CC_DROPanaMode);
DRAV_CALLBACK(CC_NEDITToleranceUP);
DRAV_CALLBACK(CC_NEDITTolerance);
DRAV_CALLBACK(CC_SLIDEpower);
DRAV_CALLBACK(CC_SLIDEVideoThreshold);
DRAV_CALLBACK(CC_DROPvthdmode);
DRAV_CALLBACK(CC_DROP_FilterType);
DRAV_CALLBACK(CC_DROPfree);
DRAV_CALLBACK(CC_SLIDEVideoLowLimit);
DRAV_CALLBACK(CC_DROP_PaperTrigMode);
DRAV_CALLBACK(CC_CHECKVideoLowLimit);
DRAV_CALLBACK(CC_CHECKEdge);

std::span<const CallbackEntry> ParamHandlerCallbacks();

// Right-click help of a control of Para I, Para II or Diagnostics (those of the maintenance
// commands included); nothing for a control without one.
void ShowParameterHelp(int panel, int control);

#pragma once
// Pop-up menus built once and shown with items hidden per use.

class QMenu;

// Hides the separators that separate nothing; shows again those that do.
void HideStraySeparators(QMenu* menu);

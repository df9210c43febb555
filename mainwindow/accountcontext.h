#pragma once
// The main window as the account of the windows below it: every question
// of the account/ interfaces is forwarded here to the window's own objects.
#include "account/account.h"

#include <memory>

class TZIRKMainForm;

std::unique_ptr<TAccount> MainFormAccount(TZIRKMainForm& form);
// The openers that the main window itself answers: the contact menu, the
// invitation, the preferences and the plug-ins' occupant items.
void FillMainFormOpeners(TZIRKMainForm& form, TWindowOpeners& openers);

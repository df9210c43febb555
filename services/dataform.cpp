#include "services/dataform.h"

QList<TPendingForm>* PendingForms = nullptr;

void CreatePendingFormList()
{
    if (!PendingForms)
        PendingForms = new QList<TPendingForm>();
}

void FreePendingFormList()
{
    delete PendingForms;
    PendingForms = nullptr;
}

TWaitForm* FindPendingForm(const QString& requestId)
{
    if (!PendingForms)
        return nullptr;
    for (const TPendingForm& entry : *PendingForms) {
        if (entry.RequestId == requestId)
            return entry.Window;
    }
    return nullptr;
}

void RemovePendingForm(const TWaitForm* window)
{
    if (!PendingForms)
        return;
    PendingForms->removeIf([window](const TPendingForm& entry) { return entry.Window == window; });
}

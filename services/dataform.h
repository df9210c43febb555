#pragma once
// The data-form windows' shared state.
#include <QList>
#include <QString>

class TWaitForm;

// A submitted data form whose answer is awaited: the request id of its iq
// and the wait window shown meanwhile (not owned).
struct TPendingForm
{
    QString RequestId;
    TWaitForm* Window = nullptr;
};

// Made at program start, freed at its end.
extern QList<TPendingForm>* PendingForms;

void CreatePendingFormList();
void FreePendingFormList();
// The wait window of a request id; null when none.
TWaitForm* FindPendingForm(const QString& requestId);
// Drops the entries of a wait window.
void RemovePendingForm(const TWaitForm* window);

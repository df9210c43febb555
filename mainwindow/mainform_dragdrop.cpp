// Drag and drop on the contact list as the window offers it; the work is
// in mainwindow/rosterdragdrop.h.
#include "mainwindow/mainform.h"

#include "conversations/createmessage.h"
#include "gui/dragobjects.h"
#include "mainwindow/rosterdragdrop.h"

void TZIRKMainForm::SetUpDragDrop()
{
    m_dragDrop = new TRosterDragDrop(*this);
    m_dragDrop->SetTree(m_components.Roster);
    // Text that no plug-in takes becomes a message to the contact.
    m_dragDrop->OpenComposerWithText = [](const QString& jid, const QString& text) { OpenComposer(jid, text); };
}

TRosterDragObject* TZIRKMainForm::RosterOleDragStart(const TRosterNode* node) const
{
    return m_dragDrop->RosterOleDragStart(node);
}

Qt::DropAction TZIRKMainForm::RosterOleTargetDrag(const QMimeData* data, const TRosterNode* node) const
{
    return m_dragDrop->RosterOleTargetDrag(data, node);
}

Qt::DropAction TZIRKMainForm::RosterOleTargetDrop(const QMimeData* data, const TRosterNode* node)
{
    return m_dragDrop->RosterOleTargetDrop(data, node);
}

#pragma once
// What the contact-import windows share: the list of contacts with check
// boxes, the gateways of the server and the report of a contact the
// server refused.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class IZISession;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TContactImporter;

// A list with check boxes and these columns.
QTreeWidget* MakeImportList(QWidget* parent, const QStringList& columns);
// A row with a check box, unchecked.
QTreeWidgetItem* AddImportRow(QTreeWidget* list, const QStringList& texts);
// The rows whose check box is checked and enabled, in list order.
QList<QTreeWidgetItem*> CheckedRows(QTreeWidget* list);
// Checks or unchecks every enabled row.
void CheckAllRows(QTreeWidget* list, bool checked);
// The JIDs of the known services that are gateways.
QStringList KnownGateways();
// The session of the main window.
IZISession* ImportSession();
// An importer whose failures are shown in an error box each.
std::unique_ptr<TContactImporter> MakeImporter(IZISession& session);

// Asks for a file to open (caption, folder, filter); empty when cancelled.
// Tests answer it.
extern std::function<QString(const QString& caption, const QString& folder, const QString& filter)>
    ImportOpenFileName;

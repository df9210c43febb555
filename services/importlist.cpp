/*
 * Gives contact-import windows a common check-box list and their access to the account: gateways,
 * session, importer and file dialog. A window builds the list, fills it and later collects the
 * checked rows for an importer. Disabled rows stay visible but take no part in collecting or bulk
 * checking.
 */
#include "services/importlist.h"
#include "gui/filedialogs.h"

#include "account/account.h"
#include "core/contactimport.h"
#include "core/language.h"
#include "core/servicefeatures.h"
#include "core/ziobject.h"
#include "core/zirs.h"
#include "core/ziutil.h"
#include "gui/guiutils.h"

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QTreeWidget>

QTreeWidget* MakeImportList(QWidget* parent, const QStringList& columns)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QStringLiteral("ContactsList"));
    list->setRootIsDecorated(false);
    list->setColumnCount(int(columns.size()));
    list->setHeaderLabels(columns);
    list->header()->setStretchLastSection(true);
    return list;
}

QTreeWidgetItem* AddImportRow(QTreeWidget* list, const QStringList& texts)
{
    auto* row = new QTreeWidgetItem(list, texts);
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    // Qt draws no check box until an item has a check state, so setting it to unchecked is what
    // makes the box appear.
    row->setCheckState(0, Qt::Unchecked);
    return row;
}

QList<QTreeWidgetItem*> CheckedRows(QTreeWidget* list)
{
    QList<QTreeWidgetItem*> rows;
    // Looks at top-level rows only; a nested row would not be found.
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        if (row->checkState(0) == Qt::Checked && !row->isDisabled())
            rows << row;
    }
    return rows;
}

// Each row whose state really changes emits itemChanged, so connected handlers run during the
// loop.
void CheckAllRows(QTreeWidget* list, bool checked)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        if (!row->isDisabled())
            row->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }
}

QStringList KnownGateways()
{
    QStringList jids;
    const TZIObjects* agents = Account().Agents();
    // Without an agents list the loop does not run and the result is empty.
    for (int i = 0; agents && i < agents->Count(); ++i) {
        if (OffersGateway(*agents->GetItem(i)))
            jids << agents->GetItem(i)->Jid;
    }
    return jids;
}

IZISession* ImportSession()
{
    // Can be null; MakeImporter takes a reference, so its callers test first.
    return Account().Session();
}

std::unique_ptr<TContactImporter> MakeImporter(IZISession& session)
{
    return std::make_unique<TContactImporter>(session, [](const QString& jid, const QString& error) {
        // Not inside the stanza callback.
        ThemedNotice(QStringLiteral("import/error"), WideFormatLines(Msg("import_Can_t_add__s___s"), {jid, error}),
                     TMsgDlgType::mtError);
    });
}

std::function<QString(const QString&, const QString&, const QString&)> ImportOpenFileName =
    [](const QString& caption, const QString& folder, const QString& filter) {
        // A given folder wins over the remembered one. It may also be a file path, in which case
        // Qt preselects that file.
        const QString file = QFileDialog::getOpenFileName(nullptr, caption, folder.isEmpty() ? FileDialogFolder() : folder,
                                                          filter, nullptr, QFileDialog::ReadOnly);
        RememberFileDialogFolder(file);
        return file;
    };

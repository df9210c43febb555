/*
 * Builds an editable form from a list of named fields and reads it back. Build fills a fresh panel
 * with a label and an edit per field and hands it to the scroll box, which owns it; m_rows only
 * points into that panel. The free functions make pages and labels and let go of a wait window.
 */
#include "services/fieldeditors.h"

#include "core/zisession.h"
#include "gui/waitform.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QStackedWidget>

TFieldEditors::TFieldEditors(QScrollArea* box) : m_box(box) {}

// The row pointers go first, since deleting the panel destroys the edits they point to.
// takeWidget() returns null for an empty box, which delete accepts.
void TFieldEditors::Clear()
{
    m_rows.clear();
    delete m_box->takeWidget();
}

void TFieldEditors::Build(const std::vector<TLegacyField>& fields, bool masked, bool hidePrompt,
                          const std::function<void()>& onChange)
{
    Clear();
    auto* panel = new QWidget();
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 5, 20, 5);
    grid->setHorizontalSpacing(5);
    grid->setVerticalSpacing(5);
    grid->setColumnMinimumWidth(0, 100);
    grid->setColumnStretch(1, 1);
    int row = 0;
    for (const TLegacyField& field : fields) {
        TRow made;
        made.Name = field.Name;
        made.Edit = new QLineEdit(field.Value, panel);
        made.Edit->setObjectName(QStringLiteral("Field%1Edit").arg(row));
        // Upper and lower case are treated differently: "Password" is masked too, while only the
        // exact name "prompt" loses its label below.
        if (masked && field.Name.compare(QLatin1String("password"), Qt::CaseInsensitive) == 0)
            made.Edit->setEchoMode(QLineEdit::Password);
        const bool prompt = hidePrompt && field.Name == u"prompt";
        made.Label = new QLabel(prompt ? QString() : field.Name, panel);
        made.Label->setObjectName(QStringLiteral("Field%1Label").arg(row));
        made.Label->setTextFormat(Qt::PlainText);
        made.Label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        made.Label->setBuddy(made.Edit);
        // Connected after the edit got its first text, so filling the rows does not call onChange.
        if (onChange)
            QObject::connect(made.Edit, &QLineEdit::textChanged, made.Edit, [onChange] { onChange(); });
        grid->addWidget(made.Label, row, 0);
        grid->addWidget(made.Edit, row, 1);
        m_rows.push_back(made);
        ++row;
    }
    // The empty row below the last takes the spare height: three fields fill rows 0 to 2 and row 3
    // stretches.
    grid->setRowStretch(row, 1);
    m_box->setWidget(panel);
    if (!m_rows.empty())
        m_rows.front().Edit->setFocus();
}

bool TFieldEditors::AnyFilled() const
{
    for (const TRow& row : m_rows) {
        if (!row.Edit->text().isEmpty())
            return true;
    }
    return false;
}

std::vector<TLegacyField> TFieldEditors::Values() const
{
    std::vector<TLegacyField> values;
    for (const TRow& row : m_rows)
        values.push_back({row.Name, row.Edit->text()});
    return values;
}

QWidget* MakePage(QStackedWidget* book, const char* name)
{
    auto* page = new QWidget(book);
    page->setObjectName(QLatin1String(name));
    book->addWidget(page);
    return page;
}

QLabel* MakeWrapLabel(QWidget* parent, const char* name, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

void ReleaseWizardWait(QPointer<TWaitForm>& wait, IZISession* session)
{
    if (!wait)
        return;
    // RequestId is read before Release(), after which the window is not used again.
    wait->Detach();
    if (session && !wait->RequestId.isEmpty())
        session->IgnoreId(wait->RequestId);
    wait->Release();
    wait = nullptr;
}

#pragma once
// The plain field editors of the registration and search windows: one row
// per field in a scroll box, a right-aligned label named after the field
// and an edit holding its text.
#include "core/legacyfields.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class IZISession;
class QGridLayout;
class QLabel;
class QStackedWidget;
class QWidget;
class TWaitForm;
class QLineEdit;
class QScrollArea;

class TFieldEditors
{
public:
    explicit TFieldEditors(QScrollArea* box);

    // Frees every row.
    void Clear();
    // One row per field; masked: a field named "password" (any case) shows
    // stars; hidePrompt: a field named "prompt" gets no label text. Each
    // edit calls onChange. The first edit gets the focus.
    void Build(const std::vector<TLegacyField>& fields, bool masked, bool hidePrompt,
               const std::function<void()>& onChange);
    // Some edit holds text.
    bool AnyFilled() const;
    // Name and text of each row, in order.
    std::vector<TLegacyField> Values() const;

    struct TRow
    {
        QString Name;
        QLabel* Label = nullptr;
        QLineEdit* Edit = nullptr;
    };
    const std::vector<TRow>& Rows() const { return m_rows; }

private:
    QScrollArea* m_box;
    std::vector<TRow> m_rows;
};

// The pieces the registration and search wizards are built of: a named
// page of the notebook and a plain-text label that wraps.
QWidget* MakePage(QStackedWidget* book, const char* name);
QLabel* MakeWrapLabel(QWidget* parent, const char* name, const QString& text);
// Lets go of a wizard's wait window: its handlers are detached and a late
// answer to its request is ignored.
void ReleaseWizardWait(QPointer<TWaitForm>& wait, IZISession* session);

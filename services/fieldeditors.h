#pragma once
// The plain field editors of the registration and search windows: one row
// per field in a scroll box, a right-aligned label named after the field
// and an edit holding its text.
#include "core/legacyfields.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QGridLayout;
class QLabel;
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

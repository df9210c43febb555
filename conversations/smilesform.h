#pragma once
// The smiley picker: a borderless pop-up showing every picture of the loaded
// smiley set in a grid. A click on a picture inserts its default code and a
// blank into the target editor; the pop-up closes when it loses the focus.
#include "gui/iconpacks.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <vector>

class QScrollArea;
class RichEdit;

class TSmilesForm : public QWidget
{
    Q_OBJECT
public:
    // Lays out the pictures of names (the set in file order; the loaded
    // set's when null).
    explicit TSmilesForm(const TSmileyList* names = nullptr, QWidget* parent = nullptr);
    ~TSmilesForm() override;

    QScrollArea* SmilesBox = nullptr;
    QWidget* SmilesPaintBox = nullptr;

    struct TCell
    {
        int Index;   // in the code list: the picture's first code
        QRect Rect;  // in paint-box coordinates
    };
    const std::vector<TCell>& Cells() const { return m_cells; }
    int Columns() const { return m_columns; }
    int RowWidth() const { return m_rowWidth; }
    int GridHeight() const { return m_gridHeight; }

    // Where the chosen code goes.
    QPointer<RichEdit> TargetEditor;

    // The cell under a paint-box point; -1 when none.
    int CellAt(const QPoint& point) const;
    // A press at a paint-box point: inserts the cell's code and closes;
    // outside every cell nothing happens.
    void SmilesPaintBoxMouseDown(const QPoint& point);
    void SmilesPaintBoxPaint(QPainter& painter);

    // Places the pop-up with its left edge at the button, above it
    // (bottom at the button's top) or below it, and shows it.
    void ShowAt(QWidget* button, bool above);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    TSmileyList m_names;
    std::vector<TCell> m_cells;
    int m_columns = 0;
    int m_rowWidth = 0;
    int m_gridHeight = 0;
};

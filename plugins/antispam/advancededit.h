#pragma once
// A one-line edit that lets through only the characters its mode allows
// (typed or pasted) and, with a range set, checks the number when it loses
// the focus: an error box names the range and the focus goes back to the
// field.

#include <QLineEdit>
#include <QString>

#include <functional>

namespace antispam {

enum class TCharType { ctNormal, ctNumber, ctHex, ctFilter };

// Whether a typed character passes in the mode given. Control characters
// and blanks always pass.
bool AdvancedEditAccepts(TCharType mode, const QString& filter, QChar ch);
// The error text for text outside [start, end] ("" when it lies inside).
// In number mode a text that is no number at all is outside every range.
QString AdvancedEditRangeError(TCharType mode, const QString& text, int start, int end);

class TAdvancedEdit : public QLineEdit
{
public:
    explicit TAdvancedEdit(QWidget* parent = nullptr);

    TCharType EditMode = TCharType::ctNormal;
    bool EditRangeEnabled = false;
    int EditRangeStart = 0;
    int EditRangeEnd = 0;
    QString EditFilter;

    // Fired when the text differs from the text at the previous change.
    std::function<void()> OnChange;

    // Shows the error box (modal) and returns false when the text is
    // outside the range; true when it is inside or no range is set.
    bool CheckRange();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QString FLastText;
    bool FChecking = false;
};

} // namespace antispam

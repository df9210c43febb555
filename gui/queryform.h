#pragma once
// The text prompt: a small modal dialog that asks for one line of text,
// optionally masked and, for a new password, asked twice.
#include "gui/xform.h"

class QLabel;
class TTeSpeedButtonX;
class TTeTNTEdit;

class TQueryForm : public TXForm
{
    Q_OBJECT
public:
    explicit TQueryForm(QWidget* parent = nullptr);
    ~TQueryForm() override;

    QLabel* PromptLabel = nullptr;
    TTeTNTEdit* Edit = nullptr;
    QLabel* VerifyLabel = nullptr;
    TTeTNTEdit* VerifyEdit = nullptr;
    TTeSpeedButtonX* OkBtn = nullptr;
    TTeSpeedButtonX* CancelBtn = nullptr;

    // Sets the prompt and moves the fields and buttons down (and the window
    // taller) by what the prompt needs beyond its designed height.
    void SetPrompt(const QString& prompt);
    void OkBtnClick();

    // Designed height of the prompt label.
    static constexpr int PromptDesignHeight = 17;

protected:
    void FormShow() override;

private:
    bool m_splashHidden = false;
};

// Shows the prompt modally; true, with value set to the text, when the user
// confirmed with Ok. Verify asks twice and has effect only with password.
bool QueryText(const QString& caption, const QString& prompt, QString& value, bool password, bool verify);

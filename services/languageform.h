#pragma once
// The language chooser: the installed language files of the program
// folder, who translated each, and the xml:lang marking of queries.
#include "gui/xform.h"

#include <QByteArray>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QUrl;
class TTeSpeedButtonX;

class TLanguageForm : public TXForm
{
    Q_OBJECT
public:
    explicit TLanguageForm(QWidget* parent = nullptr);

    QComboBox* LanguageBox = nullptr;
    QLabel* NameLabel = nullptr;
    QLabel* NameText = nullptr;
    QLabel* ByLabel = nullptr;
    QLabel* ByText = nullptr;
    QCheckBox* XmlLangBox = nullptr;
    QLabel* LanguageLabel = nullptr;
    QLineEdit* LanguageEdit = nullptr;
    TTeSpeedButtonX* OkBtn = nullptr;
    TTeSpeedButtonX* CancelBtn = nullptr;

    // The translator's address of the language shown (8-bit, as stored).
    QByteArray Email() const { return m_email; }

    void LanguageBoxChange();
    void XmlLangBoxClick();
    void ByTextClick();
    void OkBtnClick();

protected:
    void FormCreate() override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void SetByTextLink(bool underline);

    QByteArray m_email;
};

// Opens the chooser, or brings the open one to the front.
TLanguageForm* ShowLanguageForm();

// How links of the chooser and the about box are opened (tests record).
extern std::function<void(const QUrl& url)> LanguageOpenUrl;

#pragma once
// The print preview: the content of a rich-text view, or one message, under
// a small header table of labels and values, with zoom choices, paging and
// printing over Qt print support. Print support is a module loaded when the
// first preview opens; without it the preview shows why and prints nothing.
#include "gui/xform.h"

#include <QString>
#include <QStringList>


class QComboBox;
class QLabel;
class QPrinter;
class QPrintPreviewWidget;
class QStatusBar;
class RichView;
class TFormStorage;
class TTeSpeedButtonX;
class TZIMessage;
struct PrintFunctions;

namespace zirk::platform {
class RVDocument;
}

// Paints the header table (entries "label=value", in order) and the
// document onto the printer's pages, 20 mm margins on every side. False
// when the printer cannot be painted on (or print support is missing).
bool PrintRichDocument(QPrinter& printer, const QStringList& header, const zirk::platform::RVDocument& doc);

// Lets the stored-message viewer and the history window print through the
// preview.
void InstallSingleMessagePrinter();

class TPrintForm : public TXForm
{
    Q_OBJECT
public:
    explicit TPrintForm(QWidget* parent = nullptr);
    ~TPrintForm() override;

    // ---- components ----------------------------------------------------------
    QPrintPreviewWidget* RVPrintPreview = nullptr; // null without print support
    QWidget* ControlPanel = nullptr;
    QComboBox* ZoomBox = nullptr;
    TTeSpeedButtonX* PrevButton = nullptr;
    TTeSpeedButtonX* NextButton = nullptr;
    TTeSpeedButtonX* PrintSetupButton = nullptr;
    TTeSpeedButtonX* PrintButton = nullptr;
    TTeSpeedButtonX* CloseButton = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* StatusPanel = nullptr;
    QLabel* Unavailable = nullptr; // in the preview's place without print support
    RichView* PrintData = nullptr;
    RichView* PrintHeader = nullptr;
    TFormStorage* FormStorage = nullptr;

    // ---- fields ----------------------------------------------------------------
    QString Title;

    // ---- operations ----------------------------------------------------------------
    // Prints the view's content under the header (entries "label=value").
    void PreviewView(const QString& title, const QStringList& header, const RichView& view);
    // Prints one message under a From/To/Date[/Subject] header.
    void PreviewMessage(const QString& title, const TZIMessage& message);
    // The document printed under the header; null before a preview.
    const zirk::platform::RVDocument* Source() const { return FSource; }
    // Prints the source to the printer (the preview and Print use it);
    // false when the printer could not be started.
    bool PrintTo(QPrinter& printer);
    QPrinter& Printer() { return *RVPrint; }

    void ApplyZoom();
    void ZoomBoxCloseUp();
    void PrevButtonClick();
    void NextButtonClick();
    void PrintButtonClick();
    void PrintSetupButtonClick();
    void CloseButtonClick();
    // "%d %s %d" after showing, "%s %d %s %d" after paging.
    void ShowPages(bool withWord);

protected:
    void FormShow() override;

private:
    void BuildComponents();
    // The PDF file the pages go to without a printer, starting at start;
    // empty when the user cancelled.
    QString AskPdfFile(const QString& start);
    void FillHeader(const QStringList& header);
    void UpdateButtons();
    // The preview and the printer through print support; nothing (0) without it.
    void SetDocName(const QString& name);
    void UpdatePreview();
    int CurrentPage() const;
    int PageCount() const;

    const PrintFunctions* FPrint = nullptr; // the print support module's table
    QPrinter* RVPrint = nullptr;
    const zirk::platform::RVDocument* FSource = nullptr;
    QStringList FHeader;
};

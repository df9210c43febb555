// The print preview.
#include "conversations/printform.h"

#include "account/account.h"
#include "conversations/msgrender.h"
#include "conversations/printmodule.h"
#include "conversations/singlemessage.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/zimessage.h"
#include "gui/filedialogs.h"
#include "gui/guiutils.h"
#include "gui/resmodule.h"
#include "gui/richviewwidget.h"
#include "gui/te_controlsx.h"
#include "platform/modules.h"

#include <QAbstractTextDocumentLayout>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QTextCursor>
#include <QVBoxLayout>

using namespace zirk::platform;

namespace {

constexpr int PrevImage = 53;
constexpr int NextImage = 54;
constexpr int PrintImage = 148;
constexpr int PrintFormIcon = 149;
constexpr int PrintSetupImage = 150;
constexpr int CloseImage = 61;
// Applied to all four sides, in the preview as in print, since both go through PrintRichDocument.
constexpr double MarginMm = 20.0;
// Documents are laid out at this resolution and scaled onto the page.
constexpr double LayoutDpi = 96.0;

// The header table: per entry a row, the label bold and black in the
// narrowest cell, the value in text style 0.
void FillHeaderTable(RVDocument& doc, const QStringList& header)
{
    // Cleared before the test, so that an empty header also removes the table of the one before.
    doc.Clear();
    if (header.isEmpty())
        return;
    auto table = std::make_shared<RVTable>(int(header.size()), 2, &doc.Style());
    table->Color = RVNoColor;
    table->CellBorderWidth = 0;
    // The style is added to the document's sheet when missing, so filling a header can make that
    // sheet grow.
    const int bold = TextStyleIndex(doc.Style(), RVBold, 0);
    for (int i = 0; i < header.size(); ++i) {
        const QString& entry = header[i];
        // Only the first "=" separates: "Subject=a=b" gives the label "Subject" and the value
        // "a=b". An entry without one is all label, with an empty value.
        const qsizetype eq = entry.indexOf(u'=');
        const QString label = eq < 0 ? entry : entry.left(eq);
        const QString value = eq < 0 ? QString() : entry.mid(eq + 1);
        // The label column is as wide as its longest label, unwrapped; the
        // values take the rest of the line.
        RVTable::TCell& left = table->Cell(i, 0);
        // A wanted width of 1 keeps the column from claiming room; the unwrapped label then sets
        // its real width.
        left.BestWidth = 1;
        left.Doc.AddText(label, bold >= 0 ? bold : 0, RVNoWrapPara);
        table->Cell(i, 1).Doc.AddText(value, 0, 0);
    }
    doc.AddTable(table, 0);
}

// The print support module's table, loaded at the first use; null with
// the reason in error when it cannot be loaded.
const PrintFunctions* PrintSupport(QString* error = nullptr)
{
    QString why;
    const auto entry =
        reinterpret_cast<PrintEntryProc>(zirk::platform::LoadModuleEntry(PrintModule, PrintEntry, why));
    // Callers that pass no error, such as PrintRichDocument, learn of the failure only through the
    // null result.
    if (!entry) {
        if (error)
            *error = QStringLiteral("Printing is not available: %1").arg(why);
        return nullptr;
    }
    return entry();
}

// The name is looked up for the bare JID, while the brackets show the JID as it was given. Without
// a RenderDisplayName hook the account supplies the name.
QString Person(const QString& jid)
{
    const QString bare = BareJid(jid);
    const QString name = RenderDisplayName ? RenderDisplayName(bare, false)
                                           : Account().DisplayName(bare, false);
    return name + QStringLiteral(" <") + jid + u'>';
}

}  // namespace

// Draws the pages for both the preview and the printer. Header and content are put into one long
// text document, laid out at LayoutDpi, and each page shows one strip of it. False means that the
// print module could not be loaded or that painting could not begin; telling the user is left to
// the caller.
bool PrintRichDocument(QPrinter& target, const QStringList& header, const RVDocument& doc)
{
    const PrintFunctions* print = PrintSupport();
    if (!print)
        return false;
    QPagedPaintDevice& printer = *print->PaintDevice(target);
    const int resolution = print->Resolution(target);
    // Set before the painter begins and before the page rectangle is read, since that rectangle is
    // what the margins leave.
    printer.setPageMargins(QMarginsF(MarginMm, MarginMm, MarginMm, MarginMm), QPageLayout::Millimeter);
    // The print copy: header first, then the content, on white.
    RVTextDocument text(&doc.Style());
    text.ResetText(false);
    QTextCursor cursor(&text);
    cursor.movePosition(QTextCursor::End);
    // The header is built on the same style sheet as the print copy, because the index of its bold
    // style has to mean the same style in both.
    RVDocument head(&doc.Style());
    FillHeaderTable(head, header);
    text.RenderItems(head, 0, cursor);
    // Back to the end, so that the content follows the header wherever rendering left the cursor.
    cursor.movePosition(QTextCursor::End);
    text.RenderItems(doc, 0, cursor);

    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    // Device pixels are turned into layout units here. At 600 dpi the scale is 600 / 96 = 6.25, so
    // a printable width of 4000 pixels lays out as 640 units.
    const QRectF page = printer.pageLayout().paintRectPixels(resolution);
    const double scale = resolution / LayoutDpi;
    const QSizeF pageSize(page.width() / scale, page.height() / scale);
    text.setPageSize(pageSize);
    // At least one page is drawn, even for an empty document.
    const int pages = qMax(1, text.pageCount());
    for (int p = 0; p < pages; ++p) {
        // Beginning the painter has already opened the first page; a new page before it would
        // leave a blank sheet in front.
        if (p > 0)
            printer.newPage();
        // Saved and restored around the page, or scale and shift would add up from one page to the
        // next.
        painter.save();
        painter.scale(scale, scale);
        // With a page height of 900 units, page index 2 shows the strip from 1800 to 2700, and the
        // shift by -1800 brings its top to the top of the paper. The shift comes after the scaling
        // because it is in layout units.
        const QRectF clip(0, p * pageSize.height(), pageSize.width(), pageSize.height());
        painter.translate(0, -clip.top());
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = clip;
        // Text without a colour of its own takes the palette's text colour, which on a dark
        // desktop would be light on white paper.
        context.palette.setColor(QPalette::Text, Qt::black);
        // The clip in the context only tells the layout what it may skip; the painter's clip cuts
        // off what reaches over from the neighbouring pages.
        painter.setClipRect(clip);
        text.documentLayout()->draw(&painter, context);
        painter.restore();
    }
    painter.end();
    return true;
}

// --- the window ------------------------------------------------------------------------

TPrintForm::TPrintForm(QWidget* parent) : TXForm(parent)
{
    // The window opens even when the print module cannot be loaded, and then shows the reason in
    // place of the preview. The printer has to exist before BuildComponents, which makes the
    // preview on it.
    QString error;
    FPrint = PrintSupport(&error);
    if (FPrint)
        RVPrint = FPrint->NewPrinter();
    BuildComponents();
    // This label is made only when there is no print module, hence the same test as in
    // BuildComponents.
    if (!FPrint)
        Unavailable->setText(error);
    DoCreate();
    // Said where Print is: without a printer it saves a file.
    if (FPrint && FPrint->ToFile(*RVPrint))
        PrintButton->setToolTip(Msg("print_No_printer"));
}

TPrintForm::~TPrintForm()
{
    // The module made the printer, so the module deletes it. RVPrint is set only where FPrint was
    // found, so testing the one covers both.
    if (RVPrint)
        FPrint->DeletePrinter(RVPrint);
}

void TPrintForm::BuildComponents()
{
    setObjectName(QStringLiteral("PrintForm"));
    // Closing the window deletes it, so code that creates one with new must neither delete it nor
    // use it afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(400, 300);
    resize(600, 500);
    SetCaption(QStringLiteral("Print preview"));
    SetIconIndex(PrintFormIcon);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ControlPanel = new QWidget(this);
    ControlPanel->setObjectName(QStringLiteral("ControlPanel"));
    auto* bar = new QHBoxLayout(ControlPanel);
    bar->setContentsMargins(2, 2, 2, 2);
    ZoomBox = new QComboBox(ControlPanel);
    ZoomBox->setObjectName(QStringLiteral("ZoomBox"));
    // The order matters: ApplyZoom knows "Page width" and "Full page" by their positions 7 and 8,
    // FormShow selects the last entry, and the others have to read as a number and a percent sign.
    ZoomBox->addItems({QStringLiteral("200%"), QStringLiteral("150%"), QStringLiteral("100%"), QStringLiteral("75%"),
                       QStringLiteral("50%"), QStringLiteral("25%"), QStringLiteral("10%"),
                       QStringLiteral("Page width"), QStringLiteral("Full page")});
    connect(ZoomBox, &QComboBox::activated, this, [this] { ZoomBoxCloseUp(); });
    PrevButton = MakeFlatButton(ControlPanel, "PrevButton", PrevImage);
    PrevButton->OnClick = [this] { PrevButtonClick(); };
    NextButton = MakeFlatButton(ControlPanel, "NextButton", NextImage);
    NextButton->OnClick = [this] { NextButtonClick(); };
    PrintSetupButton = MakeFlatButton(ControlPanel, "PrintSetupButton", PrintSetupImage);
    PrintSetupButton->OnClick = [this] { PrintSetupButtonClick(); };
    PrintButton = MakeFlatButton(ControlPanel, "PrintButton", PrintImage);
    PrintButton->OnClick = [this] { PrintButtonClick(); };
    CloseButton = MakeFlatButton(ControlPanel, "CloseButton", CloseImage);
    CloseButton->OnClick = [this] { CloseButtonClick(); };
    // Escape closes the window, as the close button does.
    SetEscapeCloses(true);
    for (QWidget* w : std::initializer_list<QWidget*>{ZoomBox, PrevButton, NextButton, PrintSetupButton, PrintButton})
        bar->addWidget(w);
    bar->addStretch(1);
    bar->addWidget(CloseButton);
    layout->addWidget(ControlPanel);

    if (FPrint) {
        // The preview gets its pages from PrintTo, the method the Print button uses too, so both
        // show the same header and content.
        RVPrintPreview = FPrint->NewPreview(*RVPrint, this, [this](QPrinter& p) { PrintTo(p); });
        QWidget* preview = FPrint->PreviewWidget(RVPrintPreview);
        preview->setObjectName(QStringLiteral("RVPrintPreview"));
        layout->addWidget(preview, 1);
    } else {
        Unavailable = new QLabel(this);
        Unavailable->setObjectName(QStringLiteral("Unavailable"));
        Unavailable->setTextFormat(Qt::PlainText);
        Unavailable->setAlignment(Qt::AlignCenter);
        Unavailable->setWordWrap(true);
        layout->addWidget(Unavailable, 1);
        // These stay off without a module. ShowPages does not turn the page buttons on again,
        // because page and count are both 0 then.
        for (QWidget* w : std::initializer_list<QWidget*>{ZoomBox, PrevButton, NextButton, PrintSetupButton, PrintButton})
            w->setEnabled(false);
    }

    // Neither view is ever shown. PrintData holds the rendered body for PreviewMessage, and
    // PrintHeader a formatted header table.
    PrintData = new RichView(nullptr, this);
    PrintData->setObjectName(QStringLiteral("PrintData"));
    PrintData->hide();
    PrintHeader = new RichView(nullptr, this);
    PrintHeader->setObjectName(QStringLiteral("PrintHeader"));
    PrintHeader->hide();

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusPanel = new QLabel(StatusBar);
    StatusPanel->setTextFormat(Qt::PlainText);
    StatusBar->addWidget(StatusPanel, 1);
    layout->addWidget(StatusBar);

    FormStorage = new TFormStorage(this);
    FormStorage->setObjectName(QStringLiteral("FormStorage"));
}

void TPrintForm::FillHeader(const QStringList& header)
{
    // The pages are drawn from this list: PrintRichDocument builds its own table from it and does
    // not read the PrintHeader view.
    FHeader = header;
    FillHeaderTable(PrintHeader->Document(), header);
    PrintHeader->Format();
}

void TPrintForm::PreviewView(const QString& title, const QStringList& header, const RichView& view)
{
    Title = title;
    SetDocName(title);
    // Only a pointer is kept, so the view has to live as long as this form may draw pages. It is
    // set before UpdatePreview, which is what has the pages drawn anew.
    FSource = &view.Document();
    FillHeader(header);
    UpdatePreview();
}

// Renders only the body into PrintData; sender, recipient, date and subject go into the header
// table instead.
void TPrintForm::PreviewMessage(const QString& title, const TZIMessage& message)
{
    Title = title;
    SetDocName(title);
    PrintData->Clear();
    RVDocument& doc = PrintData->Document();
    // The kind of message decides first: a system message gets its own layout even if it has
    // XHTML. Otherwise XHTML is preferred to the plain body.
    if (message.MsgType == MessageSysmsg)
        AddSystemText(doc, message.Body);
    else if (!message.Html.isEmpty())
        AddXhtml(doc, 0, message.Html, nullptr);
    else
        AddMessageText(doc, message.Body, 0, 0, nullptr, true);
    PrintData->Format();
    // This document belongs to PrintData, a child of the form, so the pointer holds until the form
    // goes.
    FSource = &doc;
    QStringList header;
    // FillHeaderTable splits at the first "=", so names and subjects may contain one, but a
    // translated label must not.
    header << Msg("rvprintutils_From") + u'=' + Person(message.From)
           << Msg("rvprintutils_To") + u'=' + Person(message.To)
           << Msg("rvprintutils_Date") + u'=' + QLocale().toString(message.DateTime, QLocale::ShortFormat);
    if (!message.Subject.isEmpty())
        header << Msg("rvprintutils_Subject") + u'=' + message.Subject;
    FillHeader(header);
    UpdatePreview();
}

// Puts the preview behind the two printing hooks. A call makes a window of its own and fills it
// before showing it, so the first pages drawn already have their content; the window deletes
// itself when closed.
void InstallSingleMessagePrinter()
{
    SingleMessagePrinter = [](const QString& title, const QStringList& header, const RichView& view) {
        auto* form = new TPrintForm();
        form->PreviewView(title, header, view);
        form->ShowModal();
    };
    StoredMessagePrinter = [](const QString& title, const TZIMessage& message) {
        auto* form = new TPrintForm();
        form->PreviewMessage(title, message);
        form->ShowModal();
    };
}

bool TPrintForm::PrintTo(QPrinter& printer)
{
    // The preview has this callback from the constructor on, before a source is set; until then an
    // empty document is drawn.
    static const RVDocument empty;
    return PrintRichDocument(printer, FHeader, FSource ? *FSource : empty);
}

void TPrintForm::FormShow()
{
    // Selects the last entry, "Full page". Setting the index in code does not send the activated
    // signal the box is connected to, so the zoom is applied by hand.
    ZoomBox->setCurrentIndex(ZoomBox->count() - 1);
    ApplyZoom();
    ShowPages(false);
}

// Writes the page position, with the word for pages in front when withWord is set, and brings the
// page buttons up to date. Code that changes the page has to call it afterwards.
void TPrintForm::ShowPages(bool withWord)
{
    const int page = CurrentPage();
    const int count = PageCount();
    if (withWord)
        StatusPanel->setText(QStringLiteral("%1 %2 %3 %4").arg(Msg("rvprintutils_Pages")).arg(page)
                                 .arg(Msg("rvprintutils_of")).arg(count));
    else
        StatusPanel->setText(QStringLiteral("%1 %2 %3").arg(page).arg(Msg("rvprintutils_of")).arg(count));
    UpdateButtons();
}

void TPrintForm::UpdateButtons()
{
    // Pages count from 1. On page 1 of 1 both buttons are off, and likewise at 0 of 0, the values
    // without a preview.
    const int page = CurrentPage();
    PrevButton->setEnabled(page > 1);
    NextButton->setEnabled(page < PageCount());
}

void TPrintForm::ZoomBoxCloseUp() { ApplyZoom(); }

void TPrintForm::ApplyZoom()
{
    if (!RVPrintPreview)
        return;
    const QString text = ZoomBox->currentText();
    if (text == ZoomBox->itemText(7)) {
        FPrint->SetZoom(RVPrintPreview, PrintFunctions::FitToWidth, 0.0);
        return;
    }
    if (text == ZoomBox->itemText(8)) {
        FPrint->SetZoom(RVPrintPreview, PrintFunctions::FitInView, 0.0);
        return;
    }
    // What is left is a percentage: "150%" becomes 150 and then the factor 1.5. Text that is not a
    // whole number would give 0.0.
    QString number = text;
    number.remove(u' ');
    if (number.endsWith(u'%'))
        number.chop(1);
    bool ok = false;
    const int percent = number.toInt(&ok);
    FPrint->SetZoom(RVPrintPreview, PrintFunctions::Custom, ok ? percent / 100.0 : 0.0);
}

void TPrintForm::PrevButtonClick()
{
    // The page number is not checked against the range here; UpdateButtons turns the button off on
    // the first page.
    if (RVPrintPreview)
        FPrint->SetCurrentPage(RVPrintPreview, CurrentPage() - 1);
    ShowPages(true);
}

void TPrintForm::NextButtonClick()
{
    if (RVPrintPreview)
        FPrint->SetCurrentPage(RVPrintPreview, CurrentPage() + 1);
    ShowPages(true);
}

void TPrintForm::PrintButtonClick()
{
    if (!RVPrint)
        return;
    FPrint->SetDocName(*RVPrint, Title);
    // PrintRichDocument draws all pages and knows no page range, so the printer is set to the
    // whole document before the job starts.
    FPrint->SetWholeDocument(*RVPrint);
    // No printer is set up: the pages are saved as a PDF file.
    if (FPrint->ToFile(*RVPrint)) {
        const QString file = AskPdfFile(FPrint->OutputFile(*RVPrint));
        // Without a file name nothing is printed, and the printer keeps the output file it had.
        if (file.isEmpty())
            return;
        FPrint->SetOutputFile(*RVPrint, file);
    }
    if (!PrintTo(*RVPrint))
        ThemedMessageBox(Msg("print_Not_printed"), TMsgDlgType::mtError, mbOK);
}

QString TPrintForm::AskPdfFile(const QString& start)
{
    QFileDialog* dialog = NewFileDialog(this, "PdfDialog");
    dialog->setWindowTitle(Msg("print_No_printer"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // A name typed without an extension gets this one from the dialog, since PrintButtonClick
    // hands the result on as it is.
    dialog->setDefaultSuffix(QStringLiteral("pdf"));
    dialog->setNameFilter(QStringLiteral("PDF files (*.pdf)"));
    if (!start.isEmpty())
        dialog->selectFile(start);
    const QString file = RunFileDialog(dialog);
    // The dialog was made for this one question; without the delete, another would pile up under
    // the form with every call.
    delete dialog;
    return file;
}

void TPrintForm::PrintSetupButtonClick()
{
    if (!RVPrint)
        return;
    // Without a printer the page set-up says so and offers the file the
    // pages go to, as Print does.
    QWidget* panel = nullptr;
    // Starts as the printer's present output file. The lambda below writes the edited text into
    // this local through a reference, so the panel must not outlive this method.
    QString file = FPrint->OutputFile(*RVPrint);
    if (FPrint->ToFile(*RVPrint)) {
        panel = new QWidget();
        panel->setObjectName(QStringLiteral("PdfPanel"));
        auto* column = new QVBoxLayout(panel);
        column->setContentsMargins(0, 0, 0, 0);
        auto* note = new QLabel(Msg("print_No_printer"), panel);
        note->setObjectName(QStringLiteral("PdfNote"));
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        column->addWidget(note);
        // A column beside the page settings: the note, then the file.
        auto* label = new QLabel(Msg("print_Pdf_file"), panel);
        label->setTextFormat(Qt::PlainText);
        auto* edit = new QLineEdit(file, panel);
        edit->setObjectName(QStringLiteral("PdfFileEdit"));
        edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 28);
        label->setBuddy(edit);
        auto* choose = new QPushButton(Msg("print_Choose_file"), panel);
        choose->setObjectName(QStringLiteral("PdfFileButton"));
        auto* row = new QHBoxLayout();
        row->addWidget(edit, 1);
        row->addWidget(choose);
        column->addWidget(label);
        column->addLayout(row);
        // The panel goes with the dialog: its text is kept as it changes.
        connect(edit, &QLineEdit::textChanged, panel, [&file](const QString& text) { file = text; });
        connect(choose, &QPushButton::clicked, panel, [this, edit] {
            const QString chosen = AskPdfFile(edit->text().trimmed());
            // An empty answer leaves the field as it was. A chosen name goes through the field,
            // whose change signal stores it in file.
            if (!chosen.isEmpty())
                edit->setText(chosen);
        });
    }
    // When the set-up is not accepted, an edited file name is dropped and the preview stays as it
    // is.
    if (!FPrint->PageSetup(*RVPrint, this, panel))
        return;
    // Only a flag by now, telling that a file was asked for: the widget went with the dialog and
    // must not be used any more.
    if (panel) {
        file = file.trimmed();
        // A field left empty or blank keeps the output file the printer already has.
        if (!file.isEmpty()) {
            // "report" becomes "report.pdf", while a name with some other extension, such as
            // "report.txt", is kept.
            if (QFileInfo(file).suffix().isEmpty())
                file += QStringLiteral(".pdf");
            // A relative name is taken from the home directory, not from the program's working
            // directory; an absolute path stays as it is.
            FPrint->SetOutputFile(*RVPrint, QDir::home().absoluteFilePath(file));
        }
    }
    // Paper size or orientation may have changed, and with them the line and page breaks, so the
    // pages are drawn anew.
    UpdatePreview();
}

void TPrintForm::CloseButtonClick() { close(); }

void TPrintForm::SetDocName(const QString& name)
{
    if (RVPrint)
        FPrint->SetDocName(*RVPrint, name);
}

void TPrintForm::UpdatePreview()
{
    if (RVPrintPreview)
        FPrint->UpdatePreview(RVPrintPreview);
}

int TPrintForm::CurrentPage() const
{
    return RVPrintPreview ? FPrint->CurrentPage(RVPrintPreview) : 0;
}

int TPrintForm::PageCount() const
{
    return RVPrintPreview ? FPrint->PageCount(RVPrintPreview) : 0;
}

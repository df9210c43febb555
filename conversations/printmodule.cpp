// The module libzirkprint.so: the print preview's part on Qt print support,
// loaded when a preview is first opened (see printmodule.h).
#include "conversations/printmodule.h"

#include "platform/modules.h"

#include <QBoxLayout>
#include <QPageSetupDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPrinterInfo>

namespace {

// Wraps Qt's printer, preview widget and page set-up dialog in free functions and hands them out
// as one constant table through a single exported entry point. The caller keeps the printer and
// passes it back in for each step, since no state is held here. The preview works on the printer
// it was created with, so that printer must outlive it.
QPrinter* NewPrinter()
{
    auto* printer = new QPrinter;
    // Without a printer set up the pages go to a PDF file.
    if (QPrinterInfo::availablePrinters().isEmpty())
        printer->setOutputFormat(QPrinter::PdfFormat);
    return printer;
}

bool ToFile(const QPrinter& printer)
{
    return printer.outputFormat() == QPrinter::PdfFormat;
}

void SetOutputFile(QPrinter& printer, const QString& path)
{
    printer.setOutputFileName(path);
}

QString OutputFile(const QPrinter& printer)
{
    return printer.outputFileName();
}

void DeletePrinter(QPrinter* printer)
{
    delete printer;
}

QPagedPaintDevice* PaintDevice(QPrinter& printer)
{
    return &printer;
}

int Resolution(const QPrinter& printer)
{
    return printer.resolution();
}

void SetDocName(QPrinter& printer, const QString& name)
{
    printer.setDocName(name);
}

void SetWholeDocument(QPrinter& printer)
{
    printer.setCopyCount(1);
    printer.setCollateCopies(false);
    printer.setPrintRange(QPrinter::AllPages);
}

// Takes over beside in either case: it is destroyed with the dialog once placed in its layout, or
// deleted at once when there is no place for it. The caller must not touch it after the call.
bool PageSetup(QPrinter& printer, QWidget* parent, QWidget* beside)
{
    QPageSetupDialog dialog(&printer, parent);
    // Qt's dialog is a column of the page settings and the buttons; the
    // settings are tall already, so what is added goes beside them, and the
    // dialog still fits a low screen.
    auto* column = qobject_cast<QBoxLayout*>(dialog.layout());
    // Null when the dialog's first entry is not a widget; the dialog then runs with its own layout
    // unchanged.
    QWidget* settings = column && column->count() > 0 ? column->itemAt(0)->widget() : nullptr;
    if (beside && settings) {
        column->removeWidget(settings);
        auto* row = new QHBoxLayout;
        row->addWidget(settings, 1);
        auto* side = new QVBoxLayout;
        side->addWidget(beside);
        side->addStretch(1);
        row->addLayout(side);
        column->insertLayout(0, row, 1);
    } else {
        delete beside;
    }
    return dialog.exec() == QDialog::Accepted;
}

QPrintPreviewWidget* NewPreview(QPrinter& printer, QWidget* parent, std::function<void(QPrinter&)> paint)
{
    auto* preview = new QPrintPreviewWidget(&printer, parent);
    // With the preview as context object, the connection and the stored paint function go away
    // together with the preview.
    QObject::connect(preview, &QPrintPreviewWidget::paintRequested, preview,
                     [paint = std::move(paint)](QPrinter* p) { paint(*p); });
    return preview;
}

QWidget* PreviewWidget(QPrintPreviewWidget* preview)
{
    return preview;
}

void UpdatePreview(QPrintPreviewWidget* preview)
{
    preview->updatePreview();
}

int CurrentPage(const QPrintPreviewWidget* preview)
{
    return preview->currentPage();
}

int PageCount(const QPrintPreviewWidget* preview)
{
    return preview->pageCount();
}

void SetCurrentPage(QPrintPreviewWidget* preview, int page)
{
    preview->setCurrentPage(page);
}

void SetZoom(QPrintPreviewWidget* preview, PrintFunctions::Zoom zoom, double factor)
{
    switch (zoom) {
    case PrintFunctions::FitToWidth:
        preview->setZoomMode(QPrintPreviewWidget::FitToWidth);
        break;
    case PrintFunctions::FitInView:
        preview->setZoomMode(QPrintPreviewWidget::FitInView);
        break;
    case PrintFunctions::Custom:
        preview->setZoomMode(QPrintPreviewWidget::CustomZoom);
        // A factor of 0.5 shows the page at half its size on paper; the two fitting modes ignore
        // the value.
        preview->setZoomFactor(factor);
        break;
    }
}

// The entries are matched to PrintFunctions by position. CurrentPage and PageCount have the same
// signature, so swapping them would still compile.
const PrintFunctions Table{NewPrinter,     DeletePrinter, PaintDevice,   Resolution,  SetDocName,
                           SetWholeDocument, PageSetup,   NewPreview,    PreviewWidget, UpdatePreview,
                           CurrentPage,    PageCount,     SetCurrentPage, SetZoom,     ToFile,
                           SetOutputFile,  OutputFile};

}  // namespace

// The name must stay equal to the text in PrintEntry. The table is static, so the pointer holds
// while the module stays loaded.
ZIRK_MODULE_EXPORT const PrintFunctions* ZirkPrintFunctions()
{
    return &Table;
}
